// The label and property indexes: registry, upkeep on node writes, lookups and administration, on
// both store kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph_index_keys.h"
#include "graph/graph_keys.h"
#include "graph/graph_read.h"
#include "graph/graph_records.h"
#include "graph/graph_write.h"
#include "graph/id_counter.h"
#include "graph/index_admin.h"
#include "graph/index_lookup.h"
#include "graph/index_registry.h"
#include "graph/index_upkeep.h"
#include "graph_test_support.h"
#include "value/value_compare.h"
#include "value/value_debug.h"

namespace vekdb::graph::testing {
namespace {

using Ids = std::vector<std::uint64_t>;

// The smallest Int, used below to check that Int keys at the very bottom of the range are looked
// up correctly.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();

// The Int whose value bytes are the 8 given bytes.
std::int64_t int_with_bytes(std::string_view bytes) {
  // load_be64 reads the 8 bytes as a big-endian unsigned number; flipping bit 63 then gives the
  // signed Int whose stored bytes, with that bit flipped back, are exactly these bytes.
  return static_cast<std::int64_t>(load_be64(bytes.data()) ^ (std::uint64_t{1} << 63));
}

// Builds the property index key for one value and node; both value() calls abort the test if the
// name is rejected or the value has no key, so callers pass only indexable values.
std::string prop_key(std::string_view label, std::string_view property, const PropValue& v,
                     std::uint64_t id) {
  return property_index_key(label, property, &v, id).value().value();
}

// Each helper commits its own one-step transaction or takes a fresh snapshot, so every call sees
// the writes of the calls before it.
class GraphIndexTest : public GraphTest {
 protected:
  Result<bool> create_index(std::string_view label, std::string_view property) {
    return write([&](kv::KvWrite& w) { return create_node_index(w, label, property); });
  }
  Result<bool> drop_index(std::string_view label, std::string_view property) {
    return write([&](kv::KvWrite& w) { return drop_node_index(w, label, property); });
  }
  // put and erase end in value(), so a failed key-value write stops the test at that point rather
  // than leaving the store half set up.
  void put(std::string_view keyspace, std::string key, std::string value = "") {
    write([&](kv::KvWrite& w) { return w.kv_put(keyspace, key, value); }).value();
  }
  void erase(std::string_view keyspace, std::string key) {
    write([&](kv::KvWrite& w) { return w.kv_delete(keyspace, key); }).value();
  }
  Ids by_label(std::string_view label) { return nodes_by_label(*snapshot(), label).value(); }
  Ids find(std::string_view label, std::string_view property, const PropValue& v) {
    return find_nodes_by_property(*snapshot(), label, property, v).value();
  }
};

// The counted write sees only the marker step, so the ops list holds exactly what
// init_label_index_marker wrote in its own transaction.
TEST_P(GraphIndexTest, LabelIndexMarker) {
  auto marker_writes = [&] {
    auto txn = begin();
    CountingWrite w(*txn);
    init_label_index_marker(w).value();
    const auto ops = w.ops;
    txn->kv_commit().value();
    return ops;
  };
  EXPECT_EQ(marker_writes(), std::vector{put_op(kMetaKeyspace, std::string(kLabelIndexMarkerKey))});
  // The marker is already committed, so a second call writes nothing.
  EXPECT_TRUE(marker_writes().empty());

  // A store that reserved node ids before the marker existed keeps writing label keys, but its
  // lookups scan the nodes and no marker is set for it.
  const std::uint64_t a = node("P");
  // Removing the marker after node a took an id makes the store look like one whose ids were
  // reserved before the marker, so the next init must not set it again.
  erase(kMetaKeyspace, std::string(kLabelIndexMarkerKey));
  const std::uint64_t b = node("P");
  EXPECT_TRUE(marker_writes().empty());
  EXPECT_FALSE(label_index_complete(*snapshot()).value());
  EXPECT_EQ(keys(kNodeLabelsKeyspace),
            (std::vector{label_index_key("P", a).value(), label_index_key("P", b).value()}));
}

// Five registrations across four labels, chosen so that the expected listing order differs from
// both creation order and plain alphabetical order.
TEST_P(GraphIndexTest, RegistryListing) {
  for (auto [label, property] :
       {std::pair{"aaa", "p"}, std::pair{"zz", "p"}, std::pair{"Person", "name"},
        std::pair{"Person", "id"}, std::pair{"Person2", "x"}}) {
    EXPECT_TRUE(create_index(label, property).value());
  }
  // The listing orders by label length first: "zz" (2 bytes) comes before "aaa" (3), then "Person"
  // (6) before "Person2" (7). Within "Person", "id" comes before "name".
  EXPECT_EQ(
      list_property_indexes(*snapshot()).value(),
      (std::vector<PropertyIndex>{
          {"zz", "p"}, {"aaa", "p"}, {"Person", "id"}, {"Person", "name"}, {"Person2", "x"}}));
  // One label's properties only, shorter names first.
  EXPECT_EQ(indexed_properties_of_label(*snapshot(), "Person").value(),
            (std::vector<std::string>{"id", "name"}));
  // A name of kMaxIndexNameBytes + 1 bytes is rejected before any read, and the message reports
  // that length.
  EXPECT_EQ(
      indexed_properties_of_label(*snapshot(), std::string(kMaxIndexNameBytes + 1, 'L')).error(),
      CoreError::encoding("name too long for an index key (65536 bytes)"));

  // Bytes behind the property are ignored.
  put(kMetaKeyspace, property_index_registry_key("zz", "q").value() + "junk");
  // zz/p stays at position 0 and the new zz/q entry lands at position 1, which shows the trailing
  // bytes neither broke decoding nor changed the order.
  EXPECT_EQ(list_property_indexes(*snapshot()).value()[1], (PropertyIndex{"zz", "q"}));

  const std::string head(kPropertyIndexRegistryPrefix);
  struct Case {
    std::string key;
    std::string message;
  };
  // Each damaged key is put alone and erased again, so every listing meets only one fault: a
  // prefix too short for a length, a declared length of 5 with only 3 bytes behind it, a truncated
  // multi-byte sequence, and a byte that starts no valid sequence.
  const std::vector<Case> damaged = {
      {head + "\x01", "corrupt property index registry key"},
      {head + be16(1) + "L" + be16(5) + "abc", "corrupt property index registry key"},
      {head + be16(1) + "L" + be16(2) + "a\xE2", "incomplete utf-8 byte sequence from index 1"},
      {head + be16(1) + "\xFF" + be16(1) + "p", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : damaged) {
    put(kMetaKeyspace, c.key);
    // The key is streamed on failure so the failing case can be told apart.
    EXPECT_EQ(list_property_indexes(*snapshot()).error(), CoreError::encoding(c.message)) << c.key;
    erase(kMetaKeyspace, c.key);
  }
}

TEST_P(GraphIndexTest, NodeWritesKeepTheIndexesExact) {
  create_index("P", "age").value();
  create_index("P", "score").value();
  create_index("P", "name").value();
  create_index("Q", "other").value();
  // Written in one transaction: an index created just before is kept by the writes after it.
  auto txn = begin();
  create_node_index(*txn, "P", "tag").value();
  CountingWrite w(*txn);
  const PropMap props = M({{"age", I(30)},
                           {"score", F(1.5)},
                           {"name", S(std::string("a\0b", 3))},
                           {"tag", S("t")},
                           {"other", I(1)}});
  const std::uint64_t id = create_node(w, "P", props).value();
  // Only the label key, the Int age and the Str tag get keys. The Float score and the Str name
  // holding a NUL get none, and "other" is indexed only for label Q.
  const std::vector<WriteOp> indexed = {
      put_op(kNodeLabelsKeyspace, label_index_key("P", id).value()),
      put_op(kNodePropsKeyspace, prop_key("P", "age", I(30), id)),
      put_op(kNodePropsKeyspace, prop_key("P", "tag", S("t"), id))};
  EXPECT_EQ(ops_in(w.ops, {kNodeLabelsKeyspace, kNodePropsKeyspace}), indexed);

  const NodeRecord record{"P", props};
  w.ops.clear();
  // unindex_node must delete exactly the keys that were put, in the same order, and touch nothing
  // else.
  unindex_node(w, id, record).value();
  std::vector<WriteOp> removed;
  for (const WriteOp& op : indexed) removed.push_back(delete_op(op.keyspace, op.key));
  EXPECT_EQ(w.ops, removed);
}

// Each case runs in its own transaction, which is never committed, so no case sees the keys of
// another.
TEST_P(GraphIndexTest, PropertyUpdatesMoveOnlyChangedKeys) {
  create_index("P", "v").value();
  const std::uint64_t id = 7;
  const auto key = [&](const PropValue& v) { return prop_key("P", "v", v, id); };
  const std::optional<PropValue> absent;
  struct Case {
    const char* what;
    std::optional<PropValue> before, after;
    std::vector<WriteOp> ops;
  };
  const std::vector<Case> cases = {
      {"same value", I(5), I(5), {}},
      {"Int 5 to 6",
       I(5),
       I(6),
       {delete_op(kNodePropsKeyspace, key(I(5))), put_op(kNodePropsKeyspace, key(I(6)))}},
      {"Int 1 to Float 1.0", I(1), F(1.0), {delete_op(kNodePropsKeyspace, key(I(1)))}},
      {"Float to Int", F(2.0), I(2), {put_op(kNodePropsKeyspace, key(I(2)))}},
      {"Float to Float", F(1.0), F(2.0), {}},
      {"NaN stays NaN", F(NAN), F(NAN), {}},
      {"Str with NUL changes", S(std::string("a\0", 2)), S(std::string("b\0", 2)), {}},
      {"removed", S("x"), absent, {delete_op(kNodePropsKeyspace, key(S("x")))}},
      {"added", absent, S("y"), {put_op(kNodePropsKeyspace, key(S("y")))}},
      {"both absent", absent, absent, {}},
  };
  for (const Case& c : cases) {
    NodeRecord before{"P", M({{"other", I(1)}})};
    NodeRecord after{"P", M({{"other", I(2)}})};  // not indexed: never touched
    if (c.before) before.properties.insert("v", *c.before);
    if (c.after) after.properties.insert("v", *c.after);
    auto txn = begin();
    CountingWrite w(*txn);
    reindex_node_properties(w, id, before, after).value();
    EXPECT_EQ(w.ops, c.ops) << c.what;
  }
}

// Node a is deleted so the expected lists check that a removed node drops out of both paths.
// "person" and "Perso" check that label matching is exact and case-sensitive, not by prefix.
TEST_P(GraphIndexTest, NodesByLabelPathsAgree) {
  const std::uint64_t a = node("Person");
  node("Person2");
  const std::uint64_t c = node("Person");
  node("person");
  const std::uint64_t e = node("");
  write([&](kv::KvWrite& w) { return delete_node(w, a); }).value();

  struct Expectation {
    std::string label;
    Ids ids;
  };
  const std::vector<Expectation> expected = {
      {"Person", {c}}, {"", {e}}, {"Nobody", {}}, {"Perso", {}}};
  auto check_all = [&](const char* path) {
    for (const Expectation& x : expected) EXPECT_EQ(by_label(x.label), x.ids) << path << x.label;
  };
  // The marker must be set, or every lookup below would take the scan path instead of the index.
  ASSERT_TRUE(label_index_complete(*snapshot()).value());
  {
    // The index path reads no node record.
    auto snap = snapshot();
    CountingRead counted(*snap);
    EXPECT_EQ(nodes_by_label(counted, "Person").value(), Ids{c});
    // The only get is the marker read in "meta", and the only scan is over "node_labels", so the
    // index path decodes no node record.
    EXPECT_EQ(counted.get_spaces, std::vector<std::string>{"meta"});
    EXPECT_EQ(counted.scan_spaces, std::vector<std::string>{"node_labels"});
  }
  check_all("index");
  // The key starts like an entry of the empty label, but it is too short to hold a node id, so the
  // empty-label lookup must report corruption.
  put(kNodeLabelsKeyspace, be16(0) + "abc");  // a label key of the empty label, cut short
  EXPECT_EQ(nodes_by_label(*snapshot(), "").error(),
            CoreError::encoding("corrupt graph index key"));
  erase(kNodeLabelsKeyspace, be16(0) + "abc");
  const std::string too_long(kMaxIndexNameBytes + 1, 'L');
  EXPECT_EQ(nodes_by_label(*snapshot(), too_long).error(),
            CoreError::encoding("name too long for an index key (65536 bytes)"));

  // A damaged record is met only by the scan path.
  put(kNodesKeyspace, node_key(100), "\x01");
  check_all("index with a damaged record");
  // Without the marker, lookups scan and decode every record, so the damaged record now fails both
  // the lookup and a rebuild.
  erase(kMetaKeyspace, std::string(kLabelIndexMarkerKey));
  EXPECT_EQ(nodes_by_label(*snapshot(), "Person").error(),
            CoreError::encoding("io error: unexpected end of file"));
  EXPECT_EQ(failing_write([](kv::KvWrite& w) { return rebuild_graph_indexes(w); }),
            CoreError::encoding("io error: unexpected end of file"));
  erase(kNodesKeyspace, node_key(100));
  // A valid record under a 9-byte key: the scan checks the key length as well as decoding the
  // record.
  put(kNodesKeyspace, std::string(9, '\x01'), encode_node_record({"Person", {}}).value());
  EXPECT_EQ(nodes_by_label(*snapshot(), "Person").error(),
            CoreError::encoding("invalid node key length"));
  erase(kNodesKeyspace, std::string(9, '\x01'));

  check_all("scan");
  // The scan compares labels against records without building an index key, so the over-long label
  // simply matches nothing instead of failing.
  EXPECT_EQ(by_label(too_long), Ids{});  // the scan path builds no key
}

TEST_P(GraphIndexTest, FindByPropertyAnswersAlikeWithAndWithoutAnIndex) {
  const std::int64_t abcdefgh = int_with_bytes("abcdefgh");
  const std::int64_t abcdefg0 = int_with_bytes(std::string_view("abcdefg\0", 8));
  // These asserts fix the two Int values derived from the byte strings, so the cases below rest on
  // known numbers.
  ASSERT_EQ(abcdefgh, -2206091584609032344);
  ASSERT_EQ(abcdefg0, -2206091584609032448);
  // The held values mix kinds that compare equal under some rules or share key bytes: Int and
  // Float, NaN, empty and NUL-holding Strs, and Ints at kIntMin. I(1) and S("abcdefg") appear
  // twice so that one query has several hits.
  const std::vector<PropValue> held = {I(1),
                                       I(2),
                                       I(-1),
                                       I(0),
                                       F(2.0),
                                       F(1.0),
                                       F(NAN),
                                       S(""),
                                       S("a"),
                                       S("abcdefg"),
                                       S("abcdefgh"),
                                       I(abcdefgh),
                                       I(abcdefg0),
                                       I(kIntMin),
                                       I(kIntMin + 5),
                                       B(true),
                                       Null(),
                                       Ts(5),
                                       S(std::string("a\0b", 3)),
                                       L({I(1)}),
                                       I(1),
                                       S("abcdefg")};
  Ids all_p;
  std::vector<std::pair<std::uint64_t, PropValue>> holders;
  for (const PropValue& v : held) {
    const std::uint64_t id = node("P", M({{"v", v}}));
    holders.emplace_back(id, v);
  }
  node("P", M({{"w", I(1)}}));  // lacks the property
  node("Q", M({{"v", I(1)}}));  // another label
  node("P2", M({{"v", I(1)}}));

  // The queries are every held value plus values that no node holds, so misses are covered on both
  // paths.
  std::vector<PropValue> queries = held;
  for (PropValue v : {I(3), S("zz"), F(2.5), I(kIntMin + 1), S(std::string(7, '\0'))}) {
    queries.push_back(v);
  }
  // The expected ids come from prop_value_eq over the held values in creation order, so both
  // lookup paths must agree with value equality and with id order.
  const auto expected = [&](const PropValue& q) {
    Ids ids;
    for (const auto& [id, v] : holders) {
      if (value::prop_value_eq(v, q)) ids.push_back(id);
    }
    return ids;
  };
  for (const PropValue& q : queries) {
    EXPECT_EQ(find("P", "v", q), expected(q)) << "scan " << value::debug_prop_value(q);
  }
  // Node ids start at 1, so the two I(1) entries at positions 0 and 20 are nodes 1 and 21. F(1.0)
  // at position 5 is node 6 and matches neither Int.
  EXPECT_EQ(find("P", "v", I(1)), (Ids{1, 21}));
  EXPECT_EQ(find("P", "v", F(1.0)), Ids{6});

  ASSERT_TRUE(create_index("P", "v").value());
  for (const PropValue& q : queries) {
    auto snap = snapshot();
    CountingRead counted(*snap);
    EXPECT_EQ(find_nodes_by_property(counted, "P", "v", q).value(), expected(q))
        << "index " << value::debug_prop_value(q);
    // An index hit reads its record only when an Int and a Str could share its bytes.
    const auto bytes = indexable_value_bytes(q);
    const long record_reads =
        std::count(counted.get_spaces.begin(), counted.get_spaces.end(), "nodes");
    // Values without index bytes go through the scan, and the one shared byte pattern is exempt.
    // Every other query must read no node record.
    if (bytes && *bytes != std::string_view("abcdefg\0", 8)) {
      EXPECT_EQ(record_reads, 0) << value::debug_prop_value(q);
    }
  }
}

TEST_P(GraphIndexTest, CreateAndDropIndex) {
  const std::uint64_t seven = node("P", M({{"v", I(7)}}));
  const std::uint64_t str = node("P", M({{"v", S("s")}}));
  const std::uint64_t flt = node("P", M({{"v", F(1.0)}}));
  node("Q", M({{"v", I(7)}}));

  EXPECT_TRUE(create_index("P", "v").value());
  // Only P nodes with indexable values get keys, listed in key order: the Str key sorts before the
  // Int key. The Float node and the Q node get none.
  EXPECT_EQ(keys(kNodePropsKeyspace),
            (std::vector{prop_key("P", "v", S("s"), str), prop_key("P", "v", I(7), seven)}));
  EXPECT_EQ(find("P", "v", F(1.0)), Ids{flt});  // through the scan path
  {
    // Both lookups see the pending writes of a transaction.
    auto txn = begin();
    const std::uint64_t pending = create_node(*txn, "P", M({{"v", I(7)}})).value();
    // The uncommitted node appears after the committed one, which shows that reads through the
    // transaction include its own pending keys.
    EXPECT_EQ(find_nodes_by_property(*txn, "P", "v", I(7)).value(), (Ids{seven, pending}));
    EXPECT_EQ(nodes_by_label(*txn, "P").value(), (Ids{seven, str, flt, pending}));
  }

  {
    auto txn = begin();
    CountingWrite w(*txn);
    // Creating an index that already exists returns false and performs no write at all.
    EXPECT_FALSE(create_node_index(w, "P", "v").value());
    EXPECT_EQ(w.writes, 0);
  }
  EXPECT_TRUE(create_index("P", "unused").value());  // no node holds it: starts empty
  // Still only the two keys of P/v, since no node holds "unused".
  EXPECT_EQ(keys(kNodePropsKeyspace).size(), 2u);
  EXPECT_TRUE(drop_index("P", "v").value());
  EXPECT_TRUE(keys(kNodePropsKeyspace).empty());
  // After the drop, the lookup falls back to the scan and still finds the node.
  EXPECT_EQ(find("P", "v", I(7)), Ids{seven});
  EXPECT_FALSE(drop_index("P", "v").value());
  EXPECT_EQ(list_property_indexes(*snapshot()).value(),
            (std::vector<PropertyIndex>{{"P", "unused"}}));

  const std::string too_long(kMaxIndexNameBytes + 1, 'p');
  const CoreError long_name = CoreError::encoding("name too long for an index key (65536 bytes)");
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return create_node_index(w, "P", too_long); }),
            long_name);
  EXPECT_EQ(failing_write([&](kv::KvWrite& w) { return drop_node_index(w, too_long, "v"); }),
            long_name);
  // An Int value needs a key, so the over-long property name is rejected.
  EXPECT_EQ(find_nodes_by_property(*snapshot(), "P", too_long, I(1)).error(), long_name);
  EXPECT_EQ(find("P", too_long, F(1.0)), Ids{});  // no key is built for a Float
}

