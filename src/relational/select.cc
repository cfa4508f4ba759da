#include "relational/select.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "kv/keyspace.h"
#include "relational/access_plan.h"
#include "relational/query.h"
#include "relational/row_read.h"
#include "value/saturating.h"
#include "value/sortable_key.h"
#include "value/stable_sort.h"
#include "value/value_compare.h"

namespace vekdb::relational {

using value::fail;
using value::Ordering;
using value::saturating_add;

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// A row held for sorting, with its ORDER BY values looked up once. The row lives on the heap so
// the key pointers into it survive the moves of the sort.
struct Keyed {
  std::unique_ptr<Row> row;
  std::vector<const PropValue*> keys;
};

class OrderBySorter {
 public:
  OrderBySorter(const Query& query, const TableDef& def) : query_(query), def_(def) {}

  Keyed keyed(Row row) const {
    Keyed k{std::make_unique<Row>(std::move(row)), {}};
    k.keys.reserve(query_.order_by.size());
    for (const OrderBy& key : query_.order_by)
      k.keys.push_back(row_field(def_, *k.row, key.column));
    return k;
  }

  bool before(const Keyed& a, const Keyed& b) const {
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
      Ordering o = value::order_prop_values(a.keys[i], b.keys[i]);
      if (query_.order_by[i].descending) o = value::reverse(o);
      if (o != Ordering::Equal) return o == Ordering::Less;
    }
    return false;
  }

  void sort(std::vector<Keyed>& items) const {
    value::stable_merge_sort(items,
                             [this](const Keyed& a, const Keyed& b) { return before(a, b); });
  }

 private:
  const Query& query_;
  const TableDef& def_;
};

// Whether the plan's stream already comes in the order the query asks for, so no sort is needed.
bool stream_is_ordered(const AccessPlan& plan, const Query& query, const TableDef& def) {
  if (query.order_by.empty()) return true;
  if (query.order_by.size() != 1 || query.order_by[0].descending) return false;
  const std::string& column = query.order_by[0].column;
  if (std::holds_alternative<AccessPlan::PkRange>(plan.node) ||
      std::holds_alternative<AccessPlan::FullScan>(plan.node)) {
    return column == def.primary_key;
  }
  // Index prefix and range streams come by the column's sortable bytes, then by primary key. On
  // an indexed column every reached row holds a non-Null value of the column's own kind, for
  // which that byte order is the sort order, and ties stay in stream order either way. Keys and
  // indexed columns are of the sortable kinds alone (Int, Str, Timestamp, Uuid), each totally
  // ordered: no List, nor any other value the sort order does not order consistently, comes so.
  if (const auto* p = std::get_if<AccessPlan::IndexPrefix>(&plan.node)) return column == p->column;
  if (const auto* r = std::get_if<AccessPlan::IndexRange>(&plan.node)) return column == r->column;
  return false;
}

// Gives up the stored bytes of the rows dropped from `rows` since it held `from` items and
// `bytes_from` bytes, moving those of the rows kept since then down over them: a read that keeps
// few of the rows it reads holds the bytes of those few only.
void drop_bytes_of_dropped(StoredRows& rows, std::size_t from, std::size_t bytes_from) {
  std::size_t end = bytes_from;
  for (std::size_t i = from; i < rows.items.size(); ++i) {
    StoredRows::Item& item = rows.items[i];
    if (!item.stored) continue;
    // Bytes are appended in item order, so an item's bytes never lie below `end`.
    if (item.at != end)
      std::memmove(rows.bytes.data() + end, rows.bytes.data() + item.at, item.size);
    item.at = end;
    end += item.size;
  }
  rows.bytes.resize(end);
}

