// Adding one row's vector to a vector index as a new graph node.
//
// Runs inside the caller's write transaction on the caller's handle. It changes the handle's
// metadata in memory only (next_id, count, dim, entry, max_level); the caller stores it with
// store_ann_meta after its last successful call and stores nothing after a failure (the records
// already put then go with the dropped transaction).
#pragma once

#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/ann_index.h"

namespace vekdb::relational {

// Inserts `vector` for the row whose sortable primary-key bytes are `pk_bytes`:
// - an empty vector is ignored;
// - the first vector of an empty index (count 0) sets dim; any other length than dim fails with
//   InvalidQuery "vector index '{}' holds {}-dimensional vectors; this row has {}";
// - under Cosine a vector that cannot be normalised is not indexed (dim keeps the value just set);
// - otherwise the node takes the next id and the level of its key, is linked on every level from
//   min(its level, max_level) down to 0 with at most m neighbours chosen by the diversity rule
//   from the level's nearest candidates (copies of the vector newest first; every other run of
//   candidates at exactly the same distance starting at a place set by the new id), and each
//   chosen neighbour links back to it (pruned past its cap). A node above
//   max_level becomes the entry point; the first node is the entry point and gets no lists.
// An entry point without a node fails with Corruption "vector index '{}' lost its entry point".
Result<void> hnsw_insert_vector(AnnIndex& index, kv::KvWrite& view, std::string_view pk_bytes,
                                std::vector<float> vector);

}  // namespace vekdb::relational
