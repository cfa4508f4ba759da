/*
 * Creates, drops and lists the vector indexes of a table's columns inside one write view, and
 * prunes them when a schema change makes a column unfit. Creation checks the table, the column's
 * kind and the parameters, appends the column to the table's index list and writes a fresh
 * AnnMeta. It then reloads that meta as an AnnIndex handle, inserts every existing row's vector
 * through it, and stores the handle's meta once at the end. Dropping removes the list entry and
 * deletes the three key spaces and the meta key. Every step returns on its first failure without
 * undoing earlier writes.
 */
#include "relational/search/vector_lifecycle.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "relational/catalog.h"
#include "relational/query.h"
#include "relational/row_read.h"
#include "relational/schema.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/ann_meta.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/vector_value.h"
#include "relational/search_upkeep.h"
#include "value/sortable_key.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Bounds on m that create_vector_index enforces inclusively; ef_construction has no upper bound,
// only a floor of 1.
constexpr std::uint32_t kMinM = 2;
constexpr std::uint32_t kMaxM = 1024;

// Inserts the vector of every row that has one, in ascending primary-key order, through the one
// handle (and so one node cache) of the whole backfill.
Result<void> backfill_vector_index(kv::KvWrite& view, const TableHandle& table,
                                   std::string_view column, AnnIndex& index) {
  // A row that lacks the column, or whose value vector_from_value rejects, is skipped rather than
  // failing; a key that cannot be encoded or a failed insert ends the whole backfill.
  auto rows = read_all_rows(view, table);
  if (!rows) return fail(std::move(rows.error()));
  for (const Row& row : *rows) {
    const PropValue* stored = row.values.find(column);
    if (stored == nullptr) continue;
    auto vector = vector_from_value(*stored);
    if (!vector) continue;
    auto pk_bytes = value::encode_sortable_value(row.pk);
    if (!pk_bytes) return fail(std::move(pk_bytes.error()));
    // All inserts share one AnnIndex, so changes to its in-memory meta pile up across rows and
    // reach the store only when the caller calls store_ann_meta.
    if (auto r = hnsw_insert_vector(index, view, *pk_bytes, std::move(*vector)); !r) return r;
  }
  return {};
}

}  // namespace

bool is_vector_column(const TableDef& def, std::string_view column) {
  const ColumnSchema* col = find_column(def, column);
  // The primary-key column is refused even when its kind is List or Bytes.
  return col != nullptr && col->name != def.primary_key &&
         (col->kind == ValueKind::List || col->kind == ValueKind::Bytes);
}

Result<bool> create_vector_index(kv::KvWrite& view, std::string_view table, std::string_view column,
                                 const VectorIndexParams& params) {
  auto handle = get_table_def(view, table);
  if (!handle) return fail(std::move(handle.error()));
  const TableDef& def = *handle->def;
  if (find_column(def, column) == nullptr) return fail(unknown_column_error(def, column));
  if (!is_vector_column(def, column)) {
    return fail(CoreError::schema_mismatch(
        def.name,
        value::fmt("vector indexes need a non-key List or Bytes column; '{}' isn't one", column)));
  }
  // For example, m = 1 or m = 1025 is rejected, and so is m = 2 with ef_construction = 0.
  if (params.m < kMinM || params.m > kMaxM || params.ef_construction == 0) {
    return fail(
        CoreError::invalid_query("a vector index needs 2 <= m <= 1024 and ef_construction >= 1"));
  }

  auto columns = load_vector_index_list(view, def.name);
  if (!columns) return fail(std::move(columns.error()));
  // An existing index makes this return false before any write, even if its parameters differ from
  // the ones asked for.
  if (std::ranges::find(*columns, column) != columns->end()) return false;
  // Nodes left behind by an earlier index of the same pair would join the new graph.
  if (auto r = drop_vector_index_storage(view, def.name, column); !r) {
    return fail(std::move(r.error()));
  }
  columns->emplace_back(column);
  if (auto r = store_vector_index_list(view, def.name, *columns); !r) {
    return fail(std::move(r.error()));
  }
  AnnMeta fresh;
  // Stored as the enum's fixed byte, which vector_metric_from_u8 turns back into the metric when
  // the meta is read.
  fresh.metric = static_cast<std::uint8_t>(params.metric);
  fresh.m = params.m;
  fresh.ef_construction = params.ef_construction;
  if (auto r = view.kv_put(kMetaKeyspace, ann_meta_key(def.name, column), encode_ann_meta(fresh));
      !r) {
    return fail(std::move(r.error()));
  }

  // The backfill needs the AnnIndex handle that loading builds from the stored meta; a meta that
  // is absent right after the put is thrown as a logic error, not returned as a Result.
  auto index = load_ann_meta(view, def.name, column);
  if (!index) return fail(std::move(index.error()));
  if (!*index) throw std::logic_error("just written");
  if (auto r = backfill_vector_index(view, *handle, column, **index); !r) {
    return fail(std::move(r.error()));
  }
  // Without this write the stored meta would stay as the fresh one, missing whatever the
  // backfill's inserts changed in the handle.
  if (auto r = store_ann_meta(**index, view); !r) return fail(std::move(r.error()));
  return true;
}

