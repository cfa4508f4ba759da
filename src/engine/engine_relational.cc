// VekDbEngine: relational rows, tables and indexes.
//
// Each body converts the arguments that can fail, then hands one operation of relational_ops.h
// (or of the relational catalog) to write() or read(), which run the engine's checks and the
// store work; results are turned into their interface form after the engine lock is released
// (but for a point read's single row).
#include "engine/conversions.h"
#include "engine/engine.h"
#include "engine/relational_ops.h"
#include "relational/catalog.h"
#include "relational/table_lifecycle.h"

namespace vekdb::engine {

namespace {

using value::PropValue;

// Each handle's definition is converted in order. The first conversion that fails discards the
// whole list and returns its error, and an empty input gives an empty vector.
FfiResult<std::vector<FfiTableSchema>> schemas_to_ffi(
    const std::vector<relational::TableHandle>& tables) {
  std::vector<FfiTableSchema> out;
  out.reserve(tables.size());
  for (const relational::TableHandle& table : tables) {
    auto schema = table_schema_to_ffi(*table.def);
    if (!schema) return ffi_fail(std::move(schema.error()));
    out.push_back(std::move(*schema));
  }
  return out;
}

}  // namespace

// ---- Rows ----

FfiResult<FfiPropValue> VekDbEngine::insert(std::string table, LiftedPropMap values) {
  // Shares the whole path with upsert and differs only in the flag handed to insert_row_in_txn;
  // the result is the key that call returns, converted.
  return write_row(table, std::move(values.map), /*upsert=*/false);
}

FfiResult<FfiPropValue> VekDbEngine::upsert(std::string table, LiftedPropMap values) {
  return write_row(table, std::move(values.map), /*upsert=*/true);
}

// The keys reach the sink from inside the write transaction, through insert_rows_in_txn; the
// result itself carries only success or the error.
FfiResult<void> VekDbEngine::insert_many(std::string table, PropMapRows rows,
                                         ResultSink<std::vector<FfiPropValue>>& keys) {
  return write_rows(table, std::move(rows), /*upsert=*/false, keys);
}

FfiResult<void> VekDbEngine::upsert_many(std::string table, PropMapRows rows,
                                         ResultSink<std::vector<FfiPropValue>>& keys) {
  return write_rows(table, std::move(rows), /*upsert=*/true, keys);
}

// The map is moved into the transaction call, and the key it returns is converted to interface
// form only after write has returned.
FfiResult<FfiPropValue> VekDbEngine::write_row(const std::string& table, value::PropMap values,
                                               bool upsert) {
  auto key = write(
      [&](kv::KvWrite& txn) { return insert_row_in_txn(txn, table, std::move(values), upsert); });
  if (!key) return ffi_fail(std::move(key.error()));
  return prop_value_to_ffi(std::move(*key));
}

// Unlike write_row, nothing is converted after the write: the sink is filled inside the
// transaction call itself.
FfiResult<void> VekDbEngine::write_rows(const std::string& table, PropMapRows rows, bool upsert,
                                        ResultSink<std::vector<FfiPropValue>>& keys) {
  return write([&](kv::KvWrite& txn) {
    return insert_rows_in_txn(txn, table, std::move(rows), upsert, keys);
  });
}

FfiResult<std::uint64_t> VekDbEngine::update_rows(std::string table, FfiQuery query,
                                                  FfiPropMap set) {
  // The process check comes before the query conversion, so a forked child gets this error even
  // for a malformed query.
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  // The query is converted before write is called, so a malformed query fails without entering the
  // write path.
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return write(
      [&](kv::KvWrite& txn) { return update_rows_in_txn(txn, table, *converted, std::move(set)); });
}

FfiResult<std::uint64_t> VekDbEngine::delete_rows(std::string table, FfiQuery query) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return write([&](kv::KvWrite& txn) { return delete_rows_in_txn(txn, table, *converted); });
}

// pk and the table text are read by reference, not moved; they only need to live until this call
// returns.
FfiResult<void> VekDbEngine::get_row(TextArg table, LiftedPropValue&& pk,
                                     ResultSink<std::optional<FfiRow>>& out) {
  // One row, handed over where it was read rather than carried out of the read first.
  return read([&](const kv::KvRead& snapshot) {
    return visit_row_in_snapshot(snapshot, table.text, pk.value, out);
  });
}

