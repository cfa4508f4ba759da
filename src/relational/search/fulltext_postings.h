// The postings a full-text search reads (layout in fulltext_layout.h), held for the length of one
// search: each query term's range walked once, its postings grouped by stored term, and under
// match_all kept only for the documents still in the running.
//
// Every posting of a walked range is checked, kept or not: a key without 0x00 fails with
// Corruption "malformed full-text posting", a value that is not 4 bytes with Corruption
// "malformed term frequency".
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/fulltext_search.h"

namespace vekdb::relational {

// A document key as the search compares it: its first eight bytes as a big-endian number (zero
// bytes past the end of a shorter key), then the whole key. That order is byte order, and the keys
// of one index mostly differ within their first eight bytes (an Int key has no more), so most
// comparisons end at the number.
struct DocKey {
  std::uint64_t head = 0;
  std::string_view bytes;

  explicit DocKey(std::string_view key) : bytes(key) {
    if (key.size() >= 8) {
      std::memcpy(&head, key.data(), 8);
      if constexpr (std::endian::native == std::endian::little) head = std::byteswap(head);
      return;
    }
    for (std::size_t i = 0; i < 8; ++i) {
      head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
  }
  friend bool operator==(const DocKey& a, const DocKey& b) {
    return a.head == b.head && a.bytes == b.bytes;
  }
  friend bool operator<(const DocKey& a, const DocKey& b) {
    return a.head != b.head ? a.head < b.head : a.bytes < b.bytes;
  }
};

// Where a search keeps the document keys of its postings: blocks that never move, so that a key
// stays where it was put while the search lives.
class KeyArena {
 public:
  std::string_view keep(std::string_view key) {
    if (blocks_.empty() || room_ < key.size()) {
      const std::size_t size = std::max(kBlock, key.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    if (!key.empty()) std::memcpy(next_, key.data(), key.size());
    const std::string_view kept(next_, key.size());
    next_ += key.size();
    room_ -= key.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

struct Posting {
  DocKey doc;
  std::uint32_t tf = 0;
};

// The postings of one stored term that a query term matched, in ascending document key order
// (those that collect_postings kept), and the document each posting is of: an index into the
// search's documents, filled in by the search.
struct PostingGroup {
  std::size_t term_index = 0;
  std::size_t df = 0;  // every posting of the stored term, kept or not
  std::vector<Posting> postings;
  std::vector<std::uint32_t> docs;
};

// Walks every posting of `term` (query term number `term_index`) in the postings key space
// `postings`, appending a group per stored term to `groups` (stored terms in ascending byte
// order), and keeps the postings of the documents in `only` (ascending; all when null), their
// keys in `keys`.
Result<void> collect_postings(const kv::KvRead& view, std::string_view postings,
                              const QueryTerm& term, std::size_t term_index,
                              const std::vector<DocKey>* only, KeyArena& keys,
                              std::vector<PostingGroup>& groups);

// The documents of the groups `from` on, in ascending key order, each once.
std::vector<DocKey> documents_in(const std::vector<PostingGroup>& groups, std::size_t from);

}  // namespace vekdb::relational
