// The fixture of the graph query tests: a store of the parameter's kind (in memory, on disk), small
// graph builders, and query results as one compact line, in which a node value prints as n<id>
// and an edge value as e<id>:
//   "b.name, r | Str(\"b\"), [e1] | Str(\"a\"), [e1, e2]"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/graph_write.h"
#include "graph/index_admin.h"
#include "lang/graph/graph_execute.h"
#include "lsm/store_fixture.h"
#include "value/text_format.h"
#include "value/value_debug.h"
#include "value/value_test_util.h"

namespace vekdb::lang::testing {

using namespace vekdb::value::testing;
using value::PropMap;
using value::PropValue;

// A value of a result, with node and edge values shortened to their ids.
inline std::string show(const PropValue& v) {
  if (v.kind() == value::ValueKind::Map) {
    const PropMap& m = v.as_map();
    const PropValue* id = m.find("id");
    if (id != nullptr && m.contains("properties")) {
      return value::fmt(m.contains("type") ? "e{}" : "n{}", id->as_int());
    }
  }
  if (v.kind() == value::ValueKind::List) {
    std::string out;
    for (const PropValue& item : v.as_list()) out += (out.empty() ? "" : ", ") + show(item);
    return "[" + out + "]";
  }
  return value::debug_prop_value(v);
}

inline std::string show(const QueryResult& result) {
  std::string out;
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    out += (i ? ", " : "") + result.columns[i];
  }
  for (const auto& row : result.rows) {
    out += " |";
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : " ") + show(row[i]);
  }
  return out;
}

inline std::string show(const value::Result<QueryResult>& result) {
  if (!result) return "error: " + result.error().message;
  return show(*result);
}

class GraphQueryTest : public lsm::testing::StoreFixture {
 protected:
  std::uint64_t node(std::string_view label, PropMap props = {}) {
    return write([&](kv::KvWrite& w) { return vekdb::graph::create_node(w, label, props); })
        .value();
  }
  std::uint64_t edge(std::uint64_t from, std::string_view type, std::uint64_t to,
                     PropMap props = {}) {
    return write(
               [&](kv::KvWrite& w) { return vekdb::graph::create_edge(w, from, type, to, props); })
        .value();
  }
  void index(std::string_view label, std::string_view property) {
    write([&](kv::KvWrite& w) {
      return vekdb::graph::create_node_index(w, label, property);
    }).value();
  }

  value::Result<QueryResult> run(std::string_view text, QueryParams params = {}) {
    auto snap = snapshot();
    return graph::run_graph_query(*snap, text, std::move(params));
  }
  // The result as one line, or "error: " and the message.
  std::string query(std::string_view text, QueryParams params = {}) {
    return show(run(text, std::move(params)));
  }
};

}  // namespace vekdb::lang::testing
