#include "relational/query.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include "relational/schema.h"
#include "value/like.h"
#include "value/prop_codec.h"
#include "value/text_format.h"
#include "value/value_compare.h"
#include "value/value_path.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;
using value::PartialOrdering;

namespace {

bool compare_holds(CompareOp op, PartialOrdering ord) {
  if (ord == PartialOrdering::Incomparable) return false;
  switch (op) {
    case CompareOp::Eq:
      return ord == PartialOrdering::Equal;
    case CompareOp::Ne:
      return ord != PartialOrdering::Equal;
    case CompareOp::Lt:
      return ord == PartialOrdering::Less;
    case CompareOp::Le:
      return ord != PartialOrdering::Greater;
    case CompareOp::Gt:
      return ord == PartialOrdering::Greater;
    case CompareOp::Ge:
      return ord != PartialOrdering::Less;
  }
  return false;
}

bool present(const PropValue* v) {
  return v != nullptr && !v->is_null();
}

// A Compare leaf on the value `v` its column reaches in the row (none when absent).
bool compare_leaf_holds(const Filter::Compare& c, const PropValue* v) {
  if (c.value.is_null()) {
    if (c.op == CompareOp::Eq) return !present(v);
    if (c.op == CompareOp::Ne) return present(v);
    return false;
  }
  if (!present(v)) return false;
  return compare_holds(c.op, value::compare_prop_values(*v, c.value));
}

// One leaf (any variant but And, Or and Not).
bool eval_leaf(const Filter::Node& node, const TableDef& def, const Row& row) {
  auto field = [&](const std::string& column) { return row_field(def, row, column); };
  if (const auto* c = std::get_if<Filter::Compare>(&node)) {
    return compare_leaf_holds(*c, field(c->column));
  }
  if (const auto* in = std::get_if<Filter::In>(&node)) {
    const PropValue* v = field(in->column);
    if (!present(v)) return false;
    for (const PropValue& candidate : in->values) {
      if (value::compare_prop_values(*v, candidate) == PartialOrdering::Equal) return true;
    }
    return false;
  }
  if (const auto* n = std::get_if<Filter::IsNull>(&node)) return !present(field(n->column));
  if (const auto* n = std::get_if<Filter::IsNotNull>(&node)) return present(field(n->column));
  if (const auto* s = std::get_if<Filter::StartsWith>(&node)) {
    const PropValue* v = field(s->column);
    return v != nullptr && v->kind() == ValueKind::Str && v->as_str().starts_with(s->prefix);
  }
  if (const auto* c = std::get_if<Filter::Contains>(&node)) {
    const PropValue* v = field(c->column);
    if (v == nullptr) return false;
    switch (v->kind()) {
      case ValueKind::Str:
        return c->value.kind() == ValueKind::Str &&
               v->as_str().find(c->value.as_str()) != std::string::npos;
      case ValueKind::List:
        for (const PropValue& item : v->as_list()) {
          if (value::compare_prop_values(item, c->value) == PartialOrdering::Equal) return true;
        }
        return false;
      case ValueKind::Map:
        return c->value.kind() == ValueKind::Str && v->as_map().contains(c->value.as_str());
      default:
        return false;
    }
  }
  if (const auto* l = std::get_if<Filter::Like>(&node)) {
    const PropValue* v = field(l->column);
    return v != nullptr && v->kind() == ValueKind::Str &&
           value::like_match(v->as_str(), l->pattern, l->case_insensitive);
  }
  return false;
}

const std::string* leaf_column(const Filter::Node& node) {
  return std::visit(
      [](const auto& n) -> const std::string* {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Filter::And> || std::is_same_v<T, Filter::Or> ||
                      std::is_same_v<T, Filter::Not>) {
          return nullptr;
        } else {
          return &n.column;
        }
      },
      node);
}

// Any variant but And, Or and Not.
bool is_leaf(const Filter::Node& node) {
  return !std::holds_alternative<Filter::And>(node) && !std::holds_alternative<Filter::Or>(node) &&
         !std::holds_alternative<Filter::Not>(node);
}

}  // namespace