TEST_P(GraphIndexTest, RebuildGraphIndexes) {
  {
    auto txn = begin();
    CountingWrite w(*txn);
    rebuild_graph_indexes(w).value();
    EXPECT_EQ(w.ops, std::vector{put_op(kMetaKeyspace, std::string(kLabelIndexMarkerKey))});
    txn->kv_commit().value();
  }
  create_index("P", "v").value();
  const std::uint64_t a = node("P", M({{"v", I(1)}}));
  const std::uint64_t b = node("Q", M({{"v", I(2)}}));
  // The snapshot of a correct store that the rebuilt store must match.
  const Dump healthy = dump();

  // A store whose label index lags behind its nodes, with stale keys of a node long gone and a
  // property key of an index nobody registered.
  erase(kMetaKeyspace, std::string(kLabelIndexMarkerKey));
  erase(kNodeLabelsKeyspace, label_index_key("P", a).value());
  erase(kNodePropsKeyspace, prop_key("P", "v", I(1), a));
  put(kNodeLabelsKeyspace, label_index_key("P", 99).value());
  put(kNodePropsKeyspace, prop_key("P", "v", I(5), 99));
  const std::string unregistered = prop_key("Q", "v", I(2), b);
  put(kNodePropsKeyspace, unregistered);

  // Both rebuilds run in one transaction; the second must change nothing that the first produced.
  write([](kv::KvWrite& w) -> Result<bool> {
    if (auto r = rebuild_graph_indexes(w); !r) return value::fail(r.error());
    if (auto r = rebuild_graph_indexes(w); !r) return value::fail(r.error());  // idempotent
    return true;
  }).value();
  Dump rebuilt = dump();
  // Entry 6 of the dump is the property keyspace. The rebuild keeps the key of the unregistered
  // Q/v index, so that key is removed before comparing. Every other repair must restore the
  // healthy dump exactly: the marker, node a's keys, and the removal of node 99's keys.
  auto& props = rebuilt[6].second;
  props.erase(std::find_if(props.begin(), props.end(),
                           [&](const kv::KvPair& p) { return p.key == unregistered; }));
  EXPECT_EQ(rebuilt, healthy);
}

// Every test in this suite runs once for each store from store_factories, named by factory_name.
INSTANTIATE_TEST_SUITE_P(Stores, GraphIndexTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::graph::testing
