/*
 * Answers a nearest-vector query over one table column in one of two ways. When an index for the
 * metric exists and holds vectors, it searches the index and rates the candidates. Otherwise, or
 * when that search gives up, it falls back to an exact scan. vector_search checks the column, the
 * query and the filter, then tries search_vector_indexed, and on none runs exact_vector_scan. The
 * index path reruns the graph search with four times the candidate width while a filter leaves
 * fewer than `limit` rows, and keeps each candidate's rating in a map across attempts. Both paths
 * score with exact_vector_score and order hits by the shared comparators.
 */
#include "relational/search/vector_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "relational/access_plan.h"
#include "relational/query.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/search/ann_index.h"
#include "relational/search/hnsw_search.h"
#include "relational/search/vector_candidates.h"
#include "relational/search/vector_value.h"
#include "value/sortable_key.h"
#include "value/text_format.h"
#include "value/value_compare.h"
#include "value/value_debug.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Once a filtered index search has asked for more candidates than this without finding `limit`
// rows, the exact scan answers: its filter sees every row.
constexpr std::uint64_t kMaxRetriedEf = 16383;
constexpr std::uint64_t kMinDefaultEf = 64;
constexpr std::uint64_t kEfGrowth = 4;

// The f64 Euclidean norm of the query, summed in component order.
double query_norm_of(std::span<const float> query) {
  // Starting at -0.0 makes the norm of no components -0.0, while any squared term, zero included,
  // turns the sum into +0.0.
  double sum = -0.0;
  for (float c : query) sum += static_cast<double>(c) * static_cast<double>(c);
  return std::sqrt(sum);
}

// Moves each kept row out of `hits`, leaving those hits with moved-from rows. It takes any hit
// type carrying `row` and `score`, and hits must already be in result order.
std::vector<ScoredRow> to_scored_rows(auto& hits, std::size_t limit) {
  std::vector<ScoredRow> out;
  const std::size_t n = std::min(hits.size(), limit);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(ScoredRow{std::move(hits[i].row), hits[i].score});
  return out;
}

// The best `limit` hits in result order, as sort_indexed_vector_hits orders them: the sort moves
// positions rather than the hits (each carries a whole row), and only the hits kept are moved out.
std::vector<ScoredRow> best_indexed_hits(std::vector<IndexedVectorHit>& hits, std::uint64_t limit) {
  std::vector<std::size_t> order(hits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return indexed_vector_hit_before(hits[a], hits[b]);
  });
  std::vector<ScoredRow> out;
  const std::size_t n = std::min<std::uint64_t>(order.size(), limit);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    IndexedVectorHit& hit = hits[order[i]];
    out.push_back(ScoredRow{std::move(hit.row), hit.score});
  }
  return out;
}

// The exact scan: every row the filter passes, in the access plan's order; the heap's top is the
// worst hit kept, so it is the one a better newcomer evicts.
Result<std::vector<ScoredRow>> exact_vector_scan(const kv::KvRead& view, const TableHandle& table,
                                                 std::string_view column,
                                                 std::span<const float> query, std::uint64_t limit,
                                                 VectorMetric metric, const Query* filter_query) {
  const double query_norm = query_norm_of(query);
  const Query every_row;
  // With no filter the empty Query is scanned, so the plan visits every row.
  auto rows = plan_and_scan_rows(view, table, filter_query != nullptr ? *filter_query : every_row);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<VectorHit> heap;
  for (std::uint64_t seq = 0;; ++seq) {
    RowItem item = (*rows)->next();
    if (!item) break;
    if (!*item) return fail(std::move(item->error()));
    Row& row = **item;
    const PropValue* stored = row.values.find(column);
    if (stored == nullptr) continue;
    const auto vector = vector_from_value(*stored);
    if (!vector) continue;
    // A length mismatch fails the whole search even when this row would not have ranked, and rows
    // before it have already been scored.
    if (vector->size() != query.size()) {
      return fail(CoreError::invalid_query(
          value::fmt("row {} has a {}-dimensional vector, the query has {}",
                     value::debug_prop_value(row.pk), vector->size(), query.size())));
    }
    // Rows the metric cannot score, such as Cosine vectors without a norm, are skipped like rows
    // without a vector.
    const auto score = exact_vector_score(metric, *vector, query, query_norm);
    if (!score) continue;
    VectorHit hit{std::move(row), score->rank_key, seq, score->score};
    // A full heap would take the newcomer in only to evict it again at once.
    if (heap.size() >= limit && !vector_hit_before(hit, heap.front())) continue;
    heap.push_back(std::move(hit));
    // With vector_hit_before as the heap's ordering, the front is the hit every other hit comes
    // before, which is the worst one kept. Popping after each overflow holds the heap at `limit`
    // hits.
    std::push_heap(heap.begin(), heap.end(), vector_hit_before);
    if (heap.size() > limit) {
      std::pop_heap(heap.begin(), heap.end(), vector_hit_before);
      heap.pop_back();
    }
  }
  // The heap order is not result order, so the kept hits are sorted before they are handed out.
  sort_vector_hits(heap);
  return to_scored_rows(heap, heap.size());
}

