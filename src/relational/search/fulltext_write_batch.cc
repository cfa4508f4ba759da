#include "relational/search/fulltext_write_batch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "relational/catalog.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/tokenizer.h"

namespace vekdb::relational {

using value::fail;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The distinct terms of a batch, numbered from 0 in order of first appearance: the bytes back to
// back, found through an open-addressing table (linear probing, at most half full) whose slots
// keep part of each term's hash, so that a lookup mostly compares the bytes of the term it finds.
class TermTable {
 public:
  std::size_t size() const { return starts_.size() - 1; }
  std::string_view term(std::uint32_t id) const {
    return {bytes_.data() + starts_[id], starts_[id + 1] - starts_[id]};
  }

  // The number of `term`, which is given the next one when it is new; and whether it was.
  std::pair<std::uint32_t, bool> id_of(std::string_view term) {
    if ((size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>()(term);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    for (; slots_[i].id != 0; i = (i + 1) & mask) {
      if (slots_[i].tag == tag && this->term(slots_[i].id - 1) == term) {
        return {slots_[i].id - 1, false};
      }
    }
    const auto id = static_cast<std::uint32_t>(size());
    slots_[i] = Slot{tag, id + 1};
    bytes_.append(term);
    starts_.push_back(bytes_.size());
    return {id, true};
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;  // the hash's high half
    std::uint32_t id = 0;   // the term's number plus one; 0 marks a free slot
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id == 0) continue;
      std::size_t i = std::hash<std::string_view>()(term(slot.id - 1)) & mask;
      while (slots_[i].id != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string bytes_;
  std::vector<std::size_t> starts_ = {0};  // term i is bytes_[starts_[i], starts_[i + 1])
};

// One document added to or removed from the index.
struct Change {
  std::size_t key_at = 0;  // the document key's place in the batch's key bytes
  std::uint32_t key_size = 0;
  std::uint32_t length = 0;  // the stored length: the low 32 bits of the token count
  bool add = false;
};

// One distinct term of one change, with its count there.
struct ChangeTerm {
  std::uint32_t term = 0;
  std::uint32_t change = 0;
  std::uint32_t tf = 0;
};

std::array<char, 4> count_bytes(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Writes of one key space in ascending key order, handed to the store a run at a time
// (KvWrite::kv_write_run), the keys and values of a run held back to back.
class RunWriter {
 public:
  RunWriter(kv::KvWrite& view, std::string_view keyspace) : view_(view), keyspace_(keyspace) {}

  // A write of the key made of `key` and, when `doc_key` is given, a 0x00 and it: a put of `value`,
  // or a delete.
  Result<void> add(std::string_view key, std::optional<std::string_view> doc_key,
                   std::optional<std::array<char, 4>> value) {
    const std::size_t at = bytes_.size();
    bytes_.append(key);
    if (doc_key) {
      bytes_.push_back('\0');
      bytes_.append(*doc_key);
    }
    const std::size_t key_size = bytes_.size() - at;
    if (value) bytes_.append(value->data(), value->size());
    writes_.push_back(Write{at, key_size, value.has_value()});
    if (writes_.size() == kRunWrites) return flush();
    return {};
  }

  Result<void> flush() {
    if (writes_.empty()) return {};
    run_.clear();
    for (const Write& w : writes_) {
      const std::string_view key(bytes_.data() + w.at, w.key_size);
      run_.push_back(kv::KvRunWrite{key, w.put ? std::optional<std::string_view>(std::string_view(
                                                     bytes_.data() + w.at + w.key_size, 4))
                                               : std::nullopt});
    }
    // The run views bytes_: emptied only once the store took the run (clearing a string writes
    // its first byte).
    auto written = view_.kv_write_run(keyspace_, run_);
    writes_.clear();
    bytes_.clear();
    return written;
  }

 private:
  // Large enough that a store takes most of a batch's writes in a few passes, small enough that
  // a large backfill does not hold all of its keys twice.
  static constexpr std::size_t kRunWrites = std::size_t{1} << 13;

  struct Write {
    std::size_t at;
    std::size_t key_size;
    bool put;  // a value of 4 bytes follows the key
  };

  kv::KvWrite& view_;
  std::string_view keyspace_;
  std::string bytes_;
  std::vector<Write> writes_;
  std::vector<kv::KvRunWrite> run_;
};

}  // namespace

struct FulltextWriteBatch::Index {
  std::string table;
  std::string column;
  std::string_view postings_space;
  std::string_view lengths_space;
  FullTextStats stats;

  TermTable terms;
  // Per term, the last change that held it and its posting there: a repeat of a term within one
  // document raises that posting's count.
  std::vector<std::uint32_t> last_change;
  std::vector<std::uint32_t> last_posting;

  std::string keys;  // the changes' document keys, back to back
  std::vector<Change> changes;
  std::vector<ChangeTerm> postings;  // in change order

  std::string_view key_of(const Change& c) const { return {keys.data() + c.key_at, c.key_size}; }

  std::uint32_t term_id(std::string_view term) {
    const auto [id, added] = terms.id_of(term);
    if (added) {
      last_change.push_back(kNone);
      last_posting.push_back(kNone);
    }
    return id;
  }

  void add_change(std::string_view doc_key, std::string_view text, bool add) {
    if (changes.size() >= kNone || postings.size() >= kNone) {
      throw std::length_error("full-text write batch too large");
    }
    const auto change = static_cast<std::uint32_t>(changes.size());
    std::uint64_t length = 0;
    TokenWalker walker(text);
    for (std::string_view token; walker.next(token);) {
      ++length;
      const std::uint32_t term = term_id(token);
      if (last_change[term] == change) {
        ++postings[last_posting[term]].tf;
        continue;
      }
      last_change[term] = change;
      last_posting[term] = static_cast<std::uint32_t>(postings.size());
      postings.push_back(ChangeTerm{term, change, 1});
    }
    changes.push_back(Change{keys.size(), static_cast<std::uint32_t>(doc_key.size()),
                             static_cast<std::uint32_t>(length), add});
    keys.append(doc_key);
    if (add) {
      stats.doc_count += 1;
      stats.total_tokens += length;
    } else {
      stats.doc_count = stats.doc_count > 0 ? stats.doc_count - 1 : 0;
      stats.total_tokens = stats.total_tokens > length ? stats.total_tokens - length : 0;
    }
  }

  // The changes ranked by document key: equal keys share a rank, and `order` lists the changes
  // by rank, changes of one key in the order made.
  void rank_changes(std::vector<std::uint32_t>& rank, std::vector<std::uint32_t>& order) const {
    order.resize(changes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Rows mostly come in key order: then there is nothing to sort.
    bool ascending = true;
    for (std::size_t i = 1; i < changes.size() && ascending; ++i) {
      ascending = key_of(changes[i - 1]) <= key_of(changes[i]);
    }
    if (!ascending) {
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return key_of(changes[a]) < key_of(changes[b]);
      });
    }
    rank.resize(changes.size());
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && key_of(changes[order[i - 1]]) != key_of(changes[order[i]])) ++r;
      rank[order[i]] = r;
    }
  }

