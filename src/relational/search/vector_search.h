// Vector search: the rows of a table whose vector in one column is nearest to a query vector under
// a metric, best first, each with its exact score. It only reads, through one view (normally a
// read snapshot), and keeps nothing between calls.
//
// Two ways to the same answer:
// - through the column's vector index, when one exists for the requested metric and holds
//   vectors: the graph proposes candidate rows, which are read by key, filtered and scored
//   exactly; a filter that leaves too few of them asks for four times the candidates, up to the
//   index's size or 16384 candidates, and past that hands over to the exact scan;
// - by the exact scan: every row (or every row the filter passes) is scored, and a bounded heap
//   keeps the best `limit`.
// Scores are those of exact_vector_score (f64 from the f32 components): the similarity under
// Cosine, the product under Dot, the distance under Euclidean. Hits rank by the score's ordering
// key (the negated distance under Euclidean), higher first in the IEEE 754 total order; ties go
// to the row the scan produced first, or on the index path to the smaller primary-key bytes.
//
// No memory is taken by `limit` or by a candidate width up front: both can be far larger than the
// table, so hits and candidates take room as they arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/search/scored_row.h"
#include "relational/search/vector_metric.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

struct VectorSearchOptions {
  // The index search's candidate width; none derives it from the limit (initial_search_ef).
  std::optional<std::uint64_t> ef_search;
  bool exact = false;  // answer by the exact scan even when an index could serve
  // Whether a hit may hand its row over as stored bytes (ScoredRow::stored) rather than decoded,
  // for a caller that writes them out without reading the values.
  bool stored_rows = false;
};

// A hit of the exact scan; `seq` is the row's position in the scan (skipped rows count too).
struct VectorHit {
  Row row;
  double rank_key = 0.0;
  std::uint64_t seq = 0;
  double score = 0.0;
};

// A hit of the index path, with the sortable primary-key bytes the graph gave for it.
struct IndexedVectorHit {
  std::string pk_bytes;
  double rank_key = 0.0;
  Row row;
  double score = 0.0;
};

// Result order: the greater rank_key in the IEEE 754 total order first, then the smaller seq, or
// the smaller pk_bytes (bytewise, a proper prefix first).
bool vector_hit_before(const VectorHit& a, const VectorHit& b);
bool indexed_vector_hit_before(const IndexedVectorHit& a, const IndexedVectorHit& b);
// indexed_vector_hit_before over the fields it reads.
bool indexed_rank_before(double rank_a, std::string_view pk_a, double rank_b,
                         std::string_view pk_b);
void sort_vector_hits(std::vector<VectorHit>& hits);
void sort_indexed_vector_hits(std::vector<IndexedVectorHit>& hits);

// The first candidate width of an index search: `ef_search` when given, else max(64, 4 x limit)
// (saturating); then at least `limit`, and at least 1.
std::uint64_t initial_search_ef(std::uint64_t limit, std::optional<std::uint64_t> ef_search);

// Up to `limit` hits for `query` on `column`, as ScoredRow {row, score} in result order. Checked
// in this order, also when `limit` is 0 (which then gives no hits): the column exists
// (SchemaMismatch "unknown column '{}'") and is a List or Bytes column (SchemaMismatch "vector
// search needs a List or Bytes column; '{}' isn't one"), the query is not empty (InvalidQuery
// "the query vector is empty"), every column the filter names exists (SchemaMismatch).
// Rows without a vector in the column, and Cosine rows or queries without a norm, are left out.
// The exact scan fails with InvalidQuery "row {} has a {}-dimensional vector, the query has {}"
// at the first scanned vector of another length than the query, ranked or not; the index path
// fails with InvalidQuery "vector index '{}' holds {}-dimensional vectors, the query has {}"
// when the query's length is not the index's, and does not fall back.
Result<std::vector<ScoredRow>> vector_search(const kv::KvRead& view, const TableHandle& table,
                                             std::string_view column, std::span<const float> query,
                                             std::uint64_t limit, VectorMetric metric,
                                             const Filter* filter,
                                             const VectorSearchOptions& options = {});

// The index path alone, for a limit of at least 1 and a non-empty query. None: the index cannot
// serve (no index on the column, another metric, no vectors, or a filter too selective for the
// widest candidate list), and the exact scan is to answer. A Cosine query without a norm gives
// the empty list. `stored_rows` as VectorSearchOptions::stored_rows.
Result<std::optional<std::vector<ScoredRow>>> search_vector_indexed(
    const kv::KvRead& view, const TableHandle& table, std::string_view column,
    std::span<const float> query, std::uint64_t limit, VectorMetric metric,
    const Query* filter_query, std::optional<std::uint64_t> ef_search, bool stored_rows = false);

}  // namespace vekdb::relational
