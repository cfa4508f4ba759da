#include "relational/search/fulltext_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "kv/keyspace.h"
#include "relational/query.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/tokenizer.h"
#include "value/sortable_key.h"
#include "value/text_format.h"
#include "value/unicode.h"
#include "value/utf8.h"
#include "value/value_compare.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// A search's document lengths are read with one forward walk over the length key space, from its
// first document to its last, when it needs the lengths of at least one document in this many of
// the index; a sparser search reads each length by key, which then beats stepping over the
// documents in between. Measured with the benchmark: a step of the walk costs about a quarter of
// a read by key on the in-memory store and less than that on the on-disk one.
constexpr std::uint64_t kLengthWalkRatio = 4;

constexpr std::uint32_t kNoDoc = std::numeric_limits<std::uint32_t>::max();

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

// The postings of one stored term that a query term matched, in ascending document key order,
// and the document each posting is of (an index into the search's documents; kNoDoc for one that
// match_all leaves out).
struct PostingGroup {
  std::size_t term_index = 0;
  std::vector<Posting> postings;
  std::vector<std::uint32_t> docs;
};

// What a search knows of one document it ranks.
struct DocScore {
  DocKey key;  // kept in the search's arena
  double score = 0.0;
  // ((dl * 0.75) / avgdl + 0.25) * 1.2, once the document's length has been read.
  double norm = 0.0;
};

// The words of a query: the pieces between White_Space characters. A byte that does not start a
// well-formed character separates too.
std::vector<std::string_view> query_words(std::string_view query) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> c = value::decode_utf8_checked(query, pos);
    if (!c) ++pos;
    if (c && !value::unicode::is_white_space(*c)) continue;
    if (at > start) words.push_back(query.substr(start, at - start));
    start = pos;
  }
  if (query.size() > start) words.push_back(query.substr(start));
  return words;
}

// Collects every posting of one query term: one walk over its key range, a group per stored term
// (stored terms come in ascending byte order).
Result<void> collect_query_term(const kv::KvRead& view, std::string_view postings,
                                const QueryTerm& term, std::size_t term_index, KeyArena& keys,
                                std::vector<PostingGroup>& groups) {
  kv::Bound lower = kv::Bound::unbounded();
  kv::Bound upper = kv::Bound::unbounded();
  if (term.prefix) {
    lower = kv::Bound::included(term.term);
    if (auto succ = kv::prefix_successor(term.term)) upper = kv::Bound::excluded(std::move(*succ));
  } else {
    std::string first = fts_posting_key(term.term, "");
    std::string after = first;
    after.back() = '\x01';
    lower = kv::Bound::included(std::move(first));
    upper = kv::Bound::excluded(std::move(after));
  }
  auto it = view.kv_iter(postings, lower, upper);
  if (!it) return fail(std::move(it.error()));

  std::string stored_term;
  PostingGroup* group = nullptr;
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
    const std::uint32_t tf = (std::uint32_t{tf_bytes[0]} << 24) |
                             (std::uint32_t{tf_bytes[1]} << 16) |
                             (std::uint32_t{tf_bytes[2]} << 8) | tf_bytes[3];
    const std::string_view term_bytes = key.substr(0, nul);
    if (group == nullptr || (term.prefix && term_bytes != stored_term)) {
      stored_term.assign(term_bytes);
      group = &groups.emplace_back();
      group->term_index = term_index;
    }
    group->postings.push_back(Posting{DocKey(keys.keep(key.substr(nul + 1))), tf});
  }
  return {};
}