// What one candidate row came to: none when it is gone, fails the filter or has no score.
struct RatedRow {
  double rank_key = 0.0;
  Row row;
  double score = 0.0;
};

// Everything a search through the index needs to read and rate its candidates.
struct CandidateRater {
  const kv::KvRead& view;
  const TableHandle& table;
  ValueKind pk_kind;
  std::string_view column;
  const Query* filter_query;
  VectorMetric metric;
  std::span<const float> query;
  double query_norm;

  // An error comes only from decoding the key or reading the row. A deleted row, a filter miss, a
  // missing or non-vector value, or an unscorable vector all give none, which is cached so a later
  // attempt skips the row.
  Result<std::optional<RatedRow>> rate(std::string_view pk_bytes) const {
    auto pk = value::decode_sortable_value(pk_kind, pk_bytes);
    if (!pk) return fail(std::move(pk.error()));
    auto row = get_row(view, table, *pk);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::nullopt;
    // The graph ignores the filter, so each candidate is checked against it here.
    if (filter_query != nullptr && !query_matches(*filter_query, *table.def, **row)) {
      return std::nullopt;
    }
    const PropValue* stored = (*row)->values.find(column);
    if (stored == nullptr) return std::nullopt;
    const auto vector = vector_from_value(*stored);
    if (!vector) return std::nullopt;
    const auto score = exact_vector_score(metric, *vector, query, query_norm);
    if (!score) return std::nullopt;
    return RatedRow{score->rank_key, std::move(**row), score->score};
  }
};

}  // namespace

bool vector_hit_before(const VectorHit& a, const VectorHit& b) {
  const std::int64_t ka = value::total_order_key(a.rank_key);
  const std::int64_t kb = value::total_order_key(b.rank_key);
  // Comparing the total-order keys rather than the doubles gives NaN ranks a fixed place, so the
  // sort sees a strict weak ordering. The higher key comes first.
  if (ka != kb) return ka > kb;
  return a.seq < b.seq;
}

bool indexed_rank_before(double rank_a, std::string_view pk_a, double rank_b,
                         std::string_view pk_b) {
  const std::int64_t ka = value::total_order_key(rank_a);
  const std::int64_t kb = value::total_order_key(rank_b);
  if (ka != kb) return ka > kb;
  // The bytes compare lexicographically, so ties break deterministically whatever order the graph
  // returned them in.
  return pk_a < pk_b;
}

bool indexed_vector_hit_before(const IndexedVectorHit& a, const IndexedVectorHit& b) {
  return indexed_rank_before(a.rank_key, a.pk_bytes, b.rank_key, b.pk_bytes);
}

void sort_vector_hits(std::vector<VectorHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), vector_hit_before);
}

void sort_indexed_vector_hits(std::vector<IndexedVectorHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), indexed_vector_hit_before);
}

std::uint64_t initial_search_ef(std::uint64_t limit, std::optional<std::uint64_t> ef_search) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t ef = 0;
  if (ef_search) {
    ef = *ef_search;
  } else {
    // The multiplication saturates instead of wrapping. With limit 10 and no ef_search, scaled is
    // 40 and ef is max(64, 40) = 64. With limit 100, ef is 400.
    const std::uint64_t scaled = limit > kMax / kEfGrowth ? kMax : limit * kEfGrowth;
    ef = std::max(kMinDefaultEf, scaled);
  }
  // A given ef_search below the limit is raised to it, so ef_search 5 with limit 10 gives 10.
  return std::max({ef, limit, std::uint64_t{1}});
}

