// One hit of a search: the row as read from its table and the score it was ranked by (the BM25
// sum for a text search; the similarity, product or distance for a vector search).
#pragma once

#include <optional>
#include <string>

#include "relational/table_handle.h"

namespace vekdb::relational {

struct ScoredRow {
  Row row;
  double score = 0.0;
  // Where a search was asked for stored rows: the row's values as stored, bytes that
  // value::is_flat_prop_map_with_vectors accepts, which decode to the row's values; row.values is
  // then empty. None: row.values holds them.
  std::optional<std::string> stored = std::nullopt;
};

}  // namespace vekdb::relational