bool eval_filter(const Filter& filter, const TableDef& def, const Row& row) {
  // A leaf, or a conjunction of leaves (the common shapes, evaluated once per row read), is
  // decided without the general walk's heap stack.
  const Filter::Node& top = filter.node();
  if (is_leaf(top)) return eval_leaf(top, def, row);
  if (const auto* a = std::get_if<Filter::And>(&top)) {
    const bool flat = std::all_of(a->children.begin(), a->children.end(),
                                  [](const Filter& child) { return is_leaf(child.node()); });
    if (flat) {
      return std::all_of(a->children.begin(), a->children.end(),
                         [&](const Filter& child) { return eval_leaf(child.node(), def, row); });
    }
  }
  // An explicit stack of the And/Or/Not nodes above the current one; `next` is the index of the
  // child to visit after the current one returns.
  struct Frame {
    const Filter* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Filter* current = &filter;
  bool result = false;
  for (;;) {
    // Descend to a leaf, or to an empty And/Or whose value is known at once.
    for (;;) {
      const Filter::Node& node = current->node();
      if (const auto* n = std::get_if<Filter::Not>(&node)) {
        stack.push_back({current, 0});
        current = n->child.get();
        continue;
      }
      const std::vector<Filter>* children = nullptr;
      if (const auto* a = std::get_if<Filter::And>(&node)) children = &a->children;
      if (const auto* o = std::get_if<Filter::Or>(&node)) children = &o->children;
      if (children == nullptr) {
        result = eval_leaf(node, def, row);
        break;
      }
      if (children->empty()) {
        result = std::holds_alternative<Filter::And>(node);
        break;
      }
      stack.push_back({current, 1});
      current = &(*children)[0];
    }
    // Ascend while a parent's value is decided; stop at the first parent with a child to visit.
    const Filter* descend_into = nullptr;
    while (!stack.empty() && descend_into == nullptr) {
      Frame& top = stack.back();
      const Filter::Node& node = top.node->node();
      if (std::holds_alternative<Filter::Not>(node)) {
        result = !result;
        stack.pop_back();
        continue;
      }
      const bool is_and = std::holds_alternative<Filter::And>(node);
      const auto& children =
          is_and ? std::get<Filter::And>(node).children : std::get<Filter::Or>(node).children;
      if (result != is_and || top.next == children.size()) {
        stack.pop_back();  // an And that failed or an Or that held, or all children seen
        continue;
      }
      descend_into = &children[top.next++];
    }
    if (descend_into == nullptr) return result;
    current = descend_into;
  }
}

bool query_matches(const Query& query, const TableDef& def, const Row& row) {
  for (const Filter& f : query.filter) {
    if (!eval_filter(f, def, row)) return false;
  }
  return true;
}

bool CoveredLeaves::covers(const Filter::Compare& c) const {
  if (column.empty() || c.column != column || c.value.kind() != kind) return false;
  if (range) {
    return c.op == CompareOp::Lt || c.op == CompareOp::Le || c.op == CompareOp::Gt ||
           c.op == CompareOp::Ge;
  }
  return equal && c.op == CompareOp::Eq && value::prop_value_eq(c.value, *equal);
}

QueryMatcher::QueryMatcher(const Query& query, const TableDef& def, const CoveredLeaves* covered)
    : query_(query), def_(def) {
  // A Compare on a declared column reaches the primary key or the row's value of that name, as
  // row_field does; a dotted path, or any other leaf, leaves the general evaluation in charge.
  auto take = [this, covered](const Filter& f) {
    const auto* c = std::get_if<Filter::Compare>(&f.node());
    if (c == nullptr || find_column(def_, c->column) == nullptr) return false;
    if (covered != nullptr && covered->covers(*c)) return true;
    if (leaves_.empty()) leaves_.reserve(8);  // the few leaves a query usually has, at once
    leaves_.push_back({c, c->column == def_.primary_key});
    return true;
  };
  for (const Filter& f : query.filter) {
    if (const auto* a = std::get_if<Filter::And>(&f.node())) {
      for (const Filter& child : a->children) plain_ = plain_ && take(child);
    } else {
      plain_ = plain_ && take(f);
    }
    if (!plain_) return;
  }
}

bool QueryMatcher::operator()(const Row& row) const {
  if (!plain_) return query_matches(query_, def_, row);
  for (const Leaf& leaf : leaves_) {
    const PropValue* v = leaf.is_pk ? &row.pk : row.values.find(leaf.compare->column);
    if (!compare_leaf_holds(*leaf.compare, v)) return false;
  }
  return true;
}

bool QueryMatcher::matches_stored(const PropValue& pk, std::string_view values) const {
  if (leaves_.empty()) return true;
  // Each leaf is decided on the key, or on the entry of its column met in one walk of the stored
  // entries (its value built once for all the leaves on it), or, when the column is absent, on
  // none. Every leaf must hold, so the order they are decided in does not matter.
  std::uint64_t pending = 0;  // leaves on values not decided yet
  for (std::size_t i = 0; i < leaves_.size(); ++i) {
    if (!leaves_[i].is_pk) {
      pending |= std::uint64_t{1} << i;
    } else if (!compare_leaf_holds(*leaves_[i].compare, &pk)) {
      return false;
    }
  }
  value::FlatPropMapReader entries(values);
  for (std::size_t left = entries.size(); left > 0 && pending != 0; --left) {
    const value::FlatPropMapReader::Entry e = entries.next();
    std::optional<PropValue> v;
    for (std::uint64_t bits = pending; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(bits));
      const Filter::Compare& c = *leaves_[i].compare;
      if (c.column != e.key) continue;
      pending &= ~(std::uint64_t{1} << i);
      // An Int against an Int (the usual range or equality) is compared as it lies.
      if (e.kind == ValueKind::Int && c.value.kind() == ValueKind::Int) {
        const auto x = static_cast<std::int64_t>(value::FlatPropMapReader::word_of(e));
        const std::int64_t y = c.value.as_int();
        const PartialOrdering o = x < y   ? PartialOrdering::Less
                                  : x > y ? PartialOrdering::Greater
                                          : PartialOrdering::Equal;
        if (!compare_holds(c.op, o)) return false;
        continue;
      }
      if (!v) v.emplace(value::FlatPropMapReader::ValueOf{e});
      if (!compare_leaf_holds(c, &*v)) return false;
    }
  }
  for (; pending != 0; pending &= pending - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(pending));
    if (!compare_leaf_holds(*leaves_[i].compare, nullptr)) return false;
  }
  return true;
}