// The distinct documents of all groups in ascending key order, each posting told its document:
// a merge of the groups, which each ascend.
std::vector<DocScore> documents_of(std::vector<PostingGroup>& groups) {
  std::vector<DocScore> docs;
  for (PostingGroup& group : groups) group.docs.resize(group.postings.size());
  if (groups.size() == 1) {  // already distinct and in order
    PostingGroup& group = groups.front();
    docs.reserve(group.postings.size());
    for (std::size_t i = 0; i < group.postings.size(); ++i) {
      group.docs[i] = static_cast<std::uint32_t>(i);
      docs.push_back(DocScore{.key = group.postings[i].doc});
    }
    return docs;
  }
  // A heap of the groups' next postings, each with its key at hand.
  struct Cursor {
    DocKey key;
    std::uint32_t group;
    std::uint32_t posting;
  };
  auto after = [](const Cursor& a, const Cursor& b) { return b.key < a.key; };
  std::vector<Cursor> next;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].postings.empty()) next.push_back({groups[g].postings[0].doc, g, 0});
  }
  std::make_heap(next.begin(), next.end(), after);
  while (!next.empty()) {
    std::pop_heap(next.begin(), next.end(), after);
    Cursor& c = next.back();
    if (docs.empty() || !(docs.back().key == c.key)) docs.push_back(DocScore{.key = c.key});
    PostingGroup& group = groups[c.group];
    group.docs[c.posting] = static_cast<std::uint32_t>(docs.size() - 1);
    if (++c.posting < group.postings.size()) {
      c.key = group.postings[c.posting].doc;
      std::push_heap(next.begin(), next.end(), after);
    } else {
      next.pop_back();
    }
  }
  return docs;
}

// The keys of `keys` (ascending) that `postings` (ascending) also holds: a walk of both, or, when
// the postings far outnumber the keys, a search for each key from the place of the last.
std::vector<DocKey> keys_also_in(const std::vector<DocKey>& keys,
                                 const std::vector<Posting>& postings) {
  std::vector<DocKey> out;
  auto key_below = [](const Posting& p, const DocKey& key) { return p.doc < key; };
  auto at = postings.begin();
  const bool search = keys.size() * 16 < postings.size();
  for (const DocKey& key : keys) {
    if (search) {
      at = std::lower_bound(at, postings.end(), key, key_below);
    } else {
      while (at != postings.end() && at->doc < key) ++at;
    }
    if (at == postings.end()) break;
    if (at->doc == key) out.push_back(key);
  }
  return out;
}

