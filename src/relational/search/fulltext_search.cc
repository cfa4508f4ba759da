#include "relational/search/fulltext_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "kv/keyspace.h"
#include "relational/query.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/fulltext_postings.h"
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

// `docs` (ascending, each once) as the search's documents, each posting told its document or
// kNoDoc.
std::vector<DocScore> documents_among(std::vector<PostingGroup>& groups,
                                      const std::vector<DocKey>& keys) {
  std::vector<DocScore> docs;
  docs.reserve(keys.size());
  for (const DocKey& key : keys) docs.push_back(DocScore{.key = key});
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
  // Under match_all only the documents of every term so far stay in the running, so each term
  // after the first keeps the postings of those alone (it still reads all of its own); a document
  // stays while some stored term of each query term holds it.
  std::vector<DocKey> running;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::size_t first = groups.size();
    const std::vector<DocKey>* only = match_all && i > 0 ? &running : nullptr;
    if (auto r = collect_postings(view, postings, terms[i], i, only, keys, groups); !r) {
      return fail(std::move(r.error()));
    }
    if (match_all) running = documents_in(groups, first);
  }
  std::vector<DocScore> docs = match_all ? documents_among(groups, running) : documents_of(groups);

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
    const double df = static_cast<double>(group.df);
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