FfiResult<void> VekDbEngine::select(TextArg table, LiftedQuery&& query,
                                    ResultSink<std::vector<FfiRow>>& out) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  // LiftedQuery already holds the outcome of converting the query. Its error is reported only
  // after the process check, matching the order used by count and the other readers.
  if (!query.query) return ffi_fail(std::move(query.query.error()));
  auto rows = read([&](const kv::KvRead& snapshot) {
    return select_in_snapshot(snapshot, table.text, *query.query);
  });
  if (!rows) return ffi_fail(std::move(rows.error()));
  // The sink receives the rows only after read has returned.
  out.rows(*rows);
  return {};
}

FfiResult<std::uint64_t> VekDbEngine::count(std::string table, FfiQuery query) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return read(
      [&](const kv::KvRead& snapshot) { return count_in_snapshot(snapshot, table, *converted); });
}

FfiResult<std::vector<FfiAggregateRow>> VekDbEngine::aggregate(std::string table, FfiQuery query,
                                                               std::vector<std::string> group_by,
                                                               std::vector<FfiAgg> aggregates) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  // The aggregates are converted in order before any snapshot is read. The first one that fails
  // returns its error, and the rest are not looked at.
  std::vector<relational::Agg> aggs;
  aggs.reserve(aggregates.size());
  for (FfiAgg& agg : aggregates) {
    auto a = agg_from_ffi(std::move(agg));
    if (!a) return ffi_fail(std::move(a.error()));
    aggs.push_back(std::move(*a));
  }
  // group_by and the converted aggregates are passed by reference into the snapshot call and are
  // not copied.
  return read([&](const kv::KvRead& snapshot) {
    return aggregate_in_snapshot(snapshot, table, *converted, group_by, aggs);
  });
}

// ---- Tables and indexes ----

FfiResult<std::vector<FfiTableSchema>> VekDbEngine::list_tables() {
  // The lambda captures nothing: listing needs only the snapshot.
  auto tables = read([](const kv::KvRead& snapshot) { return relational::list_tables(snapshot); });
  if (!tables) return ffi_fail(std::move(tables.error()));
  return schemas_to_ffi(*tables);
}

FfiResult<std::optional<FfiTableSchema>> VekDbEngine::table_schema(std::string name) {
  // No reserved-name check: a reserved or unknown name simply has no entry.
  auto loaded = read(
      [&name](const kv::KvRead& snapshot) { return relational::load_table_def(snapshot, name); });
  if (!loaded) return ffi_fail(std::move(loaded.error()));
  // An empty optional from the catalog means there is no such table, and that is returned as an
  // empty result rather than an error.
  if (!*loaded) return std::nullopt;
  // The definition is converted after read has returned, so a conversion failure surfaces as its
  // own error.
  auto schema = table_schema_to_ffi(*(*loaded)->def);
  if (!schema) return ffi_fail(std::move(schema.error()));
  return std::move(*schema);
}

// Passes on the bool that relational::create_table returns, whereas ensure_table below reports
// only success or failure.
FfiResult<bool> VekDbEngine::create_table(FfiTableSchema schema) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto declared = table_schema_from_ffi(std::move(schema));
  if (!declared) return ffi_fail(std::move(declared.error()));
  return write([&](kv::KvWrite& txn) { return relational::create_table(txn, *declared); });
}

FfiResult<void> VekDbEngine::ensure_table(FfiTableSchema schema) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  auto declared = table_schema_from_ffi(std::move(schema));
  if (!declared) return ffi_fail(std::move(declared.error()));
  return write([&](kv::KvWrite& txn) { return relational::ensure_table(txn, *declared); });
}

// Takes the name as given, with no process check and no conversion step before the write.
FfiResult<bool> VekDbEngine::drop_table(std::string name) {
  return write([&name](kv::KvWrite& txn) { return relational::drop_table(txn, name); });
}

// Index creation and removal share alter_index_in_txn and differ only in the final flag: true
// here, false in drop_index.
FfiResult<void> VekDbEngine::create_index(std::string table, std::string column) {
  return write([&](kv::KvWrite& txn) { return alter_index_in_txn(txn, table, column, true); });
}

FfiResult<void> VekDbEngine::drop_index(std::string table, std::string column) {
  return write([&](kv::KvWrite& txn) { return alter_index_in_txn(txn, table, column, false); });
}

}  // namespace vekdb::engine
