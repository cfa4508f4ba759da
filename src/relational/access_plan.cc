#include "relational/access_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "relational/query.h"
#include "relational/schema.h"
#include "value/sortable_key.h"
#include "value/value_compare.h"

namespace vekdb::relational {

using value::fail;

namespace {

bool qualifies(const PropValue& v, ValueKind kind) {
  // Only whether the value has a form matters here, so the form is not built.
  return v.kind() == kind && value::sortable_form_size(v).has_value();
}

// Whether equality_values can give lookup values for `f` on some column: an Eq comparison or an
// In. Cheaper than asking which column, so the planner's loops pass over the other leaves first.
bool equality_shaped(const Filter& f) {
  if (const auto* c = std::get_if<Filter::Compare>(&f.node())) return c->op == CompareOp::Eq;
  return std::holds_alternative<Filter::In>(f.node());
}

// One end of a range while the conjuncts are read: the value of the leaf that set it, borrowed
// from the filter, so that the bound is built once, at the end.
struct RangeEnd {
  const PropValue* value = nullptr;  // null: unbounded
  value::BoundKind kind = value::BoundKind::Unbounded;

  // tighten_bound's rule, applied in place to a candidate end of `v`.
  void tighten(const PropValue& v, value::BoundKind candidate, bool is_lower) {
    if (value == nullptr) {
      *this = {&v, candidate};
      return;
    }
    bool take = false;
    switch (value::compare_prop_values(v, *value)) {
      case value::PartialOrdering::Incomparable:
        break;
      case value::PartialOrdering::Equal:
        take = candidate == value::BoundKind::Excluded;
        break;
      case value::PartialOrdering::Greater:
        take = is_lower;
        break;
      case value::PartialOrdering::Less:
        take = !is_lower;
        break;
    }
    if (take) *this = {&v, candidate};
  }

  ValueBound bound() const {
    if (value == nullptr) return ValueBound::unbounded();
    return ValueBound{kind, *value};
  }
};

// The lookup values an equality conjunct on `column` gives, or none when it gives no plan.
std::optional<std::vector<PropValue>> equality_values(const Filter& f, std::string_view column,
                                                      ValueKind kind) {
  if (const auto* c = std::get_if<Filter::Compare>(&f.node())) {
    if (c->column == column && c->op == CompareOp::Eq && qualifies(c->value, kind)) {
      return std::vector<PropValue>{c->value};
    }
    return std::nullopt;
  }
  if (const auto* in = std::get_if<Filter::In>(&f.node())) {
    if (in->column != column) return std::nullopt;
    for (const PropValue& v : in->values) {
      if (!qualifies(v, kind)) return std::nullopt;
    }
    return dedupe_lookup_values(in->values);
  }
  return std::nullopt;
}

}  // namespace

void flatten_and_conjuncts(std::span<const Filter> filters, std::vector<const Filter*>& out) {
  // Room for the few nodes a query's filter usually has, so that neither list grows step by step.
  constexpr std::size_t kFewNodes = 8;
  out.reserve(kFewNodes);
  // Leaves, and Ands of leaves, the common shapes, go straight in; a walk with a list of its own
  // only for an And within an And.
  auto is_and = [](const Filter& f) { return std::holds_alternative<Filter::And>(f.node()); };
  const bool shallow = std::none_of(filters.begin(), filters.end(), [&](const Filter& f) {
    const auto* a = std::get_if<Filter::And>(&f.node());
    return a != nullptr && std::any_of(a->children.begin(), a->children.end(), is_and);
  });
  if (shallow) {
    for (const Filter& f : filters) {
      if (const auto* a = std::get_if<Filter::And>(&f.node())) {
        for (const Filter& child : a->children) out.push_back(&child);
      } else {
        out.push_back(&f);
      }
    }
    return;
  }
  std::vector<const Filter*> pending;
  pending.reserve(std::max(filters.size(), kFewNodes));
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) pending.push_back(&*it);
  while (!pending.empty()) {
    const Filter* f = pending.back();
    pending.pop_back();
    if (const auto* a = std::get_if<Filter::And>(&f->node())) {
      for (auto it = a->children.rbegin(); it != a->children.rend(); ++it) pending.push_back(&*it);
    } else {
      out.push_back(f);
    }
  }
}

