/*
 * Converts between the interface's values, filters, queries, aggregates, table schemas, statement
 * parameters, results and paths and the engine's own types. Inputs are taken by value so strings,
 * byte strings, lists and maps can be moved out rather than copied. A filter arrives as a flat
 * post-order list of nodes, each naming earlier nodes as its children, with the last node as the
 * root. append_filter checks that list and builds the tree in one pass, for both filter_from_ffi
 * and query_from_ffi. Bad input comes back as an invalid-argument FfiVekError inside FfiResult,
 * while an enum value outside its listed cases throws InternalFailure.
 */
#include "engine/conversions.h"

#include <algorithm>
#include <utility>

#include "engine/internal_failure.h"
#include "relational/schema.h"
#include "value/text_format.h"

namespace vekdb::engine {

namespace {

using relational::Filter;
using value::fmt;
using value::PropValue;

constexpr std::string_view kNotEarlierChild =
    "filter node {} refers to child {}, which is not an earlier node";
constexpr std::string_view kUsedTwice = "filter node {} is used more than once";
constexpr std::string_view kNeedsColumn = "filter node {} ({}) needs a column";
constexpr std::string_view kNeedsOneValue = "filter node {} ({}) needs exactly one value";
constexpr std::string_view kNeedsStringValue = "filter node {} (StartsWith) needs one string value";
constexpr std::string_view kNeedsPattern = "filter node {} ({}) needs one string pattern";
constexpr std::string_view kNeedsOneChild = "filter node {} (Not) needs exactly one child";
constexpr std::string_view kUnreachable =
    "filter has nodes that are not reachable from the root (the last node)";
constexpr std::string_view kTooDeep = "filter node {} nests deeper than {} levels";
constexpr std::string_view kAggNeedsColumn = "aggregate {} needs a column";
constexpr std::string_view kNullColumnKind = "a column cannot have kind Null";

// Every message template above is filled in with fmt before it is passed here.
std::unexpected<FfiVekError> invalid(std::string message) {
  return ffi_fail(FfiVekError::invalid_argument(std::move(message)));
}

value::ValueKind value_kind_from_ffi(FfiColumnKind kind) {
  using value::ValueKind;
  switch (kind) {
    case FfiColumnKind::Bool:
      return ValueKind::Bool;
    case FfiColumnKind::Int:
      return ValueKind::Int;
    case FfiColumnKind::Float:
      return ValueKind::Float;
    case FfiColumnKind::Str:
      return ValueKind::Str;
    case FfiColumnKind::Bytes:
      return ValueKind::Bytes;
    case FfiColumnKind::Timestamp:
      return ValueKind::Timestamp;
    case FfiColumnKind::Uuid:
      return ValueKind::Uuid;
    case FfiColumnKind::List:
      return ValueKind::List;
    case FfiColumnKind::Map:
      return ValueKind::Map;
  }
  // The interface has no Null column kind, so every listed kind has a match and only an enum value
  // outside the listed cases gets here.
  throw InternalFailure("FfiColumnKind out of range");
}

// None for Null, the one kind a column cannot have at the interface.
std::optional<FfiColumnKind> column_kind_to_ffi(value::ValueKind kind) {
  using value::ValueKind;
  switch (kind) {
    case ValueKind::Null:
      return std::nullopt;
    case ValueKind::Bool:
      return FfiColumnKind::Bool;
    case ValueKind::Int:
      return FfiColumnKind::Int;
    case ValueKind::Float:
      return FfiColumnKind::Float;
    case ValueKind::Str:
      return FfiColumnKind::Str;
    case ValueKind::Bytes:
      return FfiColumnKind::Bytes;
    case ValueKind::Timestamp:
      return FfiColumnKind::Timestamp;
    case ValueKind::Uuid:
      return FfiColumnKind::Uuid;
    case ValueKind::List:
      return FfiColumnKind::List;
    case ValueKind::Map:
      return FfiColumnKind::Map;
  }
  // Reached only for a kind outside the listed cases; column_to_ffi then reports it the same way
  // as Null.
  return std::nullopt;
}

// True only for exactly one value of string kind; StartsWith, Like and ILike check this before
// they move that string out.
bool single_str_value(const FfiExprNode& node) {
  return node.values.size() == 1 && node.values[0].kind() == FfiPropValue::Kind::Str;
}

}  // namespace

// ---- Values ----

value::Uuid uuid_from_ffi(const FfiUuid& u) {
  value::Uuid out{};
  for (int i = 0; i < 8; ++i) {
    // Most significant byte first: hi fills bytes 0 to 7 and lo fills bytes 8 to 15, so hi =
    // 0x0102030405060708 gives out[0] = 0x01 and out[7] = 0x08.
    out[i] = static_cast<std::uint8_t>(u.hi >> (56 - 8 * i));
    out[8 + i] = static_cast<std::uint8_t>(u.lo >> (56 - 8 * i));
  }
  return out;
}

FfiUuid uuid_to_ffi(const value::Uuid& bytes) {
  FfiUuid out;
  for (int i = 0; i < 8; ++i) {
    // The inverse of uuid_from_ffi: each step shifts the earlier bytes up by eight bits, so after
    // eight steps bytes[0] sits in the top byte of hi and bytes[7] in its lowest.
    out.hi = (out.hi << 8) | bytes[i];
    out.lo = (out.lo << 8) | bytes[8 + i];
  }
  return out;
}

PropValue prop_value_from_ffi(FfiPropValue v) {
  // The string, bytes, list and map cases move their contents out of v's storage instead of
  // copying them, which is why v is taken by value.
  auto& s = v.storage();
  switch (v.kind()) {
    case FfiPropValue::Kind::Null:
      return PropValue::null();
    case FfiPropValue::Kind::Str:
      return PropValue::str(std::move(std::get<1>(s)));
    case FfiPropValue::Kind::Int:
      return PropValue::integer(v.as_int());
    case FfiPropValue::Kind::Float:
      return PropValue::floating(v.as_float());
    case FfiPropValue::Kind::Bool:
      return PropValue::boolean(v.as_bool());
    case FfiPropValue::Kind::Bytes:
      return PropValue::bytes(std::move(std::get<5>(s)));
    case FfiPropValue::Kind::Timestamp:
      return PropValue::timestamp(v.as_timestamp());
    case FfiPropValue::Kind::Uuid:
      return PropValue::uuid(uuid_from_ffi(v.as_uuid()));
    case FfiPropValue::Kind::List: {
      value::PropList out;
      out.reserve(v.as_list().size());
      // Each element is moved out and converted recursively, so lists and maps nested at any level
      // convert the same way.
      for (FfiPropValue& item : std::get<8>(s)) out.push_back(prop_value_from_ffi(std::move(item)));
      return PropValue::list(std::move(out));
    }
    case FfiPropValue::Kind::Map:
      return PropValue::map(props_from_ffi(std::move(std::get<9>(s))));
  }
  return PropValue::null();
}

namespace {

// The conversion of prop_value_to_ffi, taking the parts of `v` it can move and leaving the rest;
// the caller no longer needs `v`. By reference, so a map's values convert where they lie.
FfiPropValue value_to_ffi(PropValue& v) {
  switch (v.kind()) {
    case value::ValueKind::Null:
      return FfiPropValue::null();
    case value::ValueKind::Bool:
      return FfiPropValue::boolean(v.as_bool());
    case value::ValueKind::Int:
      return FfiPropValue::integer(v.as_int());
    case value::ValueKind::Float:
      return FfiPropValue::floating(v.as_float());
    case value::ValueKind::Str:
      return FfiPropValue::str(v.as_str());
    case value::ValueKind::Bytes:
      return FfiPropValue::bytes(v.as_bytes());
    case value::ValueKind::Timestamp:
      return FfiPropValue::timestamp(v.as_timestamp());
    case value::ValueKind::Uuid: {
      FfiUuid halves = uuid_to_ffi(v.as_uuid());
      return FfiPropValue::uuid(halves.hi, halves.lo);
    }
    case value::ValueKind::List: {
      std::vector<FfiPropValue> out;
      out.reserve(v.as_list().size());
      for (PropValue& item : v.as_list()) out.push_back(value_to_ffi(item));
      return FfiPropValue::list(std::move(out));
    }
    case value::ValueKind::Map:
      return FfiPropValue::map(props_to_ffi(std::move(v.as_map())));
  }
  return FfiPropValue::null();
}

}  // namespace

FfiPropValue prop_value_to_ffi(PropValue v) {
  // v belongs to this call, so value_to_ffi may take its parts.
  return value_to_ffi(v);
}

value::PropMap props_from_ffi(FfiPropMap m) {
  // Keys are unique already; sorting first lets every insertion append.
  std::vector<FfiPropMap::Entry*> entries;
  entries.reserve(m.size());
  // Pointers are sorted instead of the entries, so each key and value is moved only once, into
  // out.
  for (FfiPropMap::Entry& e : m) entries.push_back(&e);
  auto by_key = [](const FfiPropMap::Entry* a, const FfiPropMap::Entry* b) {
    return a->key < b->key;
  };
  // A map decoded from the wire comes sorted already (FfiPropMap::from_entries).
  if (!std::is_sorted(entries.begin(), entries.end(), by_key)) {
    std::sort(entries.begin(), entries.end(), by_key);
  }
  value::PropMap out;
  out.reserve(entries.size());
  for (FfiPropMap::Entry* e : entries) {
    out.insert(std::move(e->key), prop_value_from_ffi(std::move(e->value)));
  }
  return out;
}

FfiPropMap props_to_ffi(value::PropMap m) {
  std::vector<FfiPropMap::Entry> entries;
  entries.reserve(m.size());
  for (value::PropMap::Entry& e : m) {
    // Each value is converted where it lies inside m, which this call owns, so its contents can be
    // moved rather than copied.
    entries.emplace_back(std::move(e.key), value_to_ffi(e.value));
  }
  // A PropMap holds its keys unique and in ascending order.
  return FfiPropMap::from_ascending_entries(std::move(entries));
}

std::vector<FfiPropValue> prop_values_to_ffi(std::vector<PropValue> values) {
  std::vector<FfiPropValue> out;
  out.reserve(values.size());
  for (PropValue& v : values) out.push_back(prop_value_to_ffi(std::move(v)));
  return out;
}

// ---- Filters and queries ----

std::string_view fmt_expr_op(FfiExprOp op) {
  static constexpr std::string_view kNames[] = {
      "Eq",        "Ne",         "Lt",  "Le", "Gt",  "Ge",       "In",   "IsNull",
      "IsNotNull", "StartsWith", "And", "Or", "Not", "Contains", "Like", "ILike"};
  // The table is indexed by the enum's numeric value, so the names must stay in FfiExprOp's
  // declared order.
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view fmt_agg_func(FfiAggFunc func) {
  static constexpr std::string_view kNames[] = {"Count", "CountColumn", "Sum", "Min", "Max", "Avg"};
  // Indexed the same way, so the names must stay in FfiAggFunc's declared order.
  return kNames[static_cast<std::size_t>(func)];
}

namespace {

// The filter tree of a non-empty post-order node list, appended to `into`; on a failure `into`
// is left as it was. Each node is built where it stays until its parent takes it, and the root
// where the caller keeps it, so no finished node is moved more than once.
std::expected<void, FfiVekError> append_filter(std::vector<FfiExprNode>& nodes,
                                               std::vector<Filter>& into) {
  // A finished non-root node waits here until its parent takes it; claimed keeps one node from
  // becoming the child of two parents.
  struct Slot {
    std::optional<Filter> filter;
    std::size_t depth = 0;  // 1 for a leaf
    bool claimed = false;
  };
  // Every node but the root, which goes straight to `into`.
  std::vector<Slot> slots;
  // nodes is not empty, so the subtraction cannot wrap. Reserving every slot up front means
  // emplace_back never reallocates, so a built node stays put until its parent moves it.
  slots.reserve(nodes.size() - 1);

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    FfiExprNode& node = nodes[i];
    const std::string_view op = fmt_expr_op(node.op);

    std::vector<Filter> children;
    children.reserve(node.children.size());
    std::size_t child_depth = 0;
    for (std::uint32_t c : node.children) {
      // Children must come earlier in the list, which rules out self-reference and cycles, and
      // every earlier non-root node has a slot, so slots[c] is in range. Example: [Eq a, Eq b, And
      // 0 1] builds an And over both leaves.
      if (c >= i) return invalid(fmt(kNotEarlierChild, i, c));
      Slot& child = slots[c];
      // A node listed twice as a child would have nothing left to move the second time, so it
      // fails here instead.
      if (child.claimed) return invalid(fmt(kUsedTwice, c));
      child.claimed = true;
      children.push_back(std::move(*child.filter));
      child.filter.reset();
      child_depth = std::max(child_depth, child.depth);
    }

    // The last node is the root; it gets no slot and goes straight into `into`.
    const bool root = i + 1 == nodes.size();
    if (!root) slots.emplace_back();
    auto put = [&](auto&& built) {
      if (root) {
        into.emplace_back(std::forward<decltype(built)>(built));
      } else {
        slots.back().filter.emplace(std::forward<decltype(built)>(built));
      }
    };
    // Both helpers move out of the node, so each is called at most once per node, and only after
    // that case's checks have passed.
    auto column = [&]() -> std::string { return std::move(*node.column); };
    auto value = [&]() { return prop_value_from_ffi(std::move(node.values[0])); };
    switch (node.op) {
      case FfiExprOp::Eq:
      case FfiExprOp::Ne:
      case FfiExprOp::Lt:
      case FfiExprOp::Le:
      case FfiExprOp::Gt:
      case FfiExprOp::Ge:
      case FfiExprOp::Contains:
        if (!node.column) return invalid(fmt(kNeedsColumn, i, op));
        if (node.values.size() != 1) return invalid(fmt(kNeedsOneValue, i, op));
        if (node.op == FfiExprOp::Contains) {
          put(Filter::Contains{column(), value()});
        } else {
          // Eq..Ge are the first six operators, in the order of CompareOp.
          auto cmp = static_cast<relational::CompareOp>(static_cast<std::uint8_t>(node.op));
          put(Filter::Compare{column(), value(), cmp});
        }
        break;
      case FfiExprOp::In: {
        if (!node.column) return invalid(fmt(kNeedsColumn, i, op));
        std::vector<PropValue> values;
        values.reserve(node.values.size());
        for (FfiPropValue& v : node.values) values.push_back(prop_value_from_ffi(std::move(v)));
        put(Filter::In{column(), std::move(values)});
        break;
      }
      case FfiExprOp::IsNull:
        if (!node.column) return invalid(fmt(kNeedsColumn, i, op));
        put(Filter::IsNull{column()});
        break;
      case FfiExprOp::IsNotNull:
        if (!node.column) return invalid(fmt(kNeedsColumn, i, op));
        put(Filter::IsNotNull{column()});
        break;
      case FfiExprOp::StartsWith:
        // The value is checked before the column, so a node that lacks both reports the value.
        if (!single_str_value(node)) return invalid(fmt(kNeedsStringValue, i));
        if (!node.column) return invalid(fmt(kNeedsColumn, i, op));
        // The string is moved straight out of the value's storage, since single_str_value has just
        // confirmed its kind.
        put(Filter::StartsWith{column(), std::move(std::get<1>(node.values[0].storage()))});
        break;
      case FfiExprOp::Like:
      case FfiExprOp::ILike:
        if (!single_str_value(node)) return invalid(fmt(kNeedsPattern, i, op));
        if (!node.column) return invalid(fmt(kNeedsColumn, i, op));
        // The flag is true only for ILike; both operators build the same Filter::Like.
        put(Filter::Like{column(), std::move(std::get<1>(node.values[0].storage())),
                         node.op == FfiExprOp::ILike});
        break;
      case FfiExprOp::And:
        put(Filter::And{std::move(children)});
        break;
      case FfiExprOp::Or:
        put(Filter::Or{std::move(children)});
        break;
      case FfiExprOp::Not:
        // Only Not limits its children; And and Or take whatever children the node lists.
        if (children.size() != 1) return invalid(fmt(kNeedsOneChild, i));
        put(Filter::negate(std::move(children[0])));
        break;
    }

    const bool takes_children =
        node.op == FfiExprOp::And || node.op == FfiExprOp::Or || node.op == FfiExprOp::Not;
    // A leaf counts 1 and a combining node counts one more than its deepest child, so Not(And(Eq,
    // Eq)) has depths 1, 2 and 3.
    const std::size_t depth = takes_children ? child_depth + 1 : 1;
    if (depth > value::kMaxValueDepth) {
      // The root is already in `into` at this point; popping it keeps the rule that a failure
      // leaves `into` as it was.
      if (root) into.pop_back();
      return invalid(fmt(kTooDeep, i, value::kMaxValueDepth));
    }
    if (!root) slots.back().depth = depth;
  }

  // Every non-root node must be claimed on the way to the root. For [Eq a, Eq b] the root is node
  // 1 and node 0 is left over, so the root just added is popped and the call fails.
  for (const Slot& slot : slots) {
    if (!slot.claimed) {
      into.pop_back();
      return invalid(std::string(kUnreachable));
    }
  }
  return {};
}

}  // namespace

FfiResult<std::optional<Filter>> filter_from_ffi(std::vector<FfiExprNode> nodes) {
  // An empty node list means no filter, not an error.
  if (nodes.empty()) return std::optional<Filter>();
  std::vector<Filter> tree;
  // Room for the root up front, so it is built where it stays and leaves only through the final
  // move.
  tree.reserve(1);
  if (auto built = append_filter(nodes, tree); !built) return ffi_fail(std::move(built.error()));
  return std::optional<Filter>(std::move(tree.back()));
}

FfiResult<relational::Query> query_from_ffi(FfiQuery query) {
  FfiResult<relational::Query> out(std::in_place);
  // An empty filter list leaves out->filter empty; otherwise append_filter adds the root to it,
  // and any failure drops out entirely.
  if (!query.filter.empty()) {
    if (auto built = append_filter(query.filter, out->filter); !built) {
      return ffi_fail(std::move(built.error()));
    }
  }
  out->order_by.reserve(query.order_by.size());
  for (FfiOrder& order : query.order_by) {
    out->order_by.push_back(relational::OrderBy{std::move(order.column), order.descending});
  }
  out->offset = query.offset;
  out->limit = query.limit;
  out->columns = std::move(query.columns);
  return out;
}

FfiResult<relational::Agg> agg_from_ffi(FfiAgg agg) {
  using Kind = relational::Agg::Kind;
  // FfiAggFunc and Agg::Kind list the functions in the same order.
  const auto kind = static_cast<Kind>(static_cast<std::uint8_t>(agg.func));
  // Count takes no column and ignores one if given; every other function needs a column, so Sum
  // without one fails with a message naming Sum.
  if (kind == Kind::Count) return relational::Agg{Kind::Count, {}};
  if (!agg.column) return invalid(fmt(kAggNeedsColumn, fmt_agg_func(agg.func)));
  return relational::Agg{kind, std::move(*agg.column)};
}

// ---- Table schemas ----

FfiResult<relational::TableHandle> table_schema_from_ffi(FfiTableSchema schema) {
  relational::TableSchema out;
  out.name = std::move(schema.name);
  out.primary_key = std::move(schema.primary_key);
  for (FfiColumn& column : schema.columns) {
    relational::ColumnSchema converted;
    converted.name = std::move(column.name);
    converted.kind = value_kind_from_ffi(column.kind);
    converted.nullable = column.nullable;
    converted.unique = column.unique;
    if (column.default_value) {
      converted.default_value = prop_value_from_ffi(std::move(*column.default_value));
    }
    // Each column is added through table_schema_with_column and each index through
    // table_schema_with_index, both returning the updated schema; the checks happen in
    // validate_table_schema, whose error is mapped to an interface error.
    out = relational::table_schema_with_column(std::move(out), std::move(converted));
  }
  for (const std::string& name : schema.indexed_columns) {
    out = relational::table_schema_with_index(std::move(out), name);
  }
  out.auto_increment_pk = schema.auto_increment;
  auto handle = relational::validate_table_schema(std::move(out));
  if (!handle) return ffi_fail(ffi_error_from_core(std::move(handle.error())));
  return std::move(*handle);
}

FfiResult<FfiColumn> column_to_ffi(const relational::ColumnSchema& column) {
  const std::optional<FfiColumnKind> kind = column_kind_to_ffi(column.kind);
  // A Null-kind column cannot cross the interface, so it becomes an invalid-argument failure
  // instead of being given some other kind.
  if (!kind) return invalid(std::string(kNullColumnKind));
  FfiColumn out;
  out.name = column.name;
  out.kind = *kind;
  out.nullable = column.nullable;
  out.unique = column.unique;
  if (column.default_value) out.default_value = prop_value_to_ffi(*column.default_value);
  return out;
}

FfiResult<FfiTableSchema> table_schema_to_ffi(const relational::TableDef& def) {
  FfiTableSchema out;
  out.name = def.name;
  out.primary_key = def.primary_key;
  out.auto_increment = def.auto_increment_pk;
  out.columns.reserve(def.columns.size());
  for (const relational::ColumnSchema& column : def.columns) {
    auto converted = column_to_ffi(column);
    // The first column that fails to convert fails the whole schema.
    if (!converted) return ffi_fail(std::move(converted.error()));
    out.columns.push_back(std::move(*converted));
  }
  out.indexed_columns = def.indexed_columns;
  return out;
}

// ---- Statements and paths ----

lang::QueryParams query_params_from_ffi(std::vector<FfiPropValue> positional,
                                        std::optional<FfiPropMap> named) {
  lang::QueryParams out;
  out.positional.reserve(positional.size());
  for (FfiPropValue& v : positional) out.positional.push_back(prop_value_from_ffi(std::move(v)));
  // Named parameters stay absent when none were given.
  if (named) out.named = props_from_ffi(std::move(*named));
  return out;
}

FfiQueryResult query_result_to_ffi(lang::QueryResult result) {
  FfiQueryResult out;
  out.columns = std::move(result.columns);
  out.rows.reserve(result.rows.size());
  // Each row is moved and converted value by value, so row order and column order are kept.
  for (auto& row : result.rows) out.rows.push_back(prop_values_to_ffi(std::move(row)));
  out.affected = result.affected;
  return out;
}

// node_ids gets one id per step, but edge_ids only gets steps reached over an edge: three steps
// where the first has no edge give three node ids and two edge ids.
FfiPathResult path_to_ffi(std::vector<graph::PathStep> path) {
  FfiPathResult out;
  out.steps.reserve(path.size());
  out.node_ids.reserve(path.size());
  for (graph::PathStep& step : path) {
    out.node_ids.push_back(step.node_id);
    if (step.via_edge_id) out.edge_ids.push_back(*step.via_edge_id);
    out.steps.push_back(FfiPathStep{step.node_id, step.via_edge_id, std::move(step.edge_type)});
  }
  return out;
}

}  // namespace vekdb::engine
