// The rows of an unfiltered index search's candidates, rated and cut to the best `limit`.
//
// The answer is the one a walk of the candidates in order gives: each key decoded, its row read by
// key (get_row), skipped when it is gone, holds no vector in the column or has no score, else
// scored exactly; the hits sorted into result order (sort_indexed_vector_hits) and the first
// `limit` kept. Failures are that walk's too: the first in candidate order ends it.
//
// Only the way differs: the rows are read in one batch, where the store keeps them, and a row whose
// stored bytes hold scalars and vectors alone is rated from those bytes; only a row that ranks
// among the best so far is decoded whole, or with `stored_rows` kept as its stored bytes
// (ScoredRow::stored).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/scored_row.h"
#include "relational/search/vector_metric.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

// `candidates` are sortable primary-key bytes, no key twice; `query_norm` is the query's f64
// Euclidean norm.
Result<std::vector<ScoredRow>> best_candidate_rows(const kv::KvRead& view, const TableHandle& table,
                                                   std::string_view column,
                                                   std::span<const std::string> candidates,
                                                   std::uint64_t limit, VectorMetric metric,
                                                   std::span<const float> query, double query_norm,
                                                   bool stored_rows = false);

}  // namespace vekdb::relational
