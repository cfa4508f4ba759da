// Ranking nodes by degree: the k nodes with the most adjacency keys in one direction (or both),
// optionally among the nodes of one label. Reads only.
//
// What callers rely on:
// - Degree is the number of keys: Out counts "adj_out", In "adj_in", Both the sum, so parallel
//   edges count once each and a self-loop counts twice under Both.
// - Candidates are visited by ascending id; a full ranking admits a node only when its degree is
//   strictly greater than the smallest held, evicting, of the smallest degree, the smallest id. So
//   ties go to the earlier ids: degrees 5, 5, 7, 5 for ids 1 to 4 and k = 2 rank 2 and 3.
// - The result is ascending by (degree, id): the biggest hub comes last.
// - k = 0 reads nothing. At most min(k, candidates) entries are ever held, whatever k is.
// - Without a label every key of "nodes" is a candidate, and a key that is not 8 bytes fails the
//   call with Encoding "invalid node key length" before any degree is counted. With a label the
//   candidates come from nodes_by_label (index_lookup.h); a label no node carries ranks nothing.
// Any failure ends the call; no partial ranking is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/graph_types.h"
#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::graph {

using value::Result;

struct HubEntry {
  std::uint64_t node_id = 0;
  std::uint64_t degree = 0;
  friend bool operator==(const HubEntry&, const HubEntry&) = default;
};

Result<std::vector<HubEntry>> top_hubs(const kv::KvRead& view, std::uint64_t k, Direction direction,
                                       std::optional<std::string_view> label);

}  // namespace vekdb::graph
