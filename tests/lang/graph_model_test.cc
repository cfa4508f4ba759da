// Whole queries against the plain model of graph_query_model.h, on seeded random graphs and
// queries: the engine's streaming walk, its expansion one path at a time, its record reads and its
// projection (groups, DISTINCT, the ORDER BY window, SKIP and LIMIT) must give the model's rows in
// the model's order, or the model's error. The graphs are small and dense (self-loops, parallel
// edges, both directions), their values mix every kind that sorts or compares unusually, and the
// queries mix every clause, so that ties, Nulls, errors met after the LIMIT and empty results all
// come up many times over. Some edges are deleted again, leaving tombstones in the on-disk store.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graph_query_fixture.h"
#include "graph_query_model.h"

namespace vekdb::lang::testing {
namespace {

class GraphModel : public GraphQueryTest {
 protected:
  std::mt19937_64 rnd_;

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rnd_() % n); }
  bool chance(int percent) { return static_cast<int>(rnd_() % 100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  PropValue random_value() {
    switch (pick(10)) {
      case 0:
        return I(1);
      case 1:
        return F(1.0);
      case 2:
        return I(2);
      case 3:
        return S("a");
      case 4:
        return S("b");
      case 5:
        return PropValue::null();
      case 6:
        return L({I(1), S("a")});
      case 7:
        return I(std::int64_t{1} << 60);
      case 8:
        return F(std::ldexp(1.0, 60));
      default:
        return F(2.5);
    }
  }

  // Up to 7 nodes labelled A or B with properties x (any kind) and y (a small Int), up to 14
  // edges of type R or S between any two of them, and at times an index on (A, x). One graph in
  // ten has 40 to 99 nodes, enough for a label's candidates to be read by a walk of the nodes.
  void random_graph() {
    const std::size_t nodes = chance(10) ? 40 + pick(60) : pick(8);
    for (std::size_t i = 0; i < nodes; ++i) {
      PropMap props;
      if (chance(80)) props.insert("x", random_value());
      if (chance(70)) props.insert("y", I(static_cast<std::int64_t>(pick(5)) - 1));
      node(chance(60) ? "A" : "B", std::move(props));
    }
    const std::size_t edges = nodes == 0 ? 0 : pick(15);
    std::vector<std::uint64_t> edge_ids;
    for (std::size_t i = 0; i < edges; ++i) {
      PropMap props;
      if (chance(50)) props.insert("w", chance(70) ? I(1) : F(1.0));
      edge_ids.push_back(
          edge(pick(nodes) + 1, chance(60) ? "R" : "S", pick(nodes) + 1, std::move(props)));
    }
    for (std::uint64_t id : edge_ids) {
      if (chance(10)) {
        write([&](kv::KvWrite& w) { return vekdb::graph::delete_edge(w, id); }).value();
      }
    }
    if (chance(30)) index("A", "x");
  }

  struct Variables {
    std::vector<std::string> nodes;
    std::vector<std::string> single_rels;  // bound to one edge
    std::vector<std::string> path_rels;    // bound to a list of edges
  };

  std::string pattern(Variables& vars) {
    const std::size_t positions = 1 + pick(3);
    const std::vector<std::string> node_names = {"a", "b", "c"};
    std::string text;
    for (std::size_t p = 0; p < positions; ++p) {
      if (p > 0) {
        std::string rel;
        if (chance(50)) {
          rel += p == 1 ? "r" : "s";
        }
        if (chance(60)) rel += chance(60) ? ":R" : ":R|S";
        bool hops = false;
        if (chance(50)) {
          hops = true;
          rel += one_of<std::string>({"*0..2", "*1..3", "*2", "*0", "*..2"});
        }
        if (chance(15)) rel += " {w: 1}";
        if (!rel.empty() && (rel[0] == 'r' || rel[0] == 's')) {
          (hops ? vars.path_rels : vars.single_rels).push_back(rel.substr(0, 1));
        }
        const std::size_t direction = pick(3);
        text += direction == 1 ? "<-" : "-";
        if (!rel.empty()) text += "[" + rel + "]";
        text += direction == 0 ? "->" : "-";
      }
      std::string node;
      if (chance(85)) {
        // The last of three positions at times repeats a, closing a cycle.
        node = p == 2 && chance(30) ? "a" : node_names[p];
        vars.nodes.push_back(node);
      }
      if (chance(40)) node += chance(60) ? ":A" : ":B";
      if (chance(15)) node += chance(50) ? " {x: 1}" : " {x: 'a'}";
      text += "(" + node + ")";
    }
    return text;
  }

  // An operand over the pattern's variables (or a literal), of a kind its variable accepts.
  std::string operand(const Variables& vars) {
    std::vector<std::string> choices = {"1", "'a'", "null", "2.5"};
    for (const std::string& v : vars.nodes) {
      for (const char* form : {"{}.x", "{}.x", "{}.y", "id({})", "label({})", "{}"}) {
        choices.push_back(value::fmt(form, v));
      }
    }
    for (const std::string& r : vars.single_rels) {
      for (const char* form : {"{}.w", "type({})", "id({})", "{}"}) {
        choices.push_back(value::fmt(form, r));
      }
    }
    for (const std::string& r : vars.path_rels) choices.push_back(r);
    return one_of(choices);
  }

  std::string predicate(const Variables& vars) {
    const std::string o = operand(vars);
    switch (pick(12)) {
      case 0:
        return o + " > 1";
      case 1:
        return o + " = " + operand(vars);
      case 2:
        return o + " <> 'a'";
      case 3:
        return o + " IS NULL";
      case 4:
        return o + " IN [1, 'a', 2.5]";
      case 5:
        return o + " IN " + operand(vars);  // fails when the right side is not a List
      case 6:
        return vars.nodes.empty() ? "1 = 1"
                                  : value::fmt("id({}) = {}", one_of(vars.nodes), pick(5));
      case 7:
        return vars.nodes.empty() ? "1 = 1" : one_of(vars.nodes) + ":A";
      case 8:
        return o + " CONTAINS 'a'";
      case 9:
        return o + " STARTS WITH 'a'";
      case 10:
        return o + " < $p";
      default:
        return o + " <= $missing";  // unbound: fails once a match reaches it
    }
  }

  std::string condition(const Variables& vars, int depth = 0) {
    if (depth < 2 && chance(35)) {
      return "(" + condition(vars, depth + 1) + (chance(50) ? " AND " : " OR ") +
             condition(vars, depth + 1) + ")";
    }
    if (depth < 2 && chance(10)) return "NOT " + condition(vars, depth + 1);
    return predicate(vars);
  }

  std::string random_query() {
    Variables vars;
    std::string text = "MATCH " + pattern(vars);
    if (chance(50)) text += " WHERE " + condition(vars);
    text += " RETURN ";
    if (chance(25)) text += "DISTINCT ";
    const bool star = !vars.nodes.empty() && chance(10);
    const bool aggregate = !star && chance(40);
    std::vector<std::string> columns;
    std::vector<std::string> items;
    if (star) {
      items.push_back("*");
    } else {
      const std::size_t plain = aggregate ? pick(3) : 1 + pick(3);
      for (std::size_t i = 0; i < plain; ++i) items.push_back(operand(vars));
      if (aggregate) {
        const std::vector<std::string> funcs = {"count", "sum", "avg", "min", "max", "collect"};
        for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) {
          items.push_back(chance(25) ? "count(*)" : one_of(funcs) + "(" + operand(vars) + ")");
        }
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        columns.push_back("c" + std::to_string(i));
        items[i] += " AS " + columns.back();
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    if (chance(50)) {
      std::vector<std::string> keys;
      for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) {
        std::string key = aggregate || (!columns.empty() && chance(50))
                              ? (columns.empty() ? "" : one_of(columns))
                              : operand(vars);
        if (key.empty()) continue;
        if (chance(40)) key += " DESC";
        keys.push_back(key);
      }
      for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : " ORDER BY ") + keys[i];
    }
    if (chance(25)) text += " SKIP " + std::to_string(pick(4));
    if (chance(50)) text += " LIMIT " + std::to_string(pick(6));
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, GraphModel, ::testing::ValuesIn(lsm::testing::store_factories()),
                         lsm::testing::factory_name);

TEST_P(GraphModel, RandomQueriesAnswerAsTheModel) {
  constexpr int kGraphs = 60;
  constexpr int kQueriesPerGraph = 30;
  QueryParams params;
  params.named.insert("p", I(2));
  for (int seed = 0; seed < kGraphs; ++seed) {
    SCOPED_TRACE("graph seed " + std::to_string(seed));
    store_ = GetParam().make();
    rnd_.seed(static_cast<std::uint64_t>(seed));
    random_graph();
    auto snap = snapshot();
    for (int q = 0; q < kQueriesPerGraph; ++q) {
      const std::string text = random_query();
      const std::string expected = show(run_graph_query_model(*snap, text, params));
      const std::string actual = show(graph::run_graph_query(*snap, text, params));
      ASSERT_EQ(actual, expected) << text;
    }
  }
}

}  // namespace
}  // namespace vekdb::lang::testing