  Result<void> write(kv::KvWrite& view) const {
    std::vector<std::uint32_t> change_rank;
    std::vector<std::uint32_t> change_order;
    rank_changes(change_rank, change_order);

    // The postings bucketed by term in byte order, each bucket in change order.
    std::vector<std::uint32_t> term_order(terms.size());
    for (std::uint32_t i = 0; i < term_order.size(); ++i) term_order[i] = i;
    std::sort(term_order.begin(), term_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return terms.term(a) < terms.term(b); });
    std::vector<std::uint32_t> count(terms.size(), 0);
    for (const ChangeTerm& p : postings) ++count[p.term];
    // Each bucket's start, moved to its end as the postings are placed.
    std::vector<std::uint32_t> bucket_start(terms.size());
    std::uint32_t at = 0;
    for (std::uint32_t term : term_order) {
      bucket_start[term] = at;
      at += count[term];
    }
    std::vector<ChangeTerm> sorted(postings.size());
    for (const ChangeTerm& p : postings) sorted[bucket_start[p.term]++] = p;

    RunWriter postings_run(view, postings_space);
    auto by_rank = [&](const ChangeTerm& a, const ChangeTerm& b) {
      return change_rank[a.change] < change_rank[b.change];
    };
    std::size_t from = 0;
    for (std::uint32_t term : term_order) {
      const std::size_t to = bucket_start[term];
      const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(from);
      const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(to);
      if (!std::is_sorted(first, last, by_rank)) std::stable_sort(first, last, by_rank);
      const std::string_view term_bytes = terms.term(term);
      for (std::size_t i = from; i < to; ++i) {
        const ChangeTerm& p = sorted[i];
        // Of several changes of one document, the last decides.
        if (i + 1 < to && change_rank[sorted[i + 1].change] == change_rank[p.change]) continue;
        const Change& c = changes[p.change];
        auto r = postings_run.add(term_bytes, key_of(c),
                                  c.add ? std::optional(count_bytes(p.tf)) : std::nullopt);
        if (!r) return r;
      }
      from = to;
    }
    if (auto r = postings_run.flush(); !r) return r;

    RunWriter lengths_run(view, lengths_space);
    for (std::size_t i = 0; i < change_order.size(); ++i) {
      const Change& c = changes[change_order[i]];
      if (i + 1 < change_order.size() &&
          change_rank[change_order[i + 1]] == change_rank[change_order[i]]) {
        continue;
      }
      auto r = lengths_run.add(key_of(c), std::nullopt,
                               c.add ? std::optional(count_bytes(c.length)) : std::nullopt);
      if (!r) return r;
    }
    if (auto r = lengths_run.flush(); !r) return r;
    return view.kv_put(kMetaKeyspace, fts_stat_key(table, column), encode_fulltext_stats(stats));
  }
};

FulltextWriteBatch::FulltextWriteBatch() = default;
FulltextWriteBatch::~FulltextWriteBatch() = default;

FulltextWriteBatch::Index* FulltextWriteBatch::find(std::string_view table,
                                                    std::string_view column) const {
  for (const auto& index : indexes_) {
    if (index->table == table && index->column == column) return index.get();
  }
  return nullptr;
}

Result<void> FulltextWriteBatch::record(const kv::KvRead& view, std::string_view table,
                                        std::string_view column, std::string_view doc_key,
                                        std::string_view text, int delta) {
  Index* index = find(table, column);
  if (index == nullptr) {
    auto stats = load_fulltext_stats(view, table, column);
    if (!stats) return fail(std::move(stats.error()));
    auto added = std::make_unique<Index>();
    added->table = table;
    added->column = column;
    added->postings_space = fts_postings_keyspace(table, column);
    added->lengths_space = fts_doc_keyspace(table, column);
    added->stats = *stats;
    index = indexes_.emplace_back(std::move(added)).get();
  }
  index->add_change(doc_key, text, delta > 0);
  return {};
}

Result<void> FulltextWriteBatch::apply(kv::KvWrite& view) {
  auto indexes = std::move(indexes_);
  indexes_.clear();
  for (const auto& index : indexes) {
    if (auto r = index->write(view); !r) return r;
  }
  return {};
}

}  // namespace vekdb::relational