Result<bool> drop_vector_index(kv::KvWrite& view, std::string_view table, std::string_view column) {
  auto columns = load_vector_index_list(view, table);
  if (!columns) return fail(std::move(columns.error()));
  // Only the first entry of that name is erased; the others keep their order.
  const auto at = std::ranges::find(*columns, column);
  if (at == columns->end()) return false;
  columns->erase(at);
  if (auto r = drop_vector_index_storage(view, table, column); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = store_vector_index_list(view, table, *columns); !r) {
    return fail(std::move(r.error()));
  }
  return true;
}

Result<std::vector<VectorIndexInfo>> list_vector_indexes(const kv::KvRead& view,
                                                         std::string_view table) {
  auto columns = load_vector_index_list(view, table);
  if (!columns) return fail(std::move(columns.error()));
  std::vector<VectorIndexInfo> out;
  // Each name is moved out of the loaded list, which is not used after the loop.
  for (std::string& column : *columns) {
    auto index = load_ann_meta(view, table, column);
    if (!index) return fail(std::move(index.error()));
    // A listed column whose AnnMeta is missing is left out of the result without an error.
    if (!*index) continue;
    const AnnMeta& meta = (*index)->ann_meta;
    out.push_back(VectorIndexInfo{
        .column = std::move(column),
        .metric = (*index)->metric,
        .m = meta.m,
        .ef_construction = meta.ef_construction,
        .dimensions = meta.count == 0 ? std::nullopt : std::optional<std::uint32_t>(meta.dim),
        .vectors = meta.count,
    });
  }
  return out;
}

Result<void> drop_vector_index_storage(kv::KvWrite& view, std::string_view table,
                                       std::string_view column) {
  // The nodes, links and primary-key map are cleared in turn, and the meta key is deleted last;
  // the first failure stops the sequence.
  for (std::string_view keyspace :
       {ann_vectors_keyspace(table, column), ann_links_keyspace(table, column),
        ann_pk_keyspace(table, column)}) {
    if (auto r = kv::delete_keyspace_entries(view, keyspace); !r) return r;
  }
  return view.kv_delete(kMetaKeyspace, ann_meta_key(table, column));
}

IndexColumnPartition partition_vector_index_columns(const std::vector<std::string>& columns,
                                                    const TableDef* new_def) {
  return partition_index_columns(columns, new_def, is_vector_column);
}

Result<void> drop_vector_indexes_on_schema_change(kv::KvWrite& view, std::string_view table,
                                                  const TableHandle* new_def) {
  auto columns = load_vector_index_list(view, table);
  if (!columns) return fail(std::move(columns.error()));
  // A null new_def passes a null definition, so every listed column lands in dropped.
  auto parts =
      partition_vector_index_columns(*columns, new_def != nullptr ? new_def->def.get() : nullptr);
  // When nothing is dropped, the list is not rewritten, so an unaffected table gets no write at
  // all.
  if (parts.dropped.empty()) return {};
  for (const std::string& column : parts.dropped) {
    if (auto r = drop_vector_index_storage(view, table, column); !r) return r;
  }
  return store_vector_index_list(view, table, parts.kept);
}

}  // namespace vekdb::relational
