/*
 * Reads one query term's postings for a single search. collect_postings turns the term into a key
 * range and walks it once. It splits each key into stored term and document key and decodes each
 * value as a big-endian 32-bit count. It opens a new group whenever the stored term changes. Kept
 * document keys are copied into the caller's KeyArena, so the postings stay valid after the
 * iterator's scratch buffer is reused. documents_in merges groups into one ascending, distinct
 * document list.
 */
#include "relational/search/fulltext_postings.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kv/keyspace.h"
#include "relational/search/fulltext_layout.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

Result<void> collect_postings(const kv::KvRead& view, std::string_view postings,
                              const QueryTerm& term, std::size_t term_index,
                              const std::vector<DocKey>* only, KeyArena& keys,
                              std::vector<PostingGroup>& groups) {
  kv::Bound lower = kv::Bound::unbounded();
  kv::Bound upper = kv::Bound::unbounded();
  if (term.prefix) {
    lower = kv::Bound::included(term.term);
    // When there is no successor, the walk runs to the end of the key space.
    if (auto succ = kv::prefix_successor(term.term)) upper = kv::Bound::excluded(std::move(*succ));
  } else {
    std::string first = fts_posting_key(term.term, "");
    std::string after = first;
    // The trailing 0x00 becomes 0x01, so the range for "foo" covers only "foo", 0x00, then a
    // document key. It never reaches "foobar".
    after.back() = '\x01';
    lower = kv::Bound::included(std::move(first));
    upper = kv::Bound::excluded(std::move(after));
  }
  auto it = view.kv_iter(postings, lower, upper);
  if (!it) return fail(std::move(it.error()));

  std::string stored_term;
  PostingGroup* group = nullptr;
  std::size_t next_wanted = 0;  // into `only`, for the group's postings, which ascend
  kv::KvPair scratch;
  std::string_view key;
  std::string_view value;
  for (;;) {
    auto more = (*it)->next_view(scratch, key, value);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    // Every key of an exact term's range is the term, 0x00, then the document key.
    const std::size_t nul = term.prefix ? key.find('\0') : term.term.size();
    if (nul == std::string_view::npos) {
      return fail(CoreError::corruption("malformed full-text posting"));
    }
    if (value.size() != 4) return fail(CoreError::corruption("malformed term frequency"));
    const auto* tf_bytes = reinterpret_cast<const unsigned char*>(value.data());
    // For example, the bytes 00 00 01 02 decode to a term frequency of 258.
    const std::uint32_t tf = (std::uint32_t{tf_bytes[0]} << 24) |
                             (std::uint32_t{tf_bytes[1]} << 16) |
                             (std::uint32_t{tf_bytes[2]} << 8) | tf_bytes[3];
    const std::string_view term_bytes = key.substr(0, nul);
    // An exact term fills one group. For a prefix term such as "ca*", stored terms "car" then
    // "cat" give two groups.
    if (group == nullptr || (term.prefix && term_bytes != stored_term)) {
      stored_term.assign(term_bytes);
      group = &groups.emplace_back();
      group->term_index = term_index;
      next_wanted = 0;
    }
    // df counts every posting before the `only` filter, so idf reflects the whole index.
    ++group->df;
    const DocKey doc(key.substr(nul + 1));
    if (only != nullptr) {
      while (next_wanted < only->size() && (*only)[next_wanted] < doc) ++next_wanted;
      if (next_wanted == only->size() || !((*only)[next_wanted] == doc)) continue;
    }
    group->postings.push_back(Posting{DocKey(keys.keep(doc.bytes)), tf});
  }
  return {};
}

std::vector<DocKey> documents_in(const std::vector<PostingGroup>& groups, std::size_t from) {
  std::vector<DocKey> docs;
  for (std::size_t g = from; g < groups.size(); ++g) {
    for (const Posting& p : groups[g].postings) docs.push_back(p.doc);
  }
  // One group is already ascending and distinct, so sorting is needed only when several groups are
  // merged.
  if (groups.size() - from > 1) {
    std::sort(docs.begin(), docs.end());
    docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
  }
  return docs;
}

}  // namespace vekdb::relational
