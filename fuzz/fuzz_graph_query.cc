// Fuzzes the graph query language: every input is parsed, and one whose pattern is short is run
// with a fixed set of parameters against a small in-memory graph (a cycle, a self-loop, parallel
// edges and a property index), on a snapshot and on a write transaction. Any input must end in a
// result or a clean InvalidQuery, never in a crash, an internal failure or a stack overflow, and
// both views must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "graph/graph_write.h"
#include "graph/index_admin.h"
#include "kv/mem_store.h"
#include "lang/graph/graph_execute.h"
#include "lang/graph/graph_parser.h"
#include "value/value_debug.h"

using namespace vekdb;

namespace {

// Patterns this long already reach every way the graph's few edges can be combined; longer ones
// only cost time.
constexpr std::size_t kMaxRunNodes = 6;

std::shared_ptr<kv::MemStore> make_store() {
  using value::PropMap;
  using value::PropValue;
  auto store = kv::new_mem_store();
  auto txn = store->kv_begin_write();
  if (!txn) std::abort();
  kv::KvWrite& w = **txn;
  PropMap a;
  a.insert("name", PropValue::str("a"));
  a.insert("age", PropValue::integer(30));
  a.insert("tags", PropValue::list({PropValue::str("x"), PropValue::floating(1.5)}));
  PropMap b;
  b.insert("name", PropValue::str("b"));
  b.insert("age", PropValue::floating(30.0));
  PropMap w1;
  w1.insert("w", PropValue::integer(1));
  const bool ok =
      graph::create_node(w, "Person", a) && graph::create_node(w, "Person", b) &&
      graph::create_node(w, "City", {}) && graph::create_edge(w, 1, "KNOWS", 2, w1) &&
      graph::create_edge(w, 2, "KNOWS", 1, {}) && graph::create_edge(w, 1, "KNOWS", 2, {}) &&
      graph::create_edge(w, 3, "SELF", 3, {}) && graph::create_edge(w, 2, "LIVES_IN", 3, {}) &&
      graph::create_node_index(w, "Person", "name");
  if (!ok || !w.kv_commit()) std::abort();
  return store;
}

lang::QueryParams params() {
  lang::QueryParams p;
  p.positional = {value::PropValue::integer(1), value::PropValue::str("a"),
                  value::PropValue::null(), value::PropValue::floating(2.0)};
  p.named.insert("name", value::PropValue::str("b"));
  p.named.insert("n", value::PropValue::integer(2));
  return p;
}

// The rows as text, where two NaNs agree.
std::string rows_text(const lang::QueryResult& r) {
  std::string out;
  for (const auto& row : r.rows) {
    for (const value::PropValue& v : row) out += value::debug_prop_value(v) + ";";
    out += "\n";
  }
  return out;
}

bool clean(const value::Result<lang::QueryResult>& r) {
  return r.has_value() || r.error().kind == value::CoreError::Kind::InvalidQuery;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<kv::MemStore> store = make_store();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = lang::graph::parse_graph_query(text);
  if (!parsed) {
    if (parsed.error().kind != value::CoreError::Kind::InvalidQuery) __builtin_trap();
    return 0;
  }
  if (parsed->nodes.size() > kMaxRunNodes) return 0;
  auto snapshot = store->kv_begin_read();
  auto txn = store->kv_begin_write();
  if (!snapshot || !txn) std::abort();
  auto read = lang::graph::run_graph_query(**snapshot, text, params());
  auto in_txn = lang::graph::run_graph_query(**txn, text, params());
  if (!clean(read) || !clean(in_txn) || read.has_value() != in_txn.has_value()) __builtin_trap();
  if (read && (rows_text(*read) != rows_text(*in_txn) || read->columns != in_txn->columns)) {
    __builtin_trap();
  }
  return 0;
}
