// The approximate nearest-neighbour question against a vector index.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/ann_index.h"

namespace vekdb::relational {

// The sortable primary-key bytes of up to `ef` nodes near `query`, nearest first by graph distance
// (equal distances: the smaller node id first), no key twice. A greedy descent with width 1 from
// the entry point down to level 1, then a search of width ef on level 0. The query is taken as
// given: the caller has normalised it under Cosine and checked its length. An empty index gives
// the empty list; an entry point without a node fails with Corruption
// "vector index '{}' lost its entry point". Only the handle's node cache changes, so repeated
// searches through one handle read no node twice.
Result<std::vector<std::string>> hnsw_search(AnnIndex& index, const kv::KvRead& view,
                                             std::span<const float> query, std::uint64_t ef);

}  // namespace vekdb::relational
