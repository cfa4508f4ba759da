// The graph methods and the sync batch through the built shared library, as an application calls
// them, each test run once on an in-memory and once on an on-disk database: records and their
// mappings, the neighbour family, indexes, hubs, traversal and paths, cascade delete, the batch's
// resolution and rollback, the order in which failures are reported, and (on disk) the whole graph
// still there after close and reopen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ffi/ffi_graph.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

using Ids = std::vector<std::uint64_t>;
using Texts = std::vector<std::string>;

const Bytes kNodeNotFound = ffi_error(kNotFound);

class Graph : public ::testing::TestWithParam<bool> {
 protected:
  bool on_disk() const { return GetParam(); }
  void* make() const { return on_disk() ? Engine::open(dir_.file("db")) : Engine::in_memory(); }
  // On disk: the database closed and opened again, so that the checks after it read the file.
  void reopen() {
    if (!on_disk()) return;
    ASSERT_EQ(db_.close().code, 0);
    held_.reset();
    held_.emplace(make());
  }

  lsm::testing::TempDir dir_;
  std::optional<GraphEngine> held_{std::in_place, make()};
  GraphEngine& db_ = *held_;  // the same storage after reopen
};

INSTANTIATE_TEST_SUITE_P(Stores, Graph, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(Graph, NodesAndEdgesKeepTheirRecordsThroughWritesAndReopen) {
  const std::uint64_t a =
      db_.node("Person", row({{"name", Be().str_value("ann")}, {"age", Be().int_value(30)}}));
  const std::uint64_t b = db_.node("Person", row({{"name", Be().str_value("bob")}}));
  const std::uint64_t c = db_.node("City");
  EXPECT_EQ((Ids{a, b, c}), (Ids{1, 2, 3}));
  const std::uint64_t knows = db_.edge(a, "knows", b, row({{"since", Be().int_value(2020)}}));
  EXPECT_EQ(db_.edge(a, "lives_in", c), 2u);

  EXPECT_EQ(optional_node_text(db_.get_node(a).bytes), "1 Person {age: Int(30), name: Str(ann)}");
  EXPECT_EQ(optional_node_text(db_.get_node(99).bytes), "none");
  EXPECT_EQ(optional_edge_text(db_.get_edge(knows).bytes), "1 1-knows->2 {since: Int(2020)}");
  EXPECT_EQ(optional_edge_text(db_.get_edge(99).bytes), "none");

  // A missing endpoint, either end, changes nothing: the next edge gets the id the failed ones
  // would have had.
  EXPECT_EQ(db_.create_edge(a, "knows", 99).outcome.error, kNodeNotFound);
  EXPECT_EQ(db_.create_edge(99, "knows", a).outcome.error, kNodeNotFound);
  const std::uint64_t back = db_.edge(b, "knows", a);
  EXPECT_EQ(back, 3u);

  // Unset goes first, so a name in both ends up set.
  EXPECT_TRUE(db_.update_node_properties(
                     a, row({{"age", Be().int_value(31)}, {"city", Be().str_value("x")}}),
                     text_list({"name", "city", "absent"}))
                  .ok());
  EXPECT_EQ(optional_node_text(db_.get_node(a).bytes), "1 Person {age: Int(31), city: Str(x)}");
  EXPECT_TRUE(
      db_.update_edge_properties(knows, row({{"w", float_value(2.5)}}), text_list({"since"})).ok());
  EXPECT_EQ(optional_edge_text(db_.get_edge(knows).bytes), "1 1-knows->2 {w: Float(2.5)}");
  EXPECT_EQ(db_.update_node_properties(99, kNoProps, text_list({})).outcome.error, kNodeNotFound);
  EXPECT_EQ(db_.update_edge_properties(99, kNoProps, text_list({})).outcome.error, kNodeNotFound);

  // Bulk: consecutive ids in input order; a failing edge takes the whole call back.
  Reply tags = db_.create_nodes_bulk(
      {node_input("Tag"), node_input("Tag", row({{"n", Be().int_value(1)}}))});
  ASSERT_TRUE(tags.ok()) << tags.outcome.text();
  EXPECT_EQ(ids_of(tags.bytes), (Ids{4, 5}));
  EXPECT_EQ(db_.create_edges_bulk({edge_input(4, "tagged", a), edge_input(5, "tagged", 99)})
                .outcome.error,
            kNodeNotFound);
  EXPECT_EQ(
      ids_of(db_.create_edges_bulk({edge_input(4, "tagged", a), edge_input(5, "tagged", a)}).bytes),
      (Ids{4, 5}));
  EXPECT_EQ(ids_of(db_.create_nodes_bulk({}).bytes), Ids{});

  // Deletes: a missing edge is false, a missing node no error; a node takes its edges along.
  EXPECT_EQ(db_.delete_edge(back).scalar, 1u);
  Reply again = db_.delete_edge(back);
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.scalar, 0u);
  EXPECT_EQ(optional_edge_text(db_.get_edge(back).bytes), "none");
  EXPECT_TRUE(db_.delete_node(b).ok());
  EXPECT_TRUE(db_.delete_node(b).ok());
  EXPECT_EQ(optional_node_text(db_.get_node(b).bytes), "none");
  EXPECT_EQ(optional_edge_text(db_.get_edge(knows).bytes), "none");

  const Texts around_a{"3/2/lives_in", "4/4/tagged", "5/5/tagged"};
  EXPECT_EQ(neighbors_text(db_.neighbors(a, direction(kBoth)).bytes, true), around_a);
  Bytes stats;
  ASSERT_EQ(db_.stats(&stats).code, 0);
  BeReader counts(stats);
  EXPECT_EQ(counts.u(8), 4u);  // nodes
  EXPECT_EQ(counts.u(8), 3u);  // edges

  reopen();
  EXPECT_EQ(optional_node_text(db_.get_node(a).bytes), "1 Person {age: Int(31), city: Str(x)}");
  EXPECT_EQ(optional_node_text(db_.get_node(5).bytes), "5 Tag {n: Int(1)}");
  EXPECT_EQ(optional_edge_text(db_.get_edge(2).bytes), "2 1-lives_in->3 {}");
  EXPECT_EQ(neighbors_text(db_.neighbors(a, direction(kBoth)).bytes, true), around_a);
  EXPECT_EQ(ids_of(db_.nodes_by_label("Tag").bytes), (Ids{4, 5}));
  // The counters went on from where they were.
  EXPECT_EQ(db_.node("Person"), 6u);
  EXPECT_EQ(db_.edge(a, "t", a), 6u);
}

