// The graph sync batch: a batch of nodes, edges and table rows written in the caller's write
// transaction, so that the engine commits it as one (and an explicit transaction's worker can run
// it inside the transaction it keeps open).
//
// apply_sync_batch, in this order, the first failure ending it:
//   1. the nodes, in one bulk creation: node_ids[i] is the id of nodes[i];
//   2. the edge list: the plain edges in their order, then each linked edge with its endpoints
//      resolved, `from` before `to` (Existing: the id itself, checked only when the edge is made;
//      New: the id at that position of node_ids, or Encoding "linked edge refers to new node {},
//      but the batch creates {}" for an index past them). Every linked edge is resolved before any
//      edge is created;
//   3. the edges, in one bulk creation (NotFound for an endpoint that is no stored node):
//      edge_ids holds the plain edges' ids, then the linked edges';
//   4. each rows entry upserted in order (insert_rows_in_txn with upsert): row_pks[i] holds the
//      keys of rows[i]'s rows in row order; an entry without rows still opens its table, so a
//      missing table fails the batch.
// Writes stay pending on failure; the caller drops the transaction. Re-applying a batch upserts
// the same rows again but creates its nodes and edges anew.
#pragma once

#include "engine/records.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::engine {

value::Result<FfiSyncResult> apply_sync_batch(kv::KvWrite& txn, FfiSyncBatch batch);

}  // namespace vekdb::engine