// The documents that every query term matched, in ascending key order, each posting told its
// document or kNoDoc. A query term matches a document through any of its groups (a prefix term
// has one per stored term), so a document stays while some group of each term holds it; the
// query term with the fewest postings gives the candidates, which the others only narrow.
std::vector<DocScore> documents_in_all(std::vector<PostingGroup>& groups, std::size_t terms) {
  // Each query term's groups lie together, in term order.
  std::vector<std::pair<std::size_t, std::size_t>> spans(terms, {0, 0});  // [first, end) group
  std::vector<std::size_t> sizes(terms, 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto& [first, end] = spans[groups[g].term_index];
    if (first == end) first = g;
    end = g + 1;
    sizes[groups[g].term_index] += groups[g].postings.size();
  }
  std::vector<std::size_t> by_size(terms);
  for (std::size_t t = 0; t < terms; ++t) by_size[t] = t;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });

  // The candidates: the smallest term's documents (a merge of its groups when it has several).
  std::vector<DocKey> candidates;
  {
    const auto [first, end] = spans[by_size.front()];
    for (std::size_t g = first; g < end; ++g) {
      for (const Posting& p : groups[g].postings) candidates.push_back(p.doc);
    }
    if (end - first > 1) {
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
  }
  for (std::size_t k = 1; k < terms && !candidates.empty(); ++k) {
    const auto [first, end] = spans[by_size[k]];
    if (end - first == 1) {
      candidates = keys_also_in(candidates, groups[first].postings);
      continue;
    }
    std::vector<DocKey> kept;
    for (std::size_t g = first; g < end; ++g) {
      std::vector<DocKey> found = keys_also_in(candidates, groups[g].postings);
      kept.insert(kept.end(), found.begin(), found.end());
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    candidates = std::move(kept);
  }

  std::vector<DocScore> docs;
  docs.reserve(candidates.size());
  for (const DocKey& key : candidates) docs.push_back(DocScore{.key = key});
  for (PostingGroup& group : groups) {
    group.docs.assign(group.postings.size(), kNoDoc);
    std::size_t d = 0;
    for (std::size_t i = 0; i < group.postings.size() && d < docs.size(); ++i) {
      const DocKey& key = group.postings[i].doc;
      while (d < docs.size() && docs[d].key < key) ++d;
      if (d < docs.size() && docs[d].key == key) group.docs[i] = static_cast<std::uint32_t>(d);
    }
  }
  return docs;
}

// The norm of every document from its stored length (a missing or malformed one counts as
// avgdl): one walk over the length key space from the first to the last when they are many of the
// index's documents, else a read by key each.
Result<void> read_norms(const kv::KvRead& view, std::string_view lengths, std::uint64_t doc_count,
                        double avgdl, std::vector<DocScore>& docs) {
  if (docs.empty()) return {};
  auto set_norm = [&](DocScore& doc, std::optional<std::string_view> stored) {
    double dl = avgdl;
    if (stored) {
      if (auto length = decode_fulltext_count(*stored)) dl = static_cast<double>(*length);
    }
    doc.norm = ((dl * 0.75) / avgdl + 0.25) * 1.2;
  };
  if (docs.size() * kLengthWalkRatio < doc_count) {
    for (DocScore& doc : docs) {
      auto stored = view.kv_get(lengths, doc.key.bytes);
      if (!stored) return fail(std::move(stored.error()));
      set_norm(doc, *stored ? std::optional<std::string_view>(**stored) : std::nullopt);
    }
    return {};
  }
  auto it = view.kv_iter(lengths, kv::Bound::included(std::string(docs.front().key.bytes)),
                         kv::Bound::included(std::string(docs.back().key.bytes)));
  if (!it) return fail(std::move(it.error()));
  kv::KvPair entry;
  bool have = false;
  bool done = false;
  for (DocScore& doc : docs) {
    while (!done && (!have || std::string_view(entry.key) < doc.key.bytes)) {
      auto more = (*it)->next(entry);
      if (!more) return fail(std::move(more.error()));
      have = *more;
      done = !*more;
    }
    const bool found = have && std::string_view(entry.key) == doc.key.bytes;
    set_norm(doc, found ? std::optional<std::string_view>(entry.value) : std::nullopt);
  }
  return {};
}

// Scores the documents of `query` by BM25 in the order of operations of the header, all but
// those that match_all leaves out; `docs` come out in ascending key order.
Result<std::vector<DocScore>> score_documents(const kv::KvRead& view, std::string_view table,
                                              std::string_view column,
                                              const std::vector<QueryTerm>& terms, bool match_all,
                                              KeyArena& keys, std::vector<PostingGroup>& groups) {
  auto stats = load_fulltext_stats(view, table, column);
  if (!stats) return fail(std::move(stats.error()));
  const std::string_view postings = fts_postings_keyspace(table, column);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (auto r = collect_query_term(view, postings, terms[i], i, keys, groups); !r) {
      return fail(std::move(r.error()));
    }
  }
  // Only the documents that match every term are read and scored under match_all.
  std::vector<DocScore> docs =
      match_all ? documents_in_all(groups, terms.size()) : documents_of(groups);

  const double n = static_cast<double>(stats->doc_count);
  double avgdl = 1.0;
  if (stats->doc_count > 0) {
    avgdl = std::max(static_cast<double>(stats->total_tokens) / n, 1.0);
  }
  if (auto r = read_norms(view, fts_doc_keyspace(table, column), stats->doc_count, avgdl, docs);
      !r) {
    return fail(std::move(r.error()));
  }
  // Each document's contributions are added in group order: query terms in order, the stored
  // terms of each in byte order.
  for (const PostingGroup& group : groups) {
    const double df = static_cast<double>(group.postings.size());
    const double idf = std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
    for (std::size_t i = 0; i < group.postings.size(); ++i) {
      if (group.docs[i] == kNoDoc) continue;
      DocScore& doc = docs[group.docs[i]];
      const double tf = static_cast<double>(group.postings[i].tf);
      const double contribution = ((idf * tf) * 2.2) / (doc.norm + tf);
      doc.score = contribution + doc.score;
    }
  }
  return docs;
}

}  // namespace