TEST_P(Graph, TheNeighbourFamilyCountsEdgesNotNeighbours) {
  const std::uint64_t a = db_.node("N");
  const std::uint64_t b = db_.node("N");
  const std::uint64_t loop = db_.edge(a, "self", a);

  // A self-loop is one edge out and one in: twice under Both.
  for (auto [dir, expected] : {std::pair{kBoth, 2u}, {kOut, 1u}, {kIn, 1u}}) {
    Reply d = db_.degree(a, direction(dir));
    ASSERT_TRUE(d.ok()) << d.outcome.text();
    EXPECT_EQ(d.scalar, expected) << dir;
  }
  EXPECT_EQ(neighbors_text(db_.neighbors(a, direction(kBoth)).bytes, true),
            (Texts{"1/1/self", "1/1/self"}));

  // Under Both the edges out come first, whatever their types' order.
  EXPECT_EQ(db_.edge(b, "z", a), 2u);
  EXPECT_EQ(db_.edge(a, "t", b), 3u);
  EXPECT_EQ(neighbors_text(db_.neighbors(b, direction(kBoth)).bytes, true),
            (Texts{"1/2/z", "1/3/t"}));
  EXPECT_EQ(neighbors_text(db_.neighbors(a, direction(kIn), some_text("z")).bytes, true),
            Texts{"2/2/z"});
  EXPECT_EQ(neighbors_text(db_.neighbors(a, direction(kIn), some_text("t")).bytes, true), Texts{});
  EXPECT_EQ(db_.degree(a, direction(kBoth), some_text("self")).scalar, 2u);
  EXPECT_EQ(db_.degree(a, direction(kBoth)).scalar, 4u);

  // neighbors_in and neighbors_out look at one side of one type.
  EXPECT_EQ(neighbors_text(db_.neighbors_in(b, "t").bytes, false), Texts{"1/3"});
  EXPECT_EQ(neighbors_text(db_.neighbors_out(b, "t").bytes, false), Texts{});
  EXPECT_EQ(neighbors_text(db_.neighbors_out(a, "self").bytes, false),
            Texts{"1/" + std::to_string(loop)});

  // A node that does not exist has no neighbours, which is no error.
  for (const Reply& r : {db_.neighbors(999, direction(kBoth)), db_.neighbors_in(999, "z"),
                         db_.neighbors_out(999, "z")}) {
    ASSERT_TRUE(r.ok()) << r.outcome.text();
    EXPECT_EQ(read_all(r.bytes, [](BeReader& br) { return br.count(); }), 0);
  }
  Reply none = db_.degree(999, direction(kBoth));
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.scalar, 0u);
}

