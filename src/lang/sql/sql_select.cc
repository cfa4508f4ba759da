/*
 * Executes SQL SELECT against one table in one of two forms. execute_sql_select first resolves the
 * table, the WHERE query, LIMIT and OFFSET. It then picks the aggregate form when there is a GROUP
 * BY or any aggregate item, and the plain form otherwise. The plain form pushes ordering, limit
 * and offset into the relational query and projects each row onto its output columns, reading flat
 * stored values directly when it can. The aggregate form maps each item to a group or aggregate
 * position and runs aggregate_rows. It then sorts, skips OFFSET and truncates to LIMIT on the
 * projected rows itself.
 */
#include "lang/sql/sql_select.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "lang/sql/sql_condition_filter.h"
#include "relational/aggregate.h"
#include "relational/catalog.h"
#include "relational/query.h"
#include "relational/schema.h"
#include "relational/select.h"
#include "value/prop_codec.h"
#include "value/stable_sort.h"
#include "value/text_format.h"
#include "value/value_compare.h"
#include "value/value_debug.h"

namespace vekdb::lang::sql {

namespace {

using relational::Agg;
using relational::AggregateRow;
using relational::Query;
using relational::Row;
using relational::TableDef;
using relational::TableHandle;
using value::CoreError;
using value::fail;
using value::fmt;
using value::PropValue;
using value::Result;

using OutputRow = std::vector<PropValue>;

constexpr std::string_view kNotNonNegative = "{} must be a non-negative integer, got {}";
constexpr std::string_view kStarWithAggregates =
    "SELECT * can't be combined with GROUP BY or aggregates";
constexpr std::string_view kNotGrouped =
    "column '{}' must appear in GROUP BY or be inside an aggregate";
constexpr std::string_view kOrderByNotOutput =
    "ORDER BY '{}' must name an output column of the aggregate query";

// Where an output column of the aggregate form takes its value from: a GROUP BY position, or an
// aggregate's position among the aggregate items.
struct GroupValue {
  // Index into AggregateRow::group: the column's position in GROUP BY.
  std::size_t index;
};
struct AggregateValue {
  // Index into AggregateRow::values, counting only aggregate items. In SELECT city, count(*),
  // sum(n), sum(n) has index 1.
  std::size_t index;
};
using AggregateOutputSource = std::variant<GroupValue, AggregateValue>;

// Position of the output column to compare, and whether its order is reversed.
struct SqlSortKey {
  std::size_t column;
  bool descending;
};

bool is_aggregate_form(const SqlStatement::Select& select) {
  // Any GROUP BY makes the query aggregate, even when no item is an aggregate.
  if (!select.group_by.empty()) return true;
  return std::ranges::any_of(select.items, [](const SelectItem& item) {
    return std::holds_alternative<SelectItem::Aggregate>(item.node);
  });
}

// What an output column of the plain form reads: the row's key, a declared column by name, or a
// path that row_field follows into a column's value.
struct PlainOutput {
  // Key for the primary key column, Column for any other declared column, Path for a name that no
  // column declares.
  enum class Reads { Key, Column, Path };
  std::string path;
  Reads reads;
};

PlainOutput plain_output(const TableDef& def, std::string path) {
  using Reads = PlainOutput::Reads;
  // Checked in order: an undeclared name is Path first, then the primary key name gives Key, and
  // anything else gives Column.
  const Reads reads = relational::find_column(def, path) == nullptr ? Reads::Path
                      : path == def.primary_key                     ? Reads::Key
                                                                    : Reads::Column;
  return PlainOutput{std::move(path), reads};
}

OutputRow project_select_row(const TableDef& def, const Row& row,
                             std::span<const PlainOutput> outputs) {
  OutputRow out;
  out.reserve(outputs.size());
  for (const PlainOutput& output : outputs) {
    // A path that row_field does not find becomes a null value rather than an error.
    const PropValue* field = relational::row_field(def, row, output.path);
    out.push_back(field != nullptr ? *field : PropValue());
  }
  return out;
}

// project_select_row of a row whose values are still a flat stored map, read from those bytes:
// the values row_field would find, without the whole row decoded first. None when an output
// follows a path, which needs the decoded row.
std::optional<OutputRow> project_stored_row(const relational::StoredRows& rows,
                                            const relational::StoredRows::Item& item,
                                            std::span<const PlainOutput> outputs) {
  using Reads = PlainOutput::Reads;
  OutputRow out;
  out.reserve(outputs.size());
  for (const PlainOutput& output : outputs) {
    // A single Path output makes the whole row fall back to decoding, and the values read so far
    // are thrown away.
    if (output.reads == Reads::Path) return std::nullopt;
    if (output.reads == Reads::Key) {
      // The key is taken from the item's row, not from the stored values.
      out.push_back(item.row.pk);
      continue;
    }
    PropValue field;  // Null when the row has no such entry
    // A new reader per output restarts at the first entry, so each column costs a scan of the
    // stored map up to its match.
    value::FlatPropMapReader reader(rows.values_of(item));
    for (std::size_t i = 0; i < reader.size(); ++i) {
      const value::FlatPropMapReader::Entry entry = reader.next();
      // Keys compare exactly, and the first matching entry wins.
      if (entry.key == output.path) {
        field = value::FlatPropMapReader::value_of(entry);
        break;
      }
    }
    out.push_back(std::move(field));
  }
  return out;
}

OutputRow project_aggregate_row(const AggregateRow& group,
                                std::span<const AggregateOutputSource> sources) {
  OutputRow out;
  out.reserve(sources.size());
  for (const AggregateOutputSource& source : sources) {
    if (const auto* g = std::get_if<GroupValue>(&source)) {
      // Group values are indexed by GROUP BY position and aggregate values by aggregate position,
      // as built in run_aggregate_form.
      out.push_back(group.group[g->index]);
    } else {
      out.push_back(group.values[std::get<AggregateValue>(source).index]);
    }
  }
  return out;
}

void sql_order_by_sort(std::vector<OutputRow>& rows, std::span<const SqlSortKey> keys) {
  // The sort is stable, so rows equal on every key keep the order aggregate_rows gave them.
  value::stable_merge_sort(rows, [keys](const OutputRow& a, const OutputRow& b) {
    for (const SqlSortKey& key : keys) {
      value::Ordering order = value::order_prop_values(&a[key.column], &b[key.column]);
      // Descending flips only this key's comparison, and the first key that is not Equal decides.
      // With keys (0 asc, 1 desc), column 1 is compared only on a tie in column 0.
      if (key.descending) order = value::reverse(order);
      if (order != value::Ordering::Equal) return order == value::Ordering::Less;
    }
    return false;
  });
}

Result<QueryResult> run_plain_form(const kv::KvRead& view, const TableHandle& table,
                                   const SqlStatement::Select& select, Query query,
                                   std::optional<std::uint64_t> limit, std::uint64_t offset) {
  const TableDef& def = *table.def;
  // ORDER BY, LIMIT and OFFSET go into the query, so rows are ordered and paged before projection.
  for (const SqlOrderKey& key : select.order_by) {
    query.order_by.push_back(relational::OrderBy{key.path, key.descending});
  }
  query.limit = limit;
  query.offset = offset;

  // One output name and one value path per output column.
  QueryResult result;
  std::vector<PlainOutput> outputs;
  auto output = [&](std::string name, std::string path) {
    result.columns.push_back(std::move(name));
    outputs.push_back(plain_output(def, std::move(path)));
  };
  for (const SelectItem& item : select.items) {
    // * expands to the primary key first, then the other declared columns in definition order.
    if (std::holds_alternative<SelectItem::Star>(item.node)) {
      output(def.primary_key, def.primary_key);
      for (const relational::ColumnSchema& column : def.columns) {
        if (column.name != def.primary_key) output(column.name, column.name);
      }
      continue;
    }
    const auto& column = std::get<SelectItem::Column>(item.node);
    // Each named column path must resolve against the definition; otherwise the statement fails
    // before any rows are read.
    if (!relational::resolve_column_path(def, column.path)) {
      return fail(relational::unknown_column_error(def, column.path));
    }
    // An alias only renames the output; the value still comes from the path.
    output(column.alias.value_or(column.path), column.path);
  }

  // The rows come with their flat values still in their stored bytes, where the selected columns
  // are read without decoding the rest of the row.
  auto rows = relational::select_stored_rows(view, table, query);
  if (!rows) return fail(std::move(rows.error()));
  result.rows.reserve(rows->items.size());
  for (relational::StoredRows::Item& item : rows->items) {
    // Rows not marked stored, or rows with a Path output, are decoded with take_row and projected
    // through row_field.
    if (item.stored) {
      if (auto out = project_stored_row(*rows, item, outputs)) {
        result.rows.push_back(std::move(*out));
        continue;
      }
    }
    result.rows.push_back(project_select_row(def, rows->take_row(item), outputs));
  }
  return result;
}

Result<QueryResult> run_aggregate_form(const kv::KvRead& view, const TableHandle& table,
                                       const SqlStatement::Select& select, const Query& query,
                                       std::optional<std::uint64_t> limit, std::uint64_t offset) {
  const TableDef& def = *table.def;
  QueryResult result;
  std::vector<AggregateOutputSource> sources;
  std::vector<Agg> aggregates;
  for (const SelectItem& item : select.items) {
    if (std::holds_alternative<SelectItem::Star>(item.node)) {
      // * is rejected in the aggregate form wherever it appears among the items.
      return fail(CoreError::invalid_query(std::string(kStarWithAggregates)));
    }
    if (const auto* column = std::get_if<SelectItem::Column>(&item.node)) {
      // A plain column must be one of the GROUP BY paths, matched exactly; its output reads that
      // group position.
      const auto grouped = std::ranges::find(select.group_by, column->path);
      if (grouped == select.group_by.end()) {
        return fail(CoreError::invalid_query(fmt(kNotGrouped, column->path)));
      }
      sources.emplace_back(GroupValue{static_cast<std::size_t>(grouped - select.group_by.begin())});
      result.columns.push_back(column->alias.value_or(column->path));
      continue;
    }
    const auto& aggregate = std::get<SelectItem::Aggregate>(item.node);
    // Only COUNT may omit its argument, as in COUNT(*).
    if (!aggregate.argument && aggregate.func != SqlAggregateFunc::Count) {
      return fail(CoreError::invalid_query(std::string(kOnlyCountAcceptsStar)));
    }
    sources.emplace_back(AggregateValue{aggregates.size()});
    aggregates.push_back(sql_aggregate_spec(aggregate.func, aggregate.argument));
    result.columns.push_back(
        aggregate.alias.value_or(sql_aggregate_output_name(aggregate.func, aggregate.argument)));
  }
  // GROUP BY paths are checked after the items, so an ungrouped item is reported before an unknown
  // GROUP BY column.
  for (const std::string& path : select.group_by) {
    if (!relational::resolve_column_path(def, path)) {
      return fail(relational::unknown_column_error(def, path));
    }
  }

  auto groups = relational::aggregate_rows(view, table, query, select.group_by, aggregates);
  if (!groups) return fail(std::move(groups.error()));
  result.rows.reserve(groups->size());
  for (const AggregateRow& group : *groups) {
    result.rows.push_back(project_aggregate_row(group, sources));
  }

  if (!select.order_by.empty()) {
    // Each item gave one output column, so an item's position is its output column's.
    std::vector<SqlSortKey> keys;
    for (const SqlOrderKey& key : select.order_by) {
      // An ORDER BY name first matches output names, aliases included, and failing that a column
      // item with that path. SELECT city AS c, count(*) ... ORDER BY city finds no output named
      // city and sorts by item 0.
      auto named = std::ranges::find(result.columns, key.path);
      std::size_t column = static_cast<std::size_t>(named - result.columns.begin());
      if (named == result.columns.end()) {
        auto item = std::ranges::find_if(select.items, [&key](const SelectItem& i) {
          const auto* c = std::get_if<SelectItem::Column>(&i.node);
          return c != nullptr && c->path == key.path;
        });
        if (item == select.items.end()) {
          return fail(CoreError::invalid_query(fmt(kOrderByNotOutput, key.path)));
        }
        column = static_cast<std::size_t>(item - select.items.begin());
      }
      keys.push_back(SqlSortKey{column, key.descending});
    }
    sql_order_by_sort(result.rows, keys);
  }

  // OFFSET is applied after sorting and clamped to the row count: an offset of 5 over 3 groups
  // leaves no rows.
  const std::size_t dropped =
      static_cast<std::size_t>(std::min<std::uint64_t>(offset, result.rows.size()));
  result.rows.erase(result.rows.begin(),
                    result.rows.begin() + static_cast<std::ptrdiff_t>(dropped));
  // Truncates only when LIMIT is below the remaining count, so a LIMIT of 0 yields no rows.
  if (limit && *limit < result.rows.size()) result.rows.resize(static_cast<std::size_t>(*limit));
  return result;
}

}  // namespace

Result<std::optional<std::uint64_t>> resolve_limit_or_offset(const std::optional<Literal>& literal,
                                                             const QueryParams& params,
                                                             std::string_view clause) {
  // An absent clause gives none; execute_sql_select then turns a missing OFFSET into 0.
  if (!literal) return std::nullopt;
  auto resolved = resolve_literal(*literal, params);
  if (!resolved) return fail(std::move(resolved.error()));
  // Only an Int of at least 0 passes. A float, a string or -1 fails with an error naming the
  // clause and the value.
  if (resolved->kind() == value::ValueKind::Int && resolved->as_int() >= 0) {
    return static_cast<std::uint64_t>(resolved->as_int());
  }
  return fail(
      CoreError::invalid_query(fmt(kNotNonNegative, clause, value::debug_prop_value(*resolved))));
}

Agg sql_aggregate_spec(SqlAggregateFunc func, const std::optional<std::string>& argument) {
  std::string column = argument.value_or("");
  switch (func) {
    case SqlAggregateFunc::Count:
      // COUNT with an argument counts that column, and COUNT without one counts rows. The other
      // functions take the argument name, which is empty when absent.
      return argument ? Agg{Agg::Kind::CountColumn, std::move(column)} : Agg{Agg::Kind::Count, {}};
    case SqlAggregateFunc::Sum:
      return Agg{Agg::Kind::Sum, std::move(column)};
    case SqlAggregateFunc::Avg:
      return Agg{Agg::Kind::Avg, std::move(column)};
    case SqlAggregateFunc::Min:
      return Agg{Agg::Kind::Min, std::move(column)};
    case SqlAggregateFunc::Max:
      return Agg{Agg::Kind::Max, std::move(column)};
  }
  throw std::logic_error("unknown aggregate function");
}

std::string sql_aggregate_output_name(SqlAggregateFunc func,
                                      const std::optional<std::string>& argument) {
  // Names are indexed by the function's enum value, giving for example sum(price), or count(*)
  // when there is no argument.
  static constexpr std::string_view kNames[] = {"count", "sum", "avg", "min", "max"};
  return fmt("{}({})", kNames[static_cast<std::size_t>(func)], argument ? *argument : "*");
}

Result<QueryResult> execute_sql_select(const kv::KvRead& view, const SqlStatement::Select& select,
                                       const QueryParams& params) {
  auto table = relational::get_table_def(view, select.table);
  if (!table) return fail(std::move(table.error()));
  auto query = sql_where_query(select.where, params);
  if (!query) return fail(std::move(query.error()));
  auto limit = resolve_limit_or_offset(select.limit, params, "LIMIT");
  if (!limit) return fail(std::move(limit.error()));
  auto offset = resolve_limit_or_offset(select.offset, params, "OFFSET");
  if (!offset) return fail(std::move(offset.error()));

  if (is_aggregate_form(select)) {
    // A missing OFFSET defaults to 0, while a missing LIMIT stays none.
    return run_aggregate_form(view, *table, select, *query, *limit, offset->value_or(0));
  }
  return run_plain_form(view, *table, select, std::move(*query), *limit, offset->value_or(0));
}

}  // namespace vekdb::lang::sql
