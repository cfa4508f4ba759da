/*
 * Writes a sync batch into the caller's write transaction and stops at the first failure. Nodes
 * are created first, then edges whose new-node endpoints are looked up among the ids just created,
 * then each table's rows are upserted.
 */
#include "engine/sync_batch.h"

#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/conversions.h"
#include "engine/graph_conversions.h"
#include "engine/graph_ops.h"
#include "engine/relational_ops.h"
#include "graph/bulk_write.h"
#include "value/text_format.h"

namespace vekdb::engine {

namespace {

using value::CoreError;
using value::fail;
using value::Result;

constexpr std::string_view kNewNodeOutOfRange =
    "linked edge refers to new node {}, but the batch creates {}";

// Maps an endpoint to a node id. An Existing ref passes its id through unchecked. A New index
// picks from this batch's created ids: with three nodes, index 2 gives node_ids[2] and index 3
// fails.
Result<std::uint64_t> resolve(const FfiNodeRef& ref, const std::vector<std::uint64_t>& node_ids) {
  if (const auto* existing = std::get_if<FfiNodeRef::Existing>(&ref.target)) return existing->id;
  const std::uint32_t index = std::get<FfiNodeRef::New>(ref.target).index;
  if (index >= node_ids.size()) {
    return fail(CoreError::encoding(value::fmt(kNewNodeOutOfRange, index, node_ids.size())));
  }
  return node_ids[index];
}

}  // namespace

Result<FfiSyncResult> apply_sync_batch(kv::KvWrite& txn, FfiSyncBatch batch) {
  FfiSyncResult result;
  auto node_ids = create_nodes_bulk_in_txn(txn, std::move(batch.nodes));
  if (!node_ids) return fail(std::move(node_ids.error()));
  result.node_ids = std::move(*node_ids);

  std::vector<graph::EdgeInput> edges = edge_inputs_from_ffi(std::move(batch.edges));
  // Linked edges go after the plain ones, so edge_ids lists the plain edges' ids first.
  edges.reserve(edges.size() + batch.linked_edges.size());
  // Every endpoint resolves before any edge is written; a bad index fails the batch with its nodes
  // still pending in txn.
  for (FfiLinkedEdgeInput& linked : batch.linked_edges) {
    auto from = resolve(linked.from, result.node_ids);
    if (!from) return fail(std::move(from.error()));
    auto to = resolve(linked.to, result.node_ids);
    if (!to) return fail(std::move(to.error()));
    edges.push_back(graph::EdgeInput{*from, std::move(linked.edge_type), *to,
                                     props_from_ffi(std::move(linked.properties))});
  }
  auto edge_ids = graph::create_edges_bulk(txn, std::move(edges));
  if (!edge_ids) return fail(std::move(edge_ids.error()));
  result.edge_ids = std::move(*edge_ids);

  result.row_pks.reserve(batch.rows.size());
  for (FfiTableRows& entry : batch.rows) {
    // Upserting means reapplying a batch rewrites the same rows rather than failing on their keys.
    auto keys = insert_rows_in_txn(txn, entry.table, std::move(entry.rows), /*upsert=*/true);
    if (!keys) return fail(std::move(keys.error()));
    result.row_pks.push_back(prop_values_to_ffi(std::move(*keys)));
  }
  return result;
}

}  // namespace vekdb::engine