TEST_P(Graph, LabelsAndPropertyIndexesAnswerAlike) {
  for (auto [label, age] :
       {std::pair{"Person", 30}, {"Person", 30}, {"Person", 40}, {"City", 30}}) {
    db_.node(label, row({{"age", Be().int_value(age)}}));
  }
  EXPECT_EQ(ids_of(db_.nodes_by_label("Person").bytes), (Ids{1, 2, 3}));
  EXPECT_EQ(db_.count_nodes("Person").scalar, 3u);
  EXPECT_EQ(ids_of(db_.nodes_by_label("Nope").bytes), Ids{});
  EXPECT_EQ(db_.count_nodes("Nope").scalar, 0u);

  const Bytes thirty = Be().int_value(30);
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", thirty).bytes), (Ids{1, 2}));
  EXPECT_EQ(db_.create_node_index("Person", "age").scalar, 1u);
  Reply twice = db_.create_node_index("Person", "age");
  EXPECT_TRUE(twice.ok());
  EXPECT_EQ(twice.scalar, 0u);
  EXPECT_EQ(property_indexes_text(db_.list_node_indexes().bytes), Texts{"Person.age"});

  // The index path gives what the scan gave, and follows later writes.
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", thirty).bytes), (Ids{1, 2}));
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", float_value(30)).bytes), Ids{});
  db_.node("Person", row({{"age", Be().int_value(30)}}));
  ASSERT_TRUE(
      db_.update_node_properties(1, row({{"age", Be().int_value(41)}}), text_list({})).ok());
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", thirty).bytes), (Ids{2, 5}));
  EXPECT_TRUE(db_.rebuild_graph_indexes().ok());
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", thirty).bytes), (Ids{2, 5}));

  reopen();
  EXPECT_EQ(property_indexes_text(db_.list_node_indexes().bytes), Texts{"Person.age"});
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", thirty).bytes), (Ids{2, 5}));
  EXPECT_EQ(db_.drop_node_index("Person", "age").scalar, 1u);
  Reply dropped_again = db_.drop_node_index("Person", "age");
  EXPECT_TRUE(dropped_again.ok());
  EXPECT_EQ(dropped_again.scalar, 0u);
  EXPECT_EQ(property_indexes_text(db_.list_node_indexes().bytes), Texts{});
  EXPECT_EQ(ids_of(db_.find_nodes("Person", "age", thirty).bytes), (Ids{2, 5}));
}