ValueBound tighten_bound(ValueBound current, ValueBound candidate, bool is_lower) {
  if (current.is_unbounded()) return candidate;
  if (candidate.is_unbounded()) return current;
  const auto ord = value::compare_prop_values(candidate.value, current.value);
  switch (ord) {
    case value::PartialOrdering::Incomparable:
      return current;
    case value::PartialOrdering::Equal:
      return candidate.kind == value::BoundKind::Excluded ? candidate : current;
    case value::PartialOrdering::Greater:
      return is_lower ? candidate : current;
    case value::PartialOrdering::Less:
      return is_lower ? current : candidate;
  }
  return current;
}

std::optional<std::pair<ValueBound, ValueBound>> column_key_range(
    std::span<const Filter* const> conjuncts, std::string_view column, ValueKind kind) {
  RangeEnd lower, upper;
  for (const Filter* f : conjuncts) {
    const auto* c = std::get_if<Filter::Compare>(&f->node());
    if (c == nullptr || c->op == CompareOp::Eq || c->op == CompareOp::Ne || c->column != column ||
        !qualifies(c->value, kind)) {
      continue;
    }
    switch (c->op) {
      case CompareOp::Gt:
        lower.tighten(c->value, value::BoundKind::Excluded, true);
        break;
      case CompareOp::Ge:
        lower.tighten(c->value, value::BoundKind::Included, true);
        break;
      case CompareOp::Lt:
        upper.tighten(c->value, value::BoundKind::Excluded, false);
        break;
      case CompareOp::Le:
        upper.tighten(c->value, value::BoundKind::Included, false);
        break;
      case CompareOp::Eq:
      case CompareOp::Ne:
        break;
    }
  }
  if (lower.value == nullptr && upper.value == nullptr) return std::nullopt;
  return std::pair{lower.bound(), upper.bound()};
}

std::vector<PropValue> dedupe_lookup_values(std::span<const PropValue> values) {
  std::unordered_set<std::string> seen;
  std::vector<PropValue> out;
  for (const PropValue& v : values) {
    auto key = value::sortable_value_bytes(v);
    if (!key || !seen.insert(std::move(*key)).second) continue;
    out.push_back(v);
  }
  return out;
}

AccessPlan plan_access(const TableDef& def, std::span<const Filter> filters) {
  std::vector<const Filter*> conjuncts;
  flatten_and_conjuncts(filters, conjuncts);
  const ColumnSchema& pk = primary_key_column(def);

  for (const Filter* f : conjuncts) {
    if (!equality_shaped(*f)) continue;
    if (auto values = equality_values(*f, pk.name, pk.kind)) {
      return {AccessPlan::PkLookups{std::move(*values)}};
    }
  }
  for (const Filter* f : conjuncts) {
    if (!equality_shaped(*f)) continue;
    const std::string* column = nullptr;
    if (const auto* c = std::get_if<Filter::Compare>(&f->node())) column = &c->column;
    if (const auto* in = std::get_if<Filter::In>(&f->node())) column = &in->column;
    if (column == nullptr || !table_def_has_index(def, *column)) continue;
    const ColumnSchema* col = find_column(def, *column);
    if (col == nullptr) continue;
    if (auto values = equality_values(*f, col->name, col->kind)) {
      return {AccessPlan::IndexLookups{col->name, std::move(*values)}};
    }
  }
  if (auto range = column_key_range(conjuncts, pk.name, pk.kind)) {
    return {AccessPlan::PkRange{std::move(range->first), std::move(range->second)}};
  }
  for (const Filter* f : conjuncts) {
    const auto* s = std::get_if<Filter::StartsWith>(&f->node());
    if (s == nullptr || !table_def_has_index(def, s->column)) continue;
    const ColumnSchema* col = find_column(def, s->column);
    if (col == nullptr || col->kind != ValueKind::Str) continue;
    if (s->prefix.find('\0') != std::string::npos) continue;
    return {AccessPlan::IndexPrefix{s->column, s->prefix}};
  }
  for (const std::string& name : def.indexed_columns) {
    const ColumnSchema* col = find_column(def, name);
    if (col == nullptr) continue;
    if (auto range = column_key_range(conjuncts, name, col->kind)) {
      return {AccessPlan::IndexRange{name, std::move(range->first), std::move(range->second)}};
    }
  }
  return {AccessPlan::FullScan{}};
}