// The rows of an ordered stream that match the query, cut to its window, gathered in `held`;
// flat values stay in their stored bytes where the stream keeps them so. After each read of a
// few dozen rows, `taken(held)` is called, and may take the rows gathered so far away (clearing
// `held`): a caller that goes through a large window so holds a few dozen rows at a time.
// `covered`: the leaves every row of the stream satisfies.
template <class Taken>
Result<void> stream_window(RowIter& stream, const Query& query, const TableDef& def,
                           const CoveredLeaves& covered, StoredRows& held, Taken&& taken) {
  std::optional<std::uint64_t> stop;
  if (query.limit) stop = saturating_add(query.offset, *query.limit);
  if (stop) held.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*stop, 64)));
  // The window is checked before the next row is asked for: a full window reads no row beyond it
  // (on an index stream every row read is a lookup of its own).
  if (!stop) stream.expect(kMaxU64);
  const QueryMatcher matches(query, def, &covered);
  // A row kept in its stored bytes is matched on them; one the matcher cannot decide there is
  // decoded and stays decoded.
  auto keep = [&](StoredRows::Item& item) {
    if (item.stored && matches.decides_stored()) {
      return matches.matches_stored(item.row.pk, held.values_of(item));
    }
    if (item.stored) item = StoredRows::Item{held.take_row(item)};
    return matches(item.row);
  };
  // Rows are taken straight into `held`, as many at a time as the window still needs, and the
  // ones the filter refuses dropped after: no more items are taken than one at a time would. At
  // most a few dozen at a time, so that the rows held beyond those kept stay few, however many the
  // filter refuses.
  constexpr std::uint64_t kMostTaken = 64;
  std::uint64_t matched = 0;  // the rows kept so far, those the offset skips among them
  while (!stop || matched < *stop) {
    const std::uint64_t want = stop ? *stop - matched : kMaxU64;
    if (stop) stream.expect(want);
    const std::size_t from = held.items.size();
    const std::size_t bytes_from = held.bytes.size();
    auto more = stream.take_stored_rows(held, std::min(want, kMostTaken));
    if (!more) return fail(std::move(more.error()));
    std::size_t kept = from;
    for (std::size_t i = from; i < held.items.size(); ++i) {
      if (!keep(held.items[i])) continue;
      if (kept != i) held.items[kept] = std::move(held.items[i]);
      ++kept;
    }
    held.items.resize(kept);
    // The offset skips the first rows matched, as they come.
    const std::uint64_t skip =
        matched < query.offset ? std::min<std::uint64_t>(query.offset - matched, kept - from) : 0;
    held.items.erase(held.items.begin() + static_cast<std::ptrdiff_t>(from),
                     held.items.begin() + static_cast<std::ptrdiff_t>(from + skip));
    matched += kept - from;
    drop_bytes_of_dropped(held, from, bytes_from);
    taken(held);
    if (!*more) break;
  }
  return {};
}

// For a window read whole: the rows stay where they are gathered.
void keep_all(StoredRows&) {}

// Reads every matching row and cuts the stable sort of them to the query's window. Rows the window
// cannot reach are dropped as the read goes: whenever the buffer holds twice offset + limit rows it
// is sorted and cut back to the first offset + limit. That is one stable sort of every row only
// while order_prop_values is a strict weak order over the key values read (then a row that falls
// out sorts after every row kept and can never come back in front of one), so the key values are
// watched, and once they stop being such values no more rows are dropped. When rows were dropped
// before that, the answer is none: the caller reads the rows again with `cut` false, which drops
// none.
Result<std::optional<std::vector<Row>>> sorted_window(RowIter& matches, const Query& query,
                                                      const TableDef& def, bool cut) {
  const OrderBySorter sorter(query, def);
  std::optional<std::uint64_t> keep;
  if (query.limit) keep = saturating_add(query.offset, *query.limit);
  std::vector<value::StrictWeakOrderWatch> watches(query.order_by.size());
  bool cutting = cut && keep;
  bool dropped = false;
  std::vector<Keyed> held;
  matches.expect(kMaxU64);  // every match is read, whatever the window
  while (RowItem item = matches.next()) {
    if (!item->has_value()) return fail(std::move(item->error()));
    if (keep && *keep == 0) continue;
    held.push_back(sorter.keyed(std::move(**item)));
    if (!cutting) continue;
    for (std::size_t i = 0; i < watches.size(); ++i) {
      watches[i].note(held.back().keys[i]);
      if (watches[i].holds()) continue;
      if (dropped) return std::nullopt;
      cutting = false;
    }
    if (cutting && held.size() / 2 >= *keep) {
      sorter.sort(held);
      held.resize(static_cast<std::size_t>(*keep));
      dropped = true;
    }
  }
  sorter.sort(held);
  const std::uint64_t n = held.size();
  const std::uint64_t start = std::min(query.offset, n);
  const std::uint64_t end = query.limit ? std::min(n, saturating_add(start, *query.limit)) : n;
  std::vector<Row> out;
  out.reserve(static_cast<std::size_t>(end - start));
  for (std::uint64_t i = start; i < end; ++i) out.push_back(std::move(*held[i].row));
  return out;
}