TEST_P(Graph, TopHubsRankAscendingAndTheirLabelPicksOnlyCandidates) {
  // Hubs 1, 2 and 3 with 5, 3 and 1 edges out to the leaf 4, which has 9 in.
  for (int i = 0; i < 3; ++i) db_.node("Hub");
  const std::uint64_t leaf = db_.node("Leaf");
  for (auto [hub, n] : {std::pair{1u, 5}, {2u, 3}, {3u, 1}}) {
    for (int i = 0; i < n; ++i) db_.edge(hub, "e", leaf);
  }
  EXPECT_EQ(hubs_text(db_.top_hubs(0, direction(kOut)).bytes), Texts{});
  EXPECT_EQ(hubs_text(db_.top_hubs(2, direction(kOut)).bytes), (Texts{"2:3", "1:5"}));
  EXPECT_EQ(hubs_text(db_.top_hubs(2, direction(kBoth)).bytes), (Texts{"1:5", "4:9"}));
  EXPECT_EQ(hubs_text(db_.top_hubs(1, direction(kIn)).bytes), Texts{"4:9"});
  // The label keeps the leaf out of the ranking, while the edges to it still count.
  EXPECT_EQ(hubs_text(db_.top_hubs(5, direction(kBoth), some_text("Hub")).bytes),
            (Texts{"3:1", "2:3", "1:5"}));
}