CoveredLeaves plan_cover(const AccessPlan& plan, const TableDef& def) {
  CoveredLeaves out;
  if (const auto* r = std::get_if<AccessPlan::PkRange>(&plan.node)) {
    // Every key of the row key space is a form of the key column's kind, so the key range holds
    // exactly the rows within the leaves' range, on the same terms as an index range.
    const ColumnSchema& pk = primary_key_column(def);
    if ((pk.kind == ValueKind::Int || pk.kind == ValueKind::Timestamp) &&
        !value::lower_bound_excludes_every_key(r->lower)) {
      out.column = pk.name;
      out.kind = pk.kind;
      out.range = true;
    }
  } else if (const auto* r = std::get_if<AccessPlan::IndexRange>(&plan.node)) {
    const ColumnSchema* col = find_column(def, r->column);
    // A lower end above the greatest form would widen the key range to unbounded: the stream is
    // empty then (execute_access_plan), but the leaves are only vouched for where the key range
    // is exactly the leaves' own.
    if (col != nullptr && (col->kind == ValueKind::Int || col->kind == ValueKind::Timestamp) &&
        !value::lower_bound_excludes_every_key(r->lower)) {
      out.column = col->name;
      out.kind = col->kind;
      out.range = true;
    }
  } else if (const auto* l = std::get_if<AccessPlan::IndexLookups>(&plan.node)) {
    const ColumnSchema* col = find_column(def, l->column);
    if (col != nullptr && l->values.size() == 1) {
      out.column = col->name;
      out.kind = col->kind;
      out.equal = l->values[0];
    }
  }
  return out;
}

namespace {

// The rows of each lookup value in turn, each value's index range streamed, so that a consumer
// that stops early (a LIMIT) reads no entry and no row beyond the ones it takes.
class IndexLookupsIter final : public RowIter {
 public:
  // Opens the first value's range at once, so that its failure is the plan's own.
  static Result<std::unique_ptr<RowIter>> open(const kv::KvRead& view, const TableHandle& table,
                                               AccessPlan::IndexLookups lookups) {
    std::unique_ptr<IndexLookupsIter> it(new IndexLookupsIter(view, table, std::move(lookups)));
    if (auto opened = it->open_next(); !opened) return fail(std::move(opened.error()));
    return it;
  }

  RowItem next() override {
    while (current_ != nullptr) {
      RowItem item = current_->next();
      if (item) {
        if (expected_ > 0) --expected_;
        return item;
      }
      if (auto opened = open_next(); !opened) {
        current_.reset();
        return RowItem(fail(std::move(opened.error())));
      }
    }
    return std::nullopt;
  }
  Result<bool> take_rows(std::vector<Row>& out, std::uint64_t n) override {
    return take_each(
        n, [&out] { return out.size(); },
        [&out](RowIter& from, std::uint64_t k) { return from.take_rows(out, k); });
  }
  Result<bool> take_stored_rows(StoredRows& out, std::uint64_t n) override {
    return take_each(
        n, [&out] { return out.items.size(); },
        [&out](RowIter& from, std::uint64_t k) { return from.take_stored_rows(out, k); });
  }
  RowSizeHint remaining_hint() const override { return {0, std::nullopt}; }
  void expect(std::uint64_t n) override {
    expected_ = n;
    if (current_ != nullptr) current_->expect(n);
  }

 private:
  IndexLookupsIter(const kv::KvRead& view, const TableHandle& table,
                   AccessPlan::IndexLookups lookups)
      : view_(view), table_(table), lookups_(std::move(lookups)) {}

  // Takes the rows of the next `n` items from the values' streams in turn through
  // take(stream, k), which appends to the output whose length size() tells.
  template <class Size, class Take>
  Result<bool> take_each(std::uint64_t n, Size&& size, Take&& take) {
    std::uint64_t taken = 0;
    while (current_ != nullptr) {
      const std::size_t before = size();
      auto more = take(*current_, n - taken);
      const std::uint64_t got = size() - before;
      taken += got;
      expected_ -= std::min(expected_, got);
      if (!more) {
        if (expected_ > 0) --expected_;
        return more;
      }
      if (*more) return true;
      if (auto opened = open_next(); !opened) {
        current_.reset();
        return fail(std::move(opened.error()));
      }
    }
    return false;
  }