std::vector<Row> decoded_rows(StoredRows&& rows) {
  std::vector<Row> out;
  out.reserve(rows.items.size());
  for (StoredRows::Item& item : rows.items) out.push_back(rows.take_row(item));
  return out;
}

void project(std::vector<Row>& rows, const std::vector<std::string>& columns) {
  for (Row& row : rows) {
    PropMap kept;
    for (auto& entry : row.values) {
      if (std::find(columns.begin(), columns.end(), entry.key) != columns.end()) {
        kept.insert(std::move(entry.key), std::move(entry.value));
      }
    }
    row.values = std::move(kept);
  }
}

// The entries of a key range, walked without being copied out.
Result<std::uint64_t> count_entries(const kv::KvRead& view, std::string_view keyspace,
                                    const kv::Bound& lower, const kv::Bound& upper) {
  auto it = view.kv_iter(keyspace, lower, upper);
  if (!it) return fail(std::move(it.error()));
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  auto left = (*it)->skip(kAll);
  if (!left) return fail(std::move(left.error()));
  return static_cast<std::uint64_t>(kAll - *left);
}

// The count of a query whose filter is a single equality or IN on an indexed column, answered
// from the index keys alone without reading a row: every row write keeps the table's indexes
// exact in its own transaction (one entry per row whose value is present and not Null), and a
// value's key form is self-delimiting, so the prefix range of that form holds exactly the entries
// of the rows holding the value. Rows are not decoded on this road, so a damaged row it reaches
// is counted rather than reported. None for any other query, which counts the rows it reads.
std::optional<Result<std::uint64_t>> count_without_rows(const kv::KvRead& view,
                                                        const TableHandle& table,
                                                        const Query& query) {
  std::vector<const Filter*> conjuncts;
  flatten_and_conjuncts(query.filter, conjuncts);
  if (conjuncts.size() != 1) return std::nullopt;
  AccessPlan plan = plan_access(*table.def, query.filter);
  const auto* lookups = std::get_if<AccessPlan::IndexLookups>(&plan.node);
  if (lookups == nullptr) return std::nullopt;
  const std::string_view keyspace = column_index_keyspace(*table.def, lookups->column);
  std::uint64_t total = 0;
  for (const PropValue& v : lookups->values) {
    auto form = value::encode_sortable_value(v);
    if (!form) return Result<std::uint64_t>(fail(std::move(form.error())));
    kv::Bound upper = kv::Bound::unbounded();
    if (auto succ = kv::prefix_successor(*form)) upper = kv::Bound::excluded(std::move(*succ));
    auto n = count_entries(view, keyspace, kv::Bound::included(std::move(*form)), upper);
    if (!n) return n;
    total += *n;
  }
  return total;
}

}  // namespace

void sort_rows_for_order_by(std::vector<Row>& rows, const Query& query, const TableHandle& table) {
  if (rows.size() < 2) return;
  const OrderBySorter sorter(query, *table.def);
  std::vector<Keyed> items;
  items.reserve(rows.size());
  for (Row& row : rows) items.push_back(sorter.keyed(std::move(row)));
  sorter.sort(items);
  for (std::size_t i = 0; i < items.size(); ++i) rows[i] = std::move(*items[i].row);
}