std::vector<QueryTerm> parse_fulltext_query(std::string_view query) {
  std::vector<QueryTerm> terms;
  // Term bytes plus a flag byte: terms never hold 0x00, so the two forms cannot meet.
  std::unordered_set<std::string> seen;
  for (std::string_view word : query_words(query)) {
    const bool prefix = word.back() == '*';
    while (!word.empty() && word.back() == '*') word.remove_suffix(1);
    std::vector<std::string> tokens = tokenize_text(word);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      QueryTerm term{std::move(tokens[k]), prefix && k + 1 == tokens.size()};
      std::string id = term.term;
      id.push_back('\0');
      id.push_back(term.prefix ? '1' : '0');
      if (seen.insert(std::move(id)).second) terms.push_back(std::move(term));
    }
  }
  return terms;
}

bool fulltext_hit_before(const FullTextHit& a, const FullTextHit& b) {
  const std::int64_t ka = value::total_order_key(a.score);
  const std::int64_t kb = value::total_order_key(b.score);
  if (ka != kb) return ka > kb;
  return a.doc_key < b.doc_key;
}

void sort_fulltext_hits(std::vector<FullTextHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), fulltext_hit_before);
}

Result<std::vector<ScoredRow>> fulltext_search(const kv::KvRead& view, const TableHandle& table,
                                               std::string_view column, std::string_view query,
                                               std::uint32_t limit, bool match_all,
                                               const Filter* filter) {
  const TableDef& def = *table.def;
  auto columns = load_fulltext_index_list(view, def.name);
  if (!columns) return fail(std::move(columns.error()));
  if (std::ranges::find(*columns, column) == columns->end()) {
    return fail(CoreError::invalid_query(
        value::fmt("'{}.{}' has no full-text index (create one first)", def.name, column)));
  }
  auto filter_query = search_filter_query(def, filter);
  if (!filter_query) return fail(std::move(filter_query.error()));
  const std::vector<QueryTerm> terms = parse_fulltext_query(query);
  if (limit == 0 || terms.empty()) return std::vector<ScoredRow>{};

  KeyArena keys;
  std::vector<PostingGroup> groups;
  auto docs = score_documents(view, def.name, column, terms, match_all, keys, groups);
  if (!docs) return fail(std::move(docs.error()));
  std::vector<FullTextHit> hits;
  hits.reserve(docs->size());
  for (const DocScore& doc : *docs) {
    hits.push_back(FullTextHit{std::string(doc.key.bytes), doc.score});
  }
  groups.clear();

  // Only the best hits are ever read, so they are ranked in growing windows (limit, then twice
  // that, ...) as the reading reaches them, instead of sorting every hit up front.
  const ValueKind pk_kind = primary_key_column(def).kind;
  std::vector<ScoredRow> result;
  std::size_t ranked = 0;
  std::size_t window = limit;
  for (std::size_t i = 0; i < hits.size() && result.size() < limit; ++i) {
    if (i == ranked) {
      const std::size_t take = std::min(window, hits.size() - ranked);
      const auto from = hits.begin() + static_cast<std::ptrdiff_t>(ranked);
      std::partial_sort(from, from + static_cast<std::ptrdiff_t>(take), hits.end(),
                        fulltext_hit_before);
      ranked += take;
      window = window > hits.size() ? window : window * 2;
    }
    auto pk = value::decode_sortable_value(pk_kind, hits[i].doc_key);
    if (!pk) return fail(std::move(pk.error()));
    auto row = get_row(view, table, *pk);
    if (!row) return fail(std::move(row.error()));
    if (!*row) continue;
    if (*filter_query && !query_matches(**filter_query, def, **row)) continue;
    result.push_back(ScoredRow{std::move(**row), hits[i].score});
  }
  return result;
}

}  // namespace vekdb::relational