  // The stream of the next value, or none (current_ null) when every value has been read.
  Result<void> open_next() {
    current_.reset();
    if (next_value_ == lookups_.values.size()) return {};
    const PropValue& v = lookups_.values[next_value_++];
    auto stream = index_range_stream(view_, table_, lookups_.column, ValueBound::included(v),
                                     ValueBound::included(v), IndexValues::kColumnKindOnly);
    if (!stream) return fail(std::move(stream.error()));
    current_ = std::move(*stream);
    if (expected_ > 0) current_->expect(expected_);
    return {};
  }

  const kv::KvRead& view_;
  const TableHandle& table_;
  AccessPlan::IndexLookups lookups_;
  std::size_t next_value_ = 0;
  std::unique_ptr<RowIter> current_;
  std::uint64_t expected_ = 0;
};

}  // namespace

Result<std::unique_ptr<RowIter>> execute_access_plan(const kv::KvRead& view,
                                                     const TableHandle& table, AccessPlan plan) {
  using Out = Result<std::unique_ptr<RowIter>>;
  auto scan_rows = [&](const kv::Bound& lo, const kv::Bound& hi) -> Out {
    auto it = view.kv_iter(table.keyspace, lo, hi);
    if (!it) return fail(std::move(it.error()));
    return rows_from_scan(table, std::move(*it));
  };
  auto nothing = []() -> Out { return std::make_unique<RowListIter>(std::vector<Row>{}); };
  return std::visit(
      [&](auto& p) -> Out {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, AccessPlan::PkLookups>) {
          std::vector<Row> rows;
          rows.reserve(p.values.size());
          for (const PropValue& pk : p.values) {
            auto row = get_row(view, table, pk);
            if (!row) return fail(std::move(row.error()));
            if (*row) rows.push_back(std::move(**row));
          }
          return std::make_unique<RowListIter>(std::move(rows));
        } else if constexpr (std::is_same_v<T, AccessPlan::IndexLookups>) {
          return IndexLookupsIter::open(view, table, std::move(p));
        } else if constexpr (std::is_same_v<T, AccessPlan::PkRange>) {
          if (value::lower_bound_excludes_every_key(p.lower)) return nothing();
          auto range = value_key_range(p.lower, p.upper);
          if (!range) return fail(std::move(range.error()));
          return scan_rows(range->first, range->second);
        } else if constexpr (std::is_same_v<T, AccessPlan::IndexPrefix>) {
          return index_prefix_stream(view, table, p.column, p.prefix);
        } else if constexpr (std::is_same_v<T, AccessPlan::IndexRange>) {
          if (value::lower_bound_excludes_every_key(p.lower)) return nothing();
          return index_range_stream(view, table, p.column, p.lower, p.upper,
                                    IndexValues::kColumnKindOnly);
        } else {
          return scan_rows(kv::Bound::unbounded(), kv::Bound::unbounded());
        }
      },
      plan.node);
}

Result<std::unique_ptr<RowIter>> plan_and_scan_rows(const kv::KvRead& view,
                                                    const TableHandle& table, const Query& query) {
  auto inner = execute_access_plan(view, table, plan_access(*table.def, query.filter));
  if (!inner) return fail(std::move(inner.error()));
  return std::unique_ptr<RowIter>(
      std::make_unique<FilteredRowIter>(std::move(*inner), query, table));
}

RowItem FilteredRowIter::next() {
  while (RowItem item = inner_->next()) {
    if (!item->has_value() || matches_(**item)) return item;
  }
  return std::nullopt;
}

RowSizeHint FilteredRowIter::remaining_hint() const {
  return {0, inner_->remaining_hint().upper};
}

std::uint64_t FilteredRowIter::skip_items(std::uint64_t n) {
  std::uint64_t counted = 0;
  while (counted < n) {
    RowItem item = inner_->next();
    if (!item) return n - counted;
    if (!item->has_value() || matches_(**item)) ++counted;
  }
  return 0;
}

}  // namespace vekdb::relational