const PropValue* row_field(const TableDef& def, const Row& row, std::string_view name) {
  if (find_column(def, name) != nullptr) {
    return name == def.primary_key ? &row.pk : row.values.find(name);
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view head = name.substr(0, dot);
  const PropValue* base = head == def.primary_key ? &row.pk : row.values.find(head);
  if (base == nullptr) return nullptr;
  std::vector<std::string_view> segments;
  std::string_view rest = name.substr(dot + 1);
  for (;;) {
    const std::size_t next = rest.find('.');
    segments.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return value::lookup_value_path(*base, std::span<const std::string_view>(segments));
}

std::optional<std::string_view> resolve_column_path(const TableDef& def, std::string_view name) {
  if (find_column(def, name) != nullptr) return name;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = name.substr(0, dot);
  if (find_column(def, head) != nullptr) return head;
  return std::nullopt;
}

void filter_columns(const Filter& filter, std::vector<std::string_view>& out) {
  // Room for the few nodes a filter usually has, so that the walk does not grow it step by step.
  constexpr std::size_t kFewNodes = 8;
  out.reserve(kFewNodes);
  std::vector<const Filter*> pending;
  pending.reserve(kFewNodes);
  pending.push_back(&filter);
  while (!pending.empty()) {
    const Filter* f = pending.back();
    pending.pop_back();
    const Filter::Node& node = f->node();
    if (const std::string* column = leaf_column(node)) {
      out.push_back(*column);
    } else if (const auto* n = std::get_if<Filter::Not>(&node)) {
      pending.push_back(n->child.get());
    } else {
      const auto& children = std::holds_alternative<Filter::And>(node)
                                 ? std::get<Filter::And>(node).children
                                 : std::get<Filter::Or>(node).children;
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
    }
  }
}

CoreError unknown_column_error(const TableDef& def, std::string_view name) {
  return CoreError::schema_mismatch(def.name, value::fmt("unknown column '{}'", name));
}

Result<void> validate_query_columns(const Query& query, const TableDef& def,
                                    std::span<const Agg> aggregates) {
  // The filters' names depth first, then the ORDER BY keys: a leaf, or an And of leaves (what a
  // filter mostly is), is checked where it lies, anything deeper through the list of its names.
  std::vector<std::string_view> deeper;
  auto unknown = [&](const Filter& f) -> std::optional<std::string_view> {
    if (const std::string* column = leaf_column(f.node())) {
      if (!resolve_column_path(def, *column)) return *column;
      return std::nullopt;
    }
    deeper.clear();
    filter_columns(f, deeper);
    for (std::string_view name : deeper) {
      if (!resolve_column_path(def, name)) return name;
    }
    return std::nullopt;
  };
  for (const Filter& f : query.filter) {
    if (const auto* a = std::get_if<Filter::And>(&f.node())) {
      for (const Filter& child : a->children) {
        if (auto name = unknown(child)) return fail(unknown_column_error(def, *name));
      }
    } else if (auto name = unknown(f)) {
      return fail(unknown_column_error(def, *name));
    }
  }
  for (const OrderBy& key : query.order_by) {
    if (!resolve_column_path(def, key.column)) return fail(unknown_column_error(def, key.column));
  }
  if (query.columns) {
    for (const std::string& name : *query.columns) {
      if (find_column(def, name) == nullptr) return fail(unknown_column_error(def, name));
    }
  }
  for (const Agg& agg : aggregates) {
    if (agg.kind == Agg::Kind::Count) continue;
    if (find_column(def, agg.column) == nullptr) return fail(unknown_column_error(def, agg.column));
  }
  return {};
}

Result<std::optional<Query>> search_filter_query(const TableDef& def, const Filter* filter) {
  if (filter == nullptr) return std::nullopt;
  Query query;
  query.filter.push_back(*filter);
  if (auto r = validate_query_columns(query, def); !r) return fail(std::move(r.error()));
  return query;
}

}  // namespace vekdb::relational
