// A plain model of a graph query run, for the tests to hold the engine against: the pattern walked
// over a stack of whole matches, each relationship expanded hop by hop into the full list of its
// paths, every accepted match kept, then the rows built, grouped, made distinct, sorted and cut,
// one stage after the other. Records are read from the store whole, every time they are needed.
// It keeps no window, no cache and no shortcut: it is slow and simple on purpose. The anchor
// choice and the parser are the engine's own (they decide where the walk starts, not how).
#pragma once

#include <string_view>

#include "kv/kv_store.h"
#include "lang/query_result.h"
#include "value/core_error.h"

namespace vekdb::lang::testing {

value::Result<QueryResult> run_graph_query_model(const kv::KvRead& view, std::string_view text,
                                                 const QueryParams& params);

}  // namespace vekdb::lang::testing