Result<std::optional<std::vector<ScoredRow>>> search_vector_indexed(
    const kv::KvRead& view, const TableHandle& table, std::string_view column,
    std::span<const float> query, std::uint64_t limit, VectorMetric metric,
    const Query* filter_query, std::optional<std::uint64_t> ef_search, bool stored_rows) {
  const TableDef& def = *table.def;
  auto loaded = load_ann_meta(view, def.name, column);
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return std::nullopt;
  AnnIndex& index = **loaded;
  const std::uint64_t count = index.ann_meta.count;
  const std::uint32_t dim = index.ann_meta.dim;
  // None hands the query to the exact scan, which can score any metric and any row count.
  if (index.metric != metric || count == 0) return std::nullopt;
  if (query.size() != dim) {
    return fail(CoreError::invalid_query(
        value::fmt("vector index '{}' holds {}-dimensional vectors, the query has {}",
                   index.index_name, dim, query.size())));
  }
  const auto prepared =
      normalize_vector(index.metric, std::vector<float>(query.begin(), query.end()));
  // A query that normalize_vector cannot prepare gets no hits, with no fallback.
  if (!prepared) return std::vector<ScoredRow>{};
  const CandidateRater rater{view,   table, primary_key_column(def).kind, column, filter_query,
                             metric, query, query_norm_of(query)};

  // Each candidate's outcome by primary key, kept across attempts: a wider attempt meets the rows
  // of the narrower ones again and needs not read them twice.
  std::unordered_map<std::string, std::optional<RatedRow>> rated;
  // With limit 10 the attempts ask for 64, 256, 1024, 4096 and 16384 candidates. After 16384, `ef
  // > kMaxRetriedEf` ends the search with none unless that attempt finished.
  for (std::uint64_t ef = initial_search_ef(limit, ef_search);; ef *= kEfGrowth) {
    auto keys = hnsw_search(index, view, *prepared, ef);
    if (!keys) return fail(std::move(keys.error()));
    // best_candidate_rows rates the keys itself and may hand over stored rows, so the rated map is
    // never filled on this branch.
    if (filter_query == nullptr) {
      // One attempt answers: nothing to keep for the next.
      return best_candidate_rows(view, table, column, *keys, limit, metric, query, rater.query_norm,
                                 stored_rows);
    }
    std::uint64_t hits = 0;
    for (const std::string& key : *keys) {
      // try_emplace inserts an empty outcome only for a key not seen in an earlier attempt. Only
      // such keys are read and rated.
      auto [at, fresh] = rated.try_emplace(key);
      if (fresh) {
        auto outcome = rater.rate(key);
        if (!outcome) return fail(std::move(outcome.error()));
        at->second = std::move(*outcome);
      }
      if (at->second) ++hits;
    }
    // A result shorter than ef means the graph had no more candidates, so widening cannot add
    // hits.
    const bool finished = hits >= limit || keys->size() < ef;
    if (!finished) {
      // Once ef covers every indexed vector, a wider attempt could find nothing new, so the exact
      // scan takes over.
      if (ef >= count || ef > kMaxRetriedEf) return std::nullopt;
      continue;
    }
    std::vector<IndexedVectorHit> found;
    // The keys and rated rows are moved out because this attempt is the last use of both.
    for (std::string& key : *keys) {
      std::optional<RatedRow>& outcome = rated.find(key)->second;
      if (!outcome) continue;
      found.push_back(IndexedVectorHit{std::move(key), outcome->rank_key, std::move(outcome->row),
                                       outcome->score});
    }
    return best_indexed_hits(found, limit);
  }
}

Result<std::vector<ScoredRow>> vector_search(const kv::KvRead& view, const TableHandle& table,
                                             std::string_view column, std::span<const float> query,
                                             std::uint64_t limit, VectorMetric metric,
                                             const Filter* filter,
                                             const VectorSearchOptions& options) {
  const TableDef& def = *table.def;
  const ColumnSchema* col = find_column(def, column);
  if (col == nullptr) return fail(unknown_column_error(def, column));
  // The column kind is checked here even though individual values are tested again by
  // vector_from_value, which skips non-vector values per row.
  if (col->kind != ValueKind::List && col->kind != ValueKind::Bytes) {
    return fail(CoreError::schema_mismatch(
        def.name,
        value::fmt("vector search needs a List or Bytes column; '{}' isn't one", column)));
  }
  if (query.empty()) return fail(CoreError::invalid_query("the query vector is empty"));
  auto filter_query = search_filter_query(def, filter);
  if (!filter_query) return fail(std::move(filter_query.error()));
  // The zero-limit shortcut comes after every check, so a bad column, query or filter still fails.
  if (limit == 0) return std::vector<ScoredRow>{};
  const Query* scan_query = *filter_query ? &**filter_query : nullptr;
  if (!options.exact) {
    auto indexed = search_vector_indexed(view, table, column, query, limit, metric, scan_query,
                                         options.ef_search, options.stored_rows);
    if (!indexed) return fail(std::move(indexed.error()));
    // An engaged result, even an empty list, is final. Only none falls through to the scan.
    if (*indexed) return std::move(**indexed);
  }
  return exact_vector_scan(view, table, column, query, limit, metric, scan_query);
}

}  // namespace vekdb::relational
