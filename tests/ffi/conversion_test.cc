// Conversions between interface records and core types: filters with every failure text, queries,
// aggregates, values, maps, table schemas, parameters, results and paths.
#include <gtest/gtest.h>

#include "engine/conversions.h"
#include "engine/ffi_schema_util.h"
#include "ffi/ffi_test_util.h"
#include "ffi/prop_map_list.h"
#include "relational/filter_text.h"
#include "value/text_format.h"
#include "value/value_debug.h"

namespace vekdb::engine {
namespace {

using relational::Filter;
using Op = FfiExprOp;

FfiExprNode node(Op op, std::optional<std::string> column = std::nullopt,
                 std::vector<FfiPropValue> values = {}, std::vector<std::uint32_t> children = {}) {
  return FfiExprNode{op, std::move(column), std::move(values), std::move(children)};
}
FfiPropValue S(std::string s) {
  return FfiPropValue::str(std::move(s));
}
FfiPropValue I(std::int64_t i) {
  return FfiPropValue::integer(i);
}

// The converted tree as text, "none" for no filter, or the InvalidArgument message.
std::string convert(std::vector<FfiExprNode> nodes) {
  auto r = filter_from_ffi(std::move(nodes));
  if (!r) {
    EXPECT_EQ(r.error().kind, FfiVekError::Kind::InvalidArgument);
    return "error: " + r.error().message;
  }
  return *r ? relational::testing::filter_text(**r) : "none";
}

// Each case lists nodes children first, and the last node is the root; a child is named by its
// index in the same list. And and Or may have no children, and In may have no values. In the Not
// case the IsNotNull node's value and the Not node's column and value play no part in the result.
TEST(FilterFromFfi, BuildsTreesFromPostOrderLists) {
  struct Case {
    std::vector<FfiExprNode> nodes;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({{}, "none"});
  cases.push_back({{node(Op::Eq, "a", {I(1)})}, "Compare(a Eq Int(1))"});
  cases.push_back(
      {{node(Op::Ge, "a", {I(2)}), node(Op::Lt, "b", {I(3)}), node(Op::And, {}, {}, {0, 1})},
       "And(Compare(a Ge Int(2)), Compare(b Lt Int(3)))"});
  cases.push_back({{node(Op::And)}, "And()"});
  cases.push_back({{node(Op::Or)}, "Or()"});
  cases.push_back({{node(Op::In, "a")}, "In(a, [])"});
  cases.push_back({{node(Op::In, "a", {I(1), S("x")})}, "In(a, [Int(1), Str(\"x\")])"});
  cases.push_back({{node(Op::IsNotNull, "a", {I(9)}), node(Op::Not, "ignored", {I(1)}, {0})},
                   "Not(IsNotNull(a))"});
  // Children of an operator that takes none are claimed, then dropped.
  cases.push_back({{node(Op::Eq, "a", {I(1)}), node(Op::IsNull, "b", {}, {0})}, "IsNull(b)"});
  cases.push_back({{node(Op::StartsWith, "a", {S("pre")})}, "StartsWith(a, pre)"});
  cases.push_back({{node(Op::Contains, "a", {I(1)})}, "Contains(a, Int(1))"});
  cases.push_back({{node(Op::Like, "a", {S("x%")})}, "Like(a, x%)"});
  cases.push_back({{node(Op::ILike, "a", {S("x%")})}, "ILike(a, x%)"});
  for (auto& c : cases) EXPECT_EQ(convert(std::move(c.nodes)), c.expected);
}

// The reference checks come first: a child index must be strictly below the node's own index, so a
// node that names itself fails. When a child is claimed twice, the message names that child and
// not the parent that claims it again. Every node must be reached from the last one. After that,
// each operator's own shape is checked: its children, then its column, then its values.
TEST(FilterFromFfi, EveryFailureText) {
  struct Case {
    std::vector<FfiExprNode> nodes;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({{node(Op::Not, {}, {}, {0})},
                   "filter node 0 refers to child 0, which is not an earlier node"});
  cases.push_back({{node(Op::IsNull, "a"), node(Op::IsNull, "b"), node(Op::And, {}, {}, {5})},
                   "filter node 2 refers to child 5, which is not an earlier node"});
  cases.push_back({{node(Op::IsNull, "a"), node(Op::IsNull, "b"), node(Op::And, {}, {}, {0, 0})},
                   "filter node 0 is used more than once"});
  cases.push_back({{node(Op::IsNull, "a"), node(Op::IsNull, "b")},
                   "filter has nodes that are not reachable from the root (the last node)"});
  cases.push_back({{node(Op::Not)}, "filter node 0 (Not) needs exactly one child"});
  cases.push_back({{node(Op::IsNull, "a"), node(Op::IsNull, "b"), node(Op::Not, {}, {}, {0, 1})},
                   "filter node 2 (Not) needs exactly one child"});
  cases.push_back({{node(Op::Eq)}, "filter node 0 (Eq) needs a column"});
  cases.push_back({{node(Op::Gt, "a")}, "filter node 0 (Gt) needs exactly one value"});
  cases.push_back({{node(Op::Contains, "a", {I(1), I(2)})},
                   "filter node 0 (Contains) needs exactly one value"});
  cases.push_back({{node(Op::In)}, "filter node 0 (In) needs a column"});
  cases.push_back({{node(Op::IsNull)}, "filter node 0 (IsNull) needs a column"});
  cases.push_back({{node(Op::IsNotNull)}, "filter node 0 (IsNotNull) needs a column"});
  // For StartsWith, Like and ILike the value is checked before the column.
  cases.push_back(
      {{node(Op::StartsWith, "a", {I(1)})}, "filter node 0 (StartsWith) needs one string value"});
  cases.push_back(
      {{node(Op::StartsWith, {}, {S("p")})}, "filter node 0 (StartsWith) needs a column"});
  cases.push_back({{node(Op::Like)}, "filter node 0 (Like) needs one string pattern"});
  cases.push_back(
      {{node(Op::ILike, "a", {S("a"), S("b")})}, "filter node 0 (ILike) needs one string pattern"});
  cases.push_back({{node(Op::ILike, {}, {S("p")})}, "filter node 0 (ILike) needs a column"});
  for (auto& c : cases) EXPECT_EQ(convert(std::move(c.nodes)), "error: " + c.expected);
}

// Node 0 is IsNull(a), and each Not at index i+1 takes node i as its only child. For example, nots
// = 3 gives Not(Not(Not(IsNull(a)))) with the root at index 3.
std::vector<FfiExprNode> nested_nots(std::size_t nots) {
  std::vector<FfiExprNode> nodes{node(Op::IsNull, "a")};
  for (std::uint32_t i = 0; i < nots; ++i) nodes.push_back(node(Op::Not, {}, {}, {i}));
  return nodes;
}

// With 999 Nots the tree converts. With 1000 Nots the root, node 1000, is the first node past the
// cap. The 100,000 case reports the same node 1000, so depth is counted up from the leaf and the
// build stops there.
TEST(FilterFromFfi, NestingIsCapped) {
  EXPECT_EQ(convert(nested_nots(999)).substr(0, 8), "Not(Not(");
  EXPECT_EQ(convert(nested_nots(1000)), "error: filter node 1000 nests deeper than 1000 levels");
  // A list a hundred thousand Nots deep stops at the cap and releases what it built.
  EXPECT_EQ(convert(nested_nots(100'000)), "error: filter node 1000 nests deeper than 1000 levels");
}

// The filter tree becomes a one-element core filter list. The order, offset, limit and projection
// are copied field by field.
TEST(QueryFromFfi, CopiesOrderWindowAndProjection) {
  FfiQuery q;
  q.filter = {node(Op::Eq, "a", {I(1)})};
  q.order_by = {FfiOrder{"b", true}, FfiOrder{"c", false}};
  q.offset = 5;
  q.limit = 10;
  q.columns = std::vector<std::string>{"a", "b"};
  auto r = query_from_ffi(q);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->filter.size(), 1u);
  EXPECT_EQ(relational::testing::filter_text(r->filter[0]), "Compare(a Eq Int(1))");
  ASSERT_EQ(r->order_by.size(), 2u);
  EXPECT_EQ(r->order_by[0].column, "b");
  EXPECT_TRUE(r->order_by[0].descending);
  EXPECT_FALSE(r->order_by[1].descending);
  EXPECT_EQ(r->offset, 5u);
  EXPECT_EQ(r->limit, 10u);
  EXPECT_EQ(r->columns, (std::vector<std::string>{"a", "b"}));

  // A default FfiQuery converts with no filter, no limit and no projection rather than failing.
  auto empty = query_from_ffi(FfiQuery{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->filter.empty());
  EXPECT_FALSE(empty->limit.has_value());
  EXPECT_FALSE(empty->columns.has_value());

  // A filter that does not convert fails the whole query, and the error compares equal to the
  // filter's own InvalidArgument value.
  q.filter = {node(Op::Not)};
  auto bad = query_from_ffi(q);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            FfiVekError::invalid_argument("filter node 0 (Not) needs exactly one child"));
}

// Flattens a core query into one comparable line. A minus sign marks a descending order and a plus
// sign an ascending one, "none" stands for no limit and "all" for no projection.
std::string query_text(const relational::Query& q) {
  std::string out = "filter:";
  for (const Filter& f : q.filter) out += " " + relational::testing::filter_text(f);
  out += " order:";
  for (const relational::OrderBy& o : q.order_by)
    out += " " + o.column + (o.descending ? "-" : "+");
  out += " offset " + std::to_string(q.offset) + " limit ";
  out += q.limit ? std::to_string(*q.limit) : "none";
  out += " columns:";
  if (!q.columns) return out + " all";
  for (const std::string& c : *q.columns) out += " " + c;
  return out;
}

// A query argument lifted straight into core form is what its interface form reads as and
// converts to: the same query, the same conversion failure (left for the call to report), or
// the same failure to read, for queries of the shape read directly and for every other one.
TEST(QueryFromFfi, ALiftedQueryArgumentIsItsInterfaceFormConverted) {
  using ffi::testing::Be;
  using ffi::testing::Bytes;
  using ffi::testing::expr_node;
  // This is the wire tail that follows the nodes: an order count of 0, an offset of 0, then absent
  // tags for the limit and the columns.
  const Bytes none_after = Be().i32(0).u64(0).u8(0).u8(0);
  // The wire form of a query is the node count as i32, each node's bytes in turn, then the tail.
  auto query = [](const std::vector<Bytes>& nodes, const Bytes& tail) {
    Be b;
    b.i32(static_cast<std::int32_t>(nodes.size()));
    for (const Bytes& n : nodes) b.raw(n);
    return b.raw(tail).bytes();
  };
  auto eq = [](const char* column, Bytes value) { return expr_node(1, column, {value}, {}); };
  const Bytes one = Be().int_value(1);
  // Read as a tail, this gives order c descending then a ascending, offset 3, a present limit of
  // 10, and a present projection of a and b.
  const Bytes window =
      Be().i32(2).str("c").u8(1).str("a").u8(0).u64(3).u8(1).u64(10).u8(1).i32(2).str("a").str("b");
  // nine_nodes is eight leaves plus a parent over all of them. eight_leaves then swaps its last
  // leaf for a parent over leaves 0 to 6, so it keeps exactly eight nodes. The two lists sit on
  // either side of the shape that is read directly.
  std::vector<Bytes> eight_leaves(8, eq("a", one));
  std::vector<Bytes> nine_nodes = eight_leaves;
  nine_nodes.push_back(expr_node(11, nullptr, {}, {0, 1, 2, 3, 4, 5, 6, 7}));
  eight_leaves.back() = expr_node(11, nullptr, {}, {0, 1, 2, 3, 4, 5, 6});
  const Bytes cases[] = {
      query({}, none_after),
      query({}, window),
      // A range of one column, ordered by it: the commonest shape.
      query({expr_node(6, "c", {Be().int_value(3)}, {}), expr_node(3, "c", {Be().int_value(9)}, {}),
             expr_node(11, nullptr, {}, {0, 1})},
            Be().i32(1).str("c").u8(0).u64(0).u8(1).u64(10).u8(0)),
      // Every value of no values inside, each operator of a comparison.
      query({expr_node(1, "a", {Be().null_value()}, {})}, window),
      query({expr_node(2, "a", {Be().str_value("text")}, {})}, window),
      query({expr_node(4, "a", {Be().i32(4).u64(0x3FF8000000000000ULL)}, {})}, none_after),
      query({expr_node(5, "a", {Be().bool_value(true)}, {})}, none_after),
      query({expr_node(3, "a", {Be().i32(6).i32(2).raw({0, 0xFF})}, {})}, none_after),
      query({expr_node(6, "a", {Be().i32(7).i64(-5)}, {})}, none_after),
      query({eq("a", Be().i32(8).u64(1).u64(2))}, none_after),
      // And and Or over earlier nodes, nested, children in any order.
      query({eq("a", one), expr_node(2, "b", {Be().str_value("x")}, {}), eq("c", one),
             expr_node(11, nullptr, {}, {2, 0}), expr_node(12, nullptr, {}, {3, 1})},
            none_after),
      query({expr_node(12, nullptr, {}, {})}, none_after),
      query(eight_leaves, none_after),
      // Shapes the general way takes: more nodes, other operators, a column or children where
      // none is needed, a value with values inside.
      query(nine_nodes, window),
      query({expr_node(7, "a", {one, Be().null_value()}, {}), expr_node(8, "b", {}, {}),
             expr_node(13, nullptr, {}, {1}), expr_node(11, nullptr, {}, {0, 2})},
            none_after),
      query({expr_node(10, "a", {Be().str_value("p")}, {})}, none_after),
      query({eq("a", one), expr_node(1, "b", {one}, {0})}, none_after),
      query({eq("a", one), expr_node(11, "b", {one}, {0})}, none_after),
      query({eq("a", Be().i32(9).i32(1).int_value(2))}, none_after),
      // Conversion failures: no column, two values, a child not earlier, one used twice, a node
      // no parent takes.
      query({expr_node(1, nullptr, {one}, {})}, none_after),
      query({expr_node(1, "a", {one, one}, {})}, none_after),
      query({eq("a", one), expr_node(11, nullptr, {}, {1})}, none_after),
      query({eq("a", one), expr_node(11, nullptr, {}, {0, 0})}, none_after),
      query({eq("a", one), eq("b", one)}, none_after),
      // Failures to read, which come first: cut short, bytes left, a bad tag, Boolean, text,
      // operator or value kind, a failure after a node that would not convert.
      query({eq("a", one)}, Be().i32(0).u64(0).u8(0)),
      query({eq("a", one)}, Be().i32(0).u64(0).u8(0).u8(0).u8(0)),
      query({eq("a", one)}, Be().i32(0).u64(0).u8(2).u8(0)),
      query({eq("a", one)}, Be().i32(1).str("a").u8(2).u64(0).u8(0).u8(0)),
      query({Be().i32(1).u8(1).i32(1).raw({0xFF}).i32(1).raw(one).i32(0)}, none_after),
      query({eq("a", Be().i32(2).i32(1).raw({0xFF}))}, none_after),
      query({expr_node(17, "a", {one}, {})}, none_after),
      query({eq("a", Be().i32(12))}, none_after),
      query({expr_node(1, nullptr, {one}, {})}, Be().i32(0).u64(0)),
      Be().i32(9),
  };
  // The expected text is built the long way. The reader either fails, or finishes with bytes left,
  // or yields an FfiQuery that is then converted. The lift must match each outcome.
  for (const Bytes& bytes : cases) {
    ffi::WireReader r(bytes);
    FfiQuery read = ffi::Wire<FfiQuery>::read(r);
    std::string expected;
    if (!r.ok()) {
      expected = "failed: " + r.error();
    } else if (r.remaining() != 0) {
      // Leftover bytes are reported with their count, through the same text the lifting path uses.
      expected = "failed: " + value::fmt(ffi::lift_text::kJunkLeft, r.remaining());
    } else {
      auto converted = query_from_ffi(std::move(read));
      expected = converted ? query_text(*converted) : "error: " + converted.error().message;
    }
    // A failed lift means the bytes did not read. A conversion failure is not a failed lift: it is
    // held inside the lifted value's query.
    auto lifted = ffi::Lift<LiftedQuery>::from(bytes);
    EXPECT_EQ(!lifted         ? "failed: " + lifted.error()
              : lifted->query ? query_text(*lifted->query)
                              : "error: " + lifted->query.error().message,
              expected);
  }
}

// Count drops the column it is given, so "x" becomes empty, while Avg keeps it. Sum, CountColumn,
// Min and Max without a column each fail with a text that names the function.
TEST(AggFromFfi, CountIgnoresAColumnOthersNeedOne) {
  auto count = agg_from_ffi(FfiAgg{FfiAggFunc::Count, "x"});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->kind, relational::Agg::Kind::Count);
  EXPECT_TRUE(count->column.empty());
  auto avg = agg_from_ffi(FfiAgg{FfiAggFunc::Avg, "x"});
  ASSERT_TRUE(avg.has_value());
  EXPECT_EQ(avg->kind, relational::Agg::Kind::Avg);
  EXPECT_EQ(avg->column, "x");
  for (auto [func, name] : {std::pair{FfiAggFunc::Sum, "Sum"},
                            {FfiAggFunc::CountColumn, "CountColumn"},
                            {FfiAggFunc::Min, "Min"},
                            {FfiAggFunc::Max, "Max"}}) {
    auto r = agg_from_ffi(FfiAgg{func, std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, std::string("aggregate ") + name + " needs a column");
  }
}

// The bytes run 0x00, 0x11 and so on up to 0xFF. The first eight, in big-endian order, form hi =
// 0x0011223344556677, and the last eight form lo. Converting back restores the same sixteen bytes.
TEST(ValueConversions, KindsByNameUuidHalvesAndMapsInKeyOrder) {
  value::Uuid bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  FfiPropValue halves = prop_value_to_ffi(value::PropValue::uuid(bytes));
  EXPECT_EQ(halves.as_uuid(), (FfiUuid{0x0011223344556677ULL, 0x8899AABBCCDDEEFFULL}));
  EXPECT_EQ(prop_value_from_ffi(halves).as_uuid(), bytes);

  // The keys are inserted as b, a, c. The core map lists them as a, b, c, and converting it back
  // still compares equal to the map as inserted.
  FfiPropMap m;
  m.insert("b", FfiPropValue::timestamp(7));
  m.insert("a", FfiPropValue::list({FfiPropValue::boolean(true), FfiPropValue::bytes({1, 2})}));
  m.insert("c", FfiPropValue::map(FfiPropMap::from_entries({{"z", FfiPropValue::floating(1.5)}})));
  value::PropValue core = prop_value_from_ffi(FfiPropValue::map(m));
  EXPECT_EQ(value::debug_prop_value(core),
            "Map({\"a\": List([Bool(true), Bytes([1, 2])]), \"b\": Timestamp(7), \"c\": "
            "Map({\"z\": Float(1.5)})})");
  EXPECT_EQ(prop_value_to_ffi(core), FfiPropValue::map(m));

  // props_from_ffi also yields entries in key order, so concatenating the keys gives "abc".
  value::PropMap props = props_from_ffi(m);
  std::string keys;
  for (const auto& e : props) keys += e.key;
  EXPECT_EQ(keys, "abc");
}

TEST(TableSchemaConversions, FromTheInterfaceValidatesAndLaterColumnsWin) {
  using value::ValueKind;
  const FfiColumnKind kinds[] = {
      FfiColumnKind::Bool, FfiColumnKind::Int,   FfiColumnKind::Float,
      FfiColumnKind::Str,  FfiColumnKind::Bytes, FfiColumnKind::Timestamp,
      FfiColumnKind::Uuid, FfiColumnKind::List,  FfiColumnKind::Map};
  // Column c(i+1) gets kinds[i]. Only c2 is non-nullable and only c4 is unique. The duplicate c6
  // in the index list tests that repeats are dropped.
  FfiTableSchema schema{.name = "t",
                        .columns = {},
                        .primary_key = "c2",
                        .auto_increment = true,
                        .indexed_columns = {"c6", "c6", "c4"}};
  for (int i = 0; i < 9; ++i) {
    schema.columns.push_back(FfiColumn{.name = "c" + std::to_string(i + 1),
                                       .kind = kinds[i],
                                       .nullable = i != 1,
                                       .unique = i == 3,
                                       .default_value = std::nullopt});
  }
  // A second c1 replaces the first and moves to the end.
  schema.columns.push_back(FfiColumn{.name = "c1",
                                     .kind = FfiColumnKind::Bool,
                                     .nullable = true,
                                     .unique = false,
                                     .default_value = FfiPropValue::boolean(true)});
  // by_name is false because the schema came in as a full definition. Nine columns remain: c2 to
  // c9 in their original order, then the replacing c1 at index 8.
  auto handle = table_schema_from_ffi(schema);
  ASSERT_TRUE(handle.has_value()) << format_ffi_error(handle.error());
  const relational::TableDef& def = *handle->def;
  EXPECT_FALSE(handle->by_name);
  EXPECT_EQ(def.primary_key, "c2");
  EXPECT_TRUE(def.auto_increment_pk);
  ASSERT_EQ(def.columns.size(), 9u);
  for (int i = 1; i < 9; ++i) {
    EXPECT_EQ(def.columns[i - 1].name, "c" + std::to_string(i + 1));
    EXPECT_EQ(static_cast<int>(def.columns[i - 1].kind), i + 1);  // Int .. Map, by name
  }
  EXPECT_EQ(def.columns[8].name, "c1");
  EXPECT_EQ(value::debug_prop_value(*def.columns[8].default_value), "Bool(true)");
  // The repeated c6 is kept once, and the first-seen order is kept, giving c6 then c4.
  EXPECT_EQ(def.indexed_columns, (std::vector<std::string>{"c6", "c4"}));

  // Back out: the kinds and flags as given, the indexes as registered.
  auto back = table_schema_to_ffi(def);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, "t");
  EXPECT_EQ(back->primary_key, "c2");
  EXPECT_TRUE(back->auto_increment);
  ASSERT_EQ(back->columns.size(), 9u);
  EXPECT_EQ(back->columns[0].kind, FfiColumnKind::Int);
  EXPECT_FALSE(back->columns[0].nullable);
  EXPECT_TRUE(back->columns[2].unique);
  EXPECT_EQ(back->columns[7].kind, FfiColumnKind::Map);
  EXPECT_EQ(back->columns[8].default_value, FfiPropValue::boolean(true));
  EXPECT_EQ(back->indexed_columns, def.indexed_columns);
}

TEST(TableSchemaConversions, FailuresCarryTheirOwnTexts) {
  // The reserved-name and missing-key failures each carry the table name. The missing key is a
  // SchemaMismatch whose message quotes the undeclared column.
  auto reserved = table_schema_from_ffi(testing::id_table_schema("meta"));
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(reserved.error().kind, FfiVekError::Kind::ReservedTableName);
  EXPECT_EQ(reserved.error().table, "meta");
  auto no_key = table_schema_from_ffi(testing::id_table_schema("t", "zz"));
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().kind, FfiVekError::Kind::SchemaMismatch);
  EXPECT_EQ(no_key.error().table, "t");
  EXPECT_EQ(no_key.error().message, "primary key 'zz' is not a declared column");

  // Only a damaged catalog entry can hold a Null column.
  relational::ColumnSchema null_column;
  null_column.name = "n";
  null_column.kind = value::ValueKind::Null;
  // A column of kind Null fails on its own, and table_schema_to_ffi passes the same message up
  // from inside a definition.
  auto column = column_to_ffi(null_column);
  ASSERT_FALSE(column.has_value());
  EXPECT_EQ(column.error(), FfiVekError::invalid_argument("a column cannot have kind Null"));
  relational::TableDef damaged;
  damaged.name = "t";
  damaged.columns = {null_column};
  damaged.primary_key = "n";
  auto schema = table_schema_to_ffi(damaged);
  ASSERT_FALSE(schema.has_value());
  EXPECT_EQ(schema.error().message, "a column cannot have kind Null");
}

TEST(StatementConversions, ParamsResultsAndPaths) {
  // Positional values keep their order, and an absent named map leaves params.named empty rather
  // than failing.
  lang::QueryParams params = query_params_from_ffi({I(1), S("x")}, std::nullopt);
  ASSERT_EQ(params.positional.size(), 2u);
  EXPECT_EQ(value::debug_prop_value(params.positional[1]), "Str(\"x\")");
  EXPECT_TRUE(params.named.empty());
  FfiPropMap named;
  named.insert("n", I(3));
  EXPECT_EQ(query_params_from_ffi({}, named).named.size(), 1u);

  lang::QueryResult result;
  result.columns = {"a", "b"};
  result.rows = {{value::PropValue::integer(1), value::PropValue::null()}};
  result.affected = 4;
  // The rows are copied cell by cell, so a core null becomes FfiPropValue::null in the same
  // position.
  FfiQueryResult out = query_result_to_ffi(result);
  EXPECT_EQ(out.columns, result.columns);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0], (std::vector<FfiPropValue>{I(1), FfiPropValue::null()}));
  EXPECT_EQ(out.affected, 4u);

  // A path's first step has no edge. node_ids takes every step and edge_ids takes each later
  // step's edge, so n steps give n - 1 edge ids, and a single step gives none.
  FfiPathResult single = path_to_ffi({graph::PathStep{7, std::nullopt, std::nullopt}});
  EXPECT_EQ(single.node_ids, (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(single.edge_ids.empty());
  FfiPathResult path =
      path_to_ffi({graph::PathStep{1, std::nullopt, std::nullopt}, graph::PathStep{2, 10, "knows"},
                   graph::PathStep{3, 11, "likes"}});
  EXPECT_EQ(path.node_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(path.edge_ids, (std::vector<std::uint64_t>{10, 11}));
  ASSERT_EQ(path.steps.size(), 3u);
  EXPECT_EQ(path.steps[2].edge_type, "likes");
  EXPECT_FALSE(path.steps[0].via_edge_id.has_value());
}

}  // namespace
}  // namespace vekdb::engine