namespace {

// A select's rows as the plan streams them, and whether they come in the query's order.
struct PlannedSelect {
  std::unique_ptr<RowIter> stream;
  bool ordered = false;
  CoveredLeaves covered;  // the leaves every row of the stream satisfies
};

Result<PlannedSelect> plan_select(const kv::KvRead& view, const TableHandle& table,
                                  const Query& query) {
  const TableDef& def = *table.def;
  if (auto r = validate_query_columns(query, def); !r) return fail(std::move(r.error()));
  AccessPlan plan = plan_access(def, query.filter);
  const bool ordered = stream_is_ordered(plan, query, def);
  CoveredLeaves covered = plan_cover(plan, def);
  auto stream = execute_access_plan(view, table, std::move(plan));
  if (!stream) return fail(std::move(stream.error()));
  return PlannedSelect{std::move(*stream), ordered, std::move(covered)};
}

// The rows a select hands over decoded: those it sorts, filters on its own or projects.
Result<std::vector<Row>> decoded_window(const kv::KvRead& view, PlannedSelect planned,
                                        const TableHandle& table, const Query& query) {
  const TableDef& def = *table.def;
  Result<std::vector<Row>> rows;
  if (planned.ordered) {
    StoredRows window;
    auto read = stream_window(*planned.stream, query, def, planned.covered, window, keep_all);
    if (!read) return fail(std::move(read.error()));
    rows = decoded_rows(std::move(window));
  } else {
    FilteredRowIter matches(std::move(planned.stream), query, table);
    auto window = sorted_window(matches, query, def, /*cut=*/true);
    if (!window) return fail(std::move(window.error()));
    if (!*window) {
      // The same plan on the same view streams the same rows in the same order.
      auto again = plan_select(view, table, query);
      if (!again) return fail(std::move(again.error()));
      FilteredRowIter all(std::move(again->stream), query, table);
      window = sorted_window(all, query, def, /*cut=*/false);
      if (!window) return fail(std::move(window.error()));
    }
    rows = std::move(**window);
  }
  if (!rows) return fail(std::move(rows.error()));
  if (query.columns) project(*rows, *query.columns);
  return rows;
}

}  // namespace

Result<StoredRows> select_stored_rows(const kv::KvRead& view, const TableHandle& table,
                                      const Query& query) {
  auto planned = plan_select(view, table, query);
  if (!planned) return fail(std::move(planned.error()));
  if (planned->ordered && !query.columns) {
    StoredRows window;
    auto read =
        stream_window(*planned->stream, query, *table.def, planned->covered, window, keep_all);
    if (!read) return fail(std::move(read.error()));
    return window;
  }
  auto rows = decoded_window(view, std::move(*planned), table, query);
  if (!rows) return fail(std::move(rows.error()));
  StoredRows out;
  out.items.reserve(rows->size());
  for (Row& row : *rows) out.add_decoded(std::move(row));
  return out;
}

Result<void> select_stored_batches(const kv::KvRead& view, const TableHandle& table,
                                   const Query& query,
                                   const std::function<void(StoredRows&)>& batch) {
  auto planned = plan_select(view, table, query);
  if (!planned) return fail(std::move(planned.error()));
  if (planned->ordered && !query.columns) {
    StoredRows held;
    return stream_window(*planned->stream, query, *table.def, planned->covered, held,
                         [&batch](StoredRows& rows) {
                           if (rows.items.empty()) return;
                           batch(rows);
                           rows.clear();
                         });
  }
  auto rows = decoded_window(view, std::move(*planned), table, query);
  if (!rows) return fail(std::move(rows.error()));
  StoredRows all;
  all.items.reserve(rows->size());
  for (Row& row : *rows) all.add_decoded(std::move(row));
  if (!all.items.empty()) batch(all);
  return {};
}

Result<std::vector<Row>> select_rows(const kv::KvRead& view, const TableHandle& table,
                                     const Query& query) {
  auto planned = plan_select(view, table, query);
  if (!planned) return fail(std::move(planned.error()));
  return decoded_window(view, std::move(*planned), table, query);
}

Result<std::uint64_t> count_rows(const kv::KvRead& view, const TableHandle& table,
                                 const Query& query) {
  if (auto r = validate_query_columns(query, *table.def); !r) return fail(std::move(r.error()));
  if (auto counted = count_without_rows(view, table, query)) return std::move(*counted);
  auto stream = plan_and_scan_rows(view, table, query);
  if (!stream) return fail(std::move(stream.error()));
  std::uint64_t n = 0;
  (*stream)->expect(kMaxU64);
  while (RowItem item = (*stream)->next()) {
    if (!item->has_value()) return fail(std::move(item->error()));
    ++n;
  }
  return n;
}

}  // namespace vekdb::relational
