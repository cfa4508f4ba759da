// One hit of a search: the row as read from its table and the score it was ranked by (the BM25
// sum for a text search; the similarity, product or distance for a vector search).
#pragma once

#include "relational/table_handle.h"

namespace vekdb::relational {

struct ScoredRow {
  Row row;
  double score = 0.0;
};

}  // namespace vekdb::relational
