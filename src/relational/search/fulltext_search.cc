#include "relational/search/fulltext_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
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

// A group's document lengths are read with one forward walk over the length key space, from its
// first document to its last, when it needs the lengths of at least one document in this many of
// the index; a sparser group reads each length by key, which then beats stepping over the
// documents in between. Measured with the benchmark: a step of the walk costs about a quarter of
// a read by key on the in-memory store and less than that on the on-disk one.
constexpr std::uint64_t kLengthWalkRatio = 4;

// What a search knows of one document while it scores.
struct DocScore {
  double score = 0.0;
  // ((dl * 0.75) / avgdl + 0.25) * 1.2, once the document's length has been read.
  double norm = 0.0;
  bool has_norm = false;
  // Distinct query terms matched so far; match_all needs all of them. `last_term` (term index
  // plus one) keeps several stored terms of one prefix term from counting twice.
  std::size_t terms_matched = 0;
  std::size_t last_term = 0;
};

using ScoreMap = std::unordered_map<std::string, DocScore>;

struct Posting {
  std::string doc_key;
  std::uint32_t tf = 0;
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

class Scorer {
 public:
  Scorer(const kv::KvRead& view, std::string_view lengths, FullTextStats stats, ScoreMap& scores)
      : view_(view), lengths_(lengths), stats_(stats), scores_(scores) {
    const double n = static_cast<double>(stats.doc_count);
    avgdl_ = 1.0;
    if (stats.doc_count > 0) avgdl_ = std::max(static_cast<double>(stats.total_tokens) / n, 1.0);
  }

  // Adds the contributions of one stored term's postings (ascending document keys) for the query
  // term with index `term_index`.
  Result<void> score_group(const std::vector<Posting>& group, std::size_t term_index) {
    const double n = static_cast<double>(stats_.doc_count);
    const double df = static_cast<double>(group.size());
    const double idf = std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
    docs_.clear();
    missing_.clear();
    for (std::size_t i = 0; i < group.size(); ++i) {
      DocScore& doc = scores_.try_emplace(group[i].doc_key).first->second;
      docs_.push_back(&doc);
      if (!doc.has_norm) missing_.push_back(i);
    }
    if (auto r = read_norms(group); !r) return r;
    for (std::size_t i = 0; i < group.size(); ++i) {
      DocScore& doc = *docs_[i];
      const double tf = static_cast<double>(group[i].tf);
      const double contribution = ((idf * tf) * 2.2) / (doc.norm + tf);
      doc.score = contribution + doc.score;
      if (doc.last_term != term_index + 1) {
        doc.last_term = term_index + 1;
        ++doc.terms_matched;
      }
    }
    return {};
  }

 private:
  void set_norm(DocScore& doc, std::optional<std::string_view> stored) const {
    double dl = avgdl_;
    if (stored) {
      if (auto length = decode_fulltext_count(*stored)) dl = static_cast<double>(*length);
    }
    doc.norm = ((dl * 0.75) / avgdl_ + 0.25) * 1.2;
    doc.has_norm = true;
  }

  // The norm of every document of `missing_`, from its stored length.
  Result<void> read_norms(const std::vector<Posting>& group) {
    if (missing_.empty()) return {};
    if (missing_.size() * kLengthWalkRatio < stats_.doc_count) {
      for (std::size_t i : missing_) {
        auto stored = view_.kv_get(lengths_, group[i].doc_key);
        if (!stored) return fail(std::move(stored.error()));
        set_norm(*docs_[i], *stored ? std::optional<std::string_view>(**stored) : std::nullopt);
      }
      return {};
    }
    // Both sides ascend by document key: one walk from the first document to the last.
    auto it = view_.kv_iter(lengths_, kv::Bound::included(group[missing_.front()].doc_key),
                            kv::Bound::included(group[missing_.back()].doc_key));
    if (!it) return fail(std::move(it.error()));
    kv::KvPair entry;
    bool have = false;
    bool done = false;
    for (std::size_t i : missing_) {
      const std::string& key = group[i].doc_key;
      while (!done && (!have || entry.key < key)) {
        auto more = (*it)->next(entry);
        if (!more) return fail(std::move(more.error()));
        have = *more;
        done = !*more;
      }
      const bool found = have && entry.key == key;
      set_norm(*docs_[i], found ? std::optional<std::string_view>(entry.value) : std::nullopt);
    }
    return {};
  }

  const kv::KvRead& view_;
  std::string_view lengths_;
  FullTextStats stats_;
  ScoreMap& scores_;
  double avgdl_ = 1.0;
  std::vector<DocScore*> docs_;
  std::vector<std::size_t> missing_;
};

// Scores every posting of one query term: one walk over its key range, each stored term's
// postings scored as soon as the walk leaves them (stored terms come in ascending byte order).
Result<void> score_query_term(const kv::KvRead& view, std::string_view postings,
                              const QueryTerm& term, std::size_t term_index, Scorer& scorer) {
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
  std::vector<Posting> group;
  kv::KvPair entry;
  for (;;) {
    auto more = (*it)->next(entry);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    const std::size_t nul = entry.key.find('\0');
    if (nul == std::string::npos) return fail(CoreError::corruption("malformed full-text posting"));
    const auto tf = decode_fulltext_count(entry.value);
    if (!tf) return fail(CoreError::corruption("malformed term frequency"));
    const std::string_view term_bytes = std::string_view(entry.key).substr(0, nul);
    if (!group.empty() && term_bytes != stored_term) {
      if (auto r = scorer.score_group(group, term_index); !r) return r;
      group.clear();
    }
    if (group.empty()) stored_term.assign(term_bytes);
    group.push_back(Posting{entry.key.substr(nul + 1), *tf});
  }
  if (!group.empty()) return scorer.score_group(group, term_index);
  return {};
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

  auto stats = load_fulltext_stats(view, def.name, column);
  if (!stats) return fail(std::move(stats.error()));
  ScoreMap scores;
  Scorer scorer(view, fts_doc_keyspace(def.name, column), *stats, scores);
  const std::string_view postings = fts_postings_keyspace(def.name, column);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (auto r = score_query_term(view, postings, terms[i], i, scorer); !r) {
      return fail(std::move(r.error()));
    }
  }

  std::vector<FullTextHit> hits;
  hits.reserve(scores.size());
  while (!scores.empty()) {
    auto node = scores.extract(scores.begin());
    if (match_all && node.mapped().terms_matched != terms.size()) continue;
    hits.push_back(FullTextHit{std::move(node.key()), node.mapped().score});
  }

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