// 1 -a-> 2 -a-> 3 -b-> 4 and 1 -b-> 4; node 3 is labelled Y, the others X. Edge weights: 1
// (Float), 1 (Int), 1.5 and 10.
class GraphWalks : public Graph {
 protected:
  void SetUp() override {
    for (const char* label : {"X", "X", "Y", "X"}) db_.node(label);
    db_.edge(1, "a", 2, row({{"w", float_value(1)}}));
    db_.edge(2, "a", 3, row({{"w", Be().int_value(1)}}));
    db_.edge(3, "b", 4, row({{"w", float_value(1.5)}}));
    db_.edge(1, "b", 4, row({{"w", float_value(10)}}));
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, GraphWalks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(GraphWalks, TraverseReportsTheStartFirstAndHonoursItsFilters) {
  EXPECT_EQ(hits_text(db_.traverse(1, direction(kOut), 5).bytes),
            (Texts{"1@0", "2@1 via 1 from 1", "4@1 via 4 from 1", "3@2 via 2 from 2"}));
  // The start alone: depth 0, an empty type list, or a start without edges, existing or not.
  EXPECT_EQ(hits_text(db_.traverse(1, direction(kOut), 0).bytes), Texts{"1@0"});
  EXPECT_EQ(hits_text(db_.traverse(1, direction(kOut), 5, some_texts({})).bytes), Texts{"1@0"});
  EXPECT_EQ(hits_text(db_.traverse(999, direction(kBoth), 5, no_texts(), some_text("X")).bytes),
            Texts{"999@0"});
  EXPECT_EQ(hits_text(db_.traverse(1, direction(kOut), 5, some_texts({"b"})).bytes),
            (Texts{"1@0", "4@1 via 4 from 1"}));
  // Node 3 is no X: neither reported nor walked through.
  EXPECT_EQ(hits_text(db_.traverse(1, direction(kOut), 5, no_texts(), some_text("X")).bytes),
            (Texts{"1@0", "2@1 via 1 from 1", "4@1 via 4 from 1"}));
  EXPECT_EQ(hits_text(db_.traverse(4, direction(kIn), 1).bytes),
            (Texts{"4@0", "1@1 via 4 from 4", "3@1 via 3 from 4"}));
}

TEST_P(GraphWalks, ShortestPathsCarryTheirStepsNodesAndEdges) {
  EXPECT_EQ(optional_path_text(db_.find_shortest_path(1, 4, direction(kOut)).bytes),
            "1 -4:b-> 4 | nodes [1, 4] | edges [4]");
  EXPECT_EQ(optional_path_text(db_.find_shortest_path(1, 3, direction(kOut)).bytes),
            "1 -1:a-> 2 -2:a-> 3 | nodes [1, 2, 3] | edges [1, 2]");
  EXPECT_EQ(optional_path_text(db_.find_shortest_path(3, 1, direction(kIn)).bytes),
            "3 -2:a-> 2 -1:a-> 1 | nodes [3, 2, 1] | edges [2, 1]");
  EXPECT_EQ(optional_path_text(db_.find_shortest_path(4, 1, direction(kOut)).bytes), "none");
  EXPECT_EQ(
      optional_path_text(db_.find_shortest_path(1, 4, direction(kOut), some_texts({"a"})).bytes),
      "none");
  // start = target: one step for a node that exists, whatever the edge types; none otherwise.
  for (const Bytes& types : {no_texts(), some_texts({})}) {
    EXPECT_EQ(optional_path_text(db_.find_shortest_path(2, 2, direction(kOut), types).bytes),
              "2 | nodes [2] | edges []");
    EXPECT_EQ(optional_path_text(db_.find_shortest_path(99, 99, direction(kOut), types).bytes),
              "none");
  }
  EXPECT_EQ(optional_path_text(db_.find_shortest_path(1, 4, direction(kOut), some_texts({})).bytes),
            "none");
}

TEST_P(GraphWalks, WeightedPathsWeighEdgesAndRefuseBadWeights) {
  EXPECT_EQ(optional_weighted_text(db_.find_weighted_path(1, 4, direction(kOut), "w", 1).bytes),
            "1 -1:a-> 2 -2:a-> 3 -3:b-> 4 | nodes [1, 2, 3, 4] | edges [1, 2, 3] | cost 3.5");
  // Without the property every edge costs the default.
  EXPECT_EQ(optional_weighted_text(db_.find_weighted_path(1, 4, direction(kOut), "cost", 2).bytes),
            "1 -4:b-> 4 | nodes [1, 4] | edges [4] | cost 2");
  EXPECT_EQ(optional_weighted_text(
                db_.find_weighted_path(1, 4, direction(kOut), "w", 1, some_texts({"b"})).bytes),
            "1 -4:b-> 4 | nodes [1, 4] | edges [4] | cost 10");
  EXPECT_EQ(optional_weighted_text(db_.find_weighted_path(1, 1, direction(kOut), "w", 1).bytes),
            "1 | nodes [1] | edges [] | cost 0");

  // A bad default fails before the nodes are looked at; -0.0 is no bad default.
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [weight, shown] : {std::pair{-1.0, "-1"}, {std::nan(""), "NaN"}, {inf, "inf"}}) {
    EXPECT_EQ(
        db_.find_weighted_path(998, 999, direction(kOut), "w", weight).outcome.error,
        ffi_error(kEncoding,
                  {std::string("default edge weight must be finite and >= 0, got ") + shown}));
  }
  Reply negative_zero = db_.find_weighted_path(998, 999, direction(kOut), "w", -0.0);
  ASSERT_TRUE(negative_zero.ok()) << negative_zero.outcome.text();
  EXPECT_EQ(optional_weighted_text(negative_zero.bytes), "none");

  ASSERT_TRUE(db_.update_edge_properties(2, row({{"w", float_value(-5)}}), text_list({})).ok());
  EXPECT_EQ(db_.find_weighted_path(1, 4, direction(kOut), "w", 1).outcome.error,
            ffi_error(kEncoding, {"edge 2 has invalid weight -5 (must be finite and >= 0)"}));
}

TEST_P(Graph, CascadeDeleteTakesTheContainedNodesAndEveryEdgeOfThem) {
  for (int i = 0; i < 6; ++i) db_.node("N");
  db_.edge(1, "contains", 2);
  db_.edge(1, "contains", 3);
  db_.edge(2, "contains", 4);
  db_.edge(4, "other", 5);  // 5 is not contained, and stays
  db_.edge(6, "x", 2);      // an edge into the set goes with it

  Reply deleted = db_.cascade_delete(1, "contains");
  ASSERT_TRUE(deleted.ok()) << deleted.outcome.text();
  EXPECT_EQ(ids_of(deleted.bytes), (Ids{1, 2, 3, 4}));
  for (std::uint64_t id = 1; id <= 6; ++id) {
    EXPECT_EQ(optional_node_text(db_.get_node(id).bytes) == "none", id <= 4) << id;
  }
  EXPECT_EQ(db_.degree(5, direction(kBoth)).scalar, 0u);
  EXPECT_EQ(db_.degree(6, direction(kBoth)).scalar, 0u);

  EXPECT_EQ(ids_of(db_.cascade_delete(5, "contains").bytes), Ids{5});
  EXPECT_EQ(db_.cascade_delete(5, "contains").outcome.error, kNodeNotFound);
}

TEST_P(Graph, SyncBatchResolvesLinkedEdgesAndIsOneTransaction) {
  ASSERT_EQ(db_.create_table(
                   table_schema("docs", {Column("id", kStr).not_null(), Column("n", kInt)}, "id"))
                .scalar,
            1u);
  const std::uint64_t p = db_.node("P");  // 1

  SyncResult empty = sync_result(db_.sync_batch(sync_batch({})).bytes);
  EXPECT_TRUE(empty.node_ids.empty() && empty.edge_ids.empty() && empty.row_pks.empty());

  const auto doc = [](const char* id, int n) {
    return row({{"id", Be().str_value(id)}, {"n", Be().int_value(n)}});
  };
  const Bytes batch = sync_batch({node_input("A"), node_input("B")}, {edge_input(p, "plain", p)},
                                 {table_rows("docs", {doc("d1", 1), doc("d2", 2)})},
                                 {linked_edge(new_node(0), "link", new_node(1))});
  Reply first = db_.sync_batch(batch);
  ASSERT_TRUE(first.ok()) << first.outcome.text();
  SyncResult r1 = sync_result(first.bytes);
  EXPECT_EQ(r1.node_ids, (Ids{2, 3}));
  EXPECT_EQ(r1.edge_ids, (Ids{1, 2}));  // the plain edge first
  EXPECT_EQ(r1.row_pks, (std::vector<Texts>{{"Str(d1)", "Str(d2)"}}));
  EXPECT_EQ(optional_edge_text(db_.get_edge(1).bytes), "1 1-plain->1 {}");
  EXPECT_EQ(optional_edge_text(db_.get_edge(2).bytes), "2 2-link->3 {}");

  // Again: the same rows, upserted, and new nodes and edges.
  SyncResult r2 = sync_result(db_.sync_batch(batch).bytes);
  EXPECT_EQ(r2.node_ids, (Ids{4, 5}));
  EXPECT_EQ(r2.edge_ids, (Ids{3, 4}));
  EXPECT_EQ(r2.row_pks, r1.row_pks);
  EXPECT_EQ(db_.count("docs", Query()).scalar, 2u);

  // Failures at each step leave nothing of the batch: no node, edge, row or id.
  struct Case {
    const char* what;
    Bytes batch;
    Bytes error;
  };
  const Case failures[] = {
      {"new index past the nodes",
       sync_batch({node_input("A"), node_input("B")}, {}, {},
                  {linked_edge(new_node(2), "x", new_node(0))}),
       ffi_error(kEncoding, {"linked edge refers to new node 2, but the batch creates 2"})},
      {"both ends bad: from is named",
       sync_batch({node_input("A")}, {}, {},
                  {linked_edge(existing(p), "x", new_node(0)),
                   linked_edge(new_node(7), "x", new_node(9))}),
       ffi_error(kEncoding, {"linked edge refers to new node 7, but the batch creates 1"})},
      {"existing node missing",
       sync_batch({node_input("A")}, {}, {}, {linked_edge(existing(999999), "x", new_node(0))}),
       kNodeNotFound},
      {"missing table without rows",
       sync_batch({node_input("A")}, {edge_input(p, "e", p)}, {table_rows("nope", {})}),
       ffi_error(kTableNotFound, {"nope"})},
      {"a row breaking its table",
       sync_batch({node_input("A")}, {}, {table_rows("docs", {doc("d9", 9), row({})})}),
       ffi_error(kEncoding, {"missing primary key column 'id'"})},
  };
  for (const Case& c : failures) {
    EXPECT_EQ(db_.sync_batch(c.batch).outcome.error, c.error) << c.what;
  }
  EXPECT_EQ(ids_of(db_.nodes_by_label("A").bytes), (Ids{2, 4}));
  EXPECT_EQ(db_.count("docs", Query()).scalar, 2u);

  // One key list per entry, in entry order, also for one table twice.
  SyncResult r3 =
      sync_result(db_.sync_batch(sync_batch({}, {},
                                            {table_rows("docs", {doc("d3", 3)}),
                                             table_rows("docs", {doc("d1", 10), doc("d4", 4)}),
                                             table_rows("docs", {})}))
                      .bytes);
  EXPECT_EQ(r3.row_pks, (std::vector<Texts>{{"Str(d3)"}, {"Str(d1)", "Str(d4)"}, {}}));

  reopen();
  EXPECT_EQ(db_.node("Z"), 6u);
  EXPECT_EQ(db_.edge(p, "z", p), 5u);
  EXPECT_EQ(optional_edge_text(db_.get_edge(4).bytes), "4 4-link->5 {}");
  EXPECT_EQ(rows_text(db_.select("docs", Query()).bytes),
            (Texts{"Str(d1) {n: Int(10)}", "Str(d2) {n: Int(2)}", "Str(d3) {n: Int(3)}",
                   "Str(d4) {n: Int(4)}"}));
}

// A closed engine answers every graph method with DatabaseClosed, but an argument that cannot be
// lifted is reported first.
TEST_P(Graph, AClosedEngineRefusesEveryMethodAfterLifting) {
  ASSERT_EQ(db_.close().code, 0);
  const Bytes out = direction(kOut);
  const Reply replies[] = {
      db_.create_node("N"),
      db_.create_edge(1, "t", 1),
      db_.create_nodes_bulk({node_input("N")}),
      db_.create_edges_bulk({}),
      db_.update_node_properties(1, kNoProps, text_list({})),
      db_.update_edge_properties(1, kNoProps, text_list({})),
      db_.delete_node(1),
      db_.delete_edge(1),
      db_.cascade_delete(1, "c"),
      db_.create_node_index("N", "p"),
      db_.drop_node_index("N", "p"),
      db_.rebuild_graph_indexes(),
      db_.sync_batch(sync_batch({})),
      db_.get_node(1),
      db_.get_edge(1),
      db_.find_nodes("N", "p", Be().int_value(1)),
      db_.nodes_by_label("N"),
      db_.count_nodes("N"),
      db_.list_node_indexes(),
      db_.neighbors(1, out),
      db_.neighbors_in(1, "t"),
      db_.neighbors_out(1, "t"),
      db_.degree(1, out),
      db_.top_hubs(1, out),
      db_.traverse(1, out, 1),
      db_.find_shortest_path(1, 2, out),
      db_.find_weighted_path(1, 2, out, "w", -1),
  };
  for (const Reply& r : replies) {
    EXPECT_EQ(r.outcome.code, 1);
    EXPECT_EQ(r.outcome.error, kDatabaseClosed) << r.outcome.text();
  }

  const Bytes bad = direction(-1);
  const std::string bad_direction =
      "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: -1";
  for (const Reply& r :
       {db_.neighbors(1, bad), db_.degree(1, bad), db_.top_hubs(1, bad), db_.traverse(1, bad, 1),
        db_.find_shortest_path(1, 2, bad), db_.find_weighted_path(1, 2, bad, "w", 1)}) {
    EXPECT_EQ(r.outcome.code, 2);
    EXPECT_EQ(r.outcome.text(), bad_direction);
  }
  const Bytes bad_ref = sync_batch({}, {}, {}, {Be().i32(3).u64(1).str("x").raw(new_node(0))});
  Reply batch = db_.sync_batch(bad_ref);
  EXPECT_EQ(batch.outcome.code, 2);
  EXPECT_EQ(batch.outcome.text(),
            "Failed to convert arg 'batch':\nInvalid FfiNodeRef enum value: 3");
}

}  // namespace
}  // namespace vekdb::ffi::testing
