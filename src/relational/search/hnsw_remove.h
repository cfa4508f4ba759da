// Taking one row's node out of a vector index.
//
// Runs inside the caller's write transaction on the caller's handle and changes the handle's
// count, entry and max_level in memory; the caller stores the metadata afterwards (and nothing
// after a failure).
#pragma once

#include <string_view>

#include "kv/kv_store.h"
#include "relational/search/ann_index.h"

namespace vekdb::relational {

// Removes the node of the row whose sortable primary-key bytes are `pk_bytes`:
// - a key without a node id (never indexed) changes nothing; an id that is not 8 bytes fails with
//   Corruption "malformed vector index id" before anything is written;
// - the id's map entry, node record and own lists go, and the id reads as absent through the
//   handle from now on; an id whose record is already gone ends the removal there;
// - each neighbour the node listed that lists it back loses it and gains the node's other
//   neighbours of that level (never itself, never twice), then is pruned back to its cap;
// - a removed entry point is replaced by the highest-level node its lists name (first of equal
//   levels, higher lists first), or else by a scan for the highest-level node of all (smallest
//   id among equals), or else the graph is empty.
Result<void> hnsw_remove_vector(AnnIndex& index, kv::KvWrite& view, std::string_view pk_bytes);

}  // namespace vekdb::relational
