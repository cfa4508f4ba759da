// VekDbEngine: relational rows, tables and indexes.
#include "ffi/conversions.h"
#include "ffi/engine.h"

namespace vekdb::ffi {

// ---- Rows ----

FfiResult<std::vector<FfiAggregateRow>> VekDbEngine::aggregate(
    std::string /*table*/, FfiQuery query, std::vector<std::string> /*group_by*/,
    std::vector<FfiAgg> aggregates) {
  // The query is converted first, so a malformed query comes back as the conversion's own error
  // and never reaches the read outcome below.
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  std::vector<relational::Agg> aggs;
  // Aggregates are converted in the order given, and the first that fails ends the call with its
  // error, so the ones after it are never checked; an empty list leaves aggs empty and goes on.
  for (FfiAgg& agg : aggregates) {
    auto a = agg_from_ffi(std::move(agg));
    if (!a) return ffi_fail(std::move(a.error()));
    aggs.push_back(std::move(*a));
  }
  // Reached only when the query and every aggregate converted.
  return not_available_yet(MethodAccess::kRead, "aggregate");
}

// Like aggregate, count reports a query that fails to convert ahead of its read outcome.
FfiResult<std::uint64_t> VekDbEngine::count(std::string /*table*/, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return not_available_yet(MethodAccess::kRead, "count");
}

// The query is checked even for this write, so a bad filter is reported before the write outcome.
FfiResult<std::uint64_t> VekDbEngine::delete_rows(std::string /*table*/, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return not_available_yet(MethodAccess::kWrite, "delete_rows");
}

// Takes the key as a property value and converts nothing, so its outcome is always that of
// not_available_yet.
FfiResult<std::optional<FfiRow>> VekDbEngine::get_row(std::string /*table*/, FfiPropValue /*pk*/) {
  return not_available_yet(MethodAccess::kRead, "get_row");
}

// Row writes that take property maps convert nothing first; insert, insert_many, upsert and
// upsert_many all go straight to the write outcome.
FfiResult<FfiPropValue> VekDbEngine::insert(std::string /*table*/, FfiPropMap /*values*/) {
  return not_available_yet(MethodAccess::kWrite, "insert");
}

FfiResult<std::vector<FfiPropValue>> VekDbEngine::insert_many(std::string /*table*/,
                                                              std::vector<FfiPropMap> /*rows*/) {
  return not_available_yet(MethodAccess::kWrite, "insert_many");
}

// Select converts its query the same way count does before the read outcome.
FfiResult<std::vector<FfiRow>> VekDbEngine::select(std::string /*table*/, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return not_available_yet(MethodAccess::kRead, "select");
}

// Only the query is converted; the set map goes through no check in this body.
FfiResult<std::uint64_t> VekDbEngine::update_rows(std::string /*table*/, FfiQuery query,
                                                  FfiPropMap /*set*/) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  return not_available_yet(MethodAccess::kWrite, "update_rows");
}

FfiResult<FfiPropValue> VekDbEngine::upsert(std::string /*table*/, FfiPropMap /*values*/) {
  return not_available_yet(MethodAccess::kWrite, "upsert");
}

FfiResult<std::vector<FfiPropValue>> VekDbEngine::upsert_many(std::string /*table*/,
                                                              std::vector<FfiPropMap> /*rows*/) {
  return not_available_yet(MethodAccess::kWrite, "upsert_many");
}

// ---- Tables and indexes ----

FfiResult<void> VekDbEngine::create_index(std::string /*table*/, std::string /*column*/) {
  // Table and index methods take plain names or a schema and convert nothing before their outcome.
  return not_available_yet(MethodAccess::kWrite, "create_index");
}

FfiResult<bool> VekDbEngine::create_table(FfiTableSchema /*schema*/) {
  return not_available_yet(MethodAccess::kWrite, "create_table");
}

FfiResult<void> VekDbEngine::drop_index(std::string /*table*/, std::string /*column*/) {
  return not_available_yet(MethodAccess::kWrite, "drop_index");
}

FfiResult<bool> VekDbEngine::drop_table(std::string /*name*/) {
  return not_available_yet(MethodAccess::kWrite, "drop_table");
}

FfiResult<void> VekDbEngine::ensure_table(FfiTableSchema /*schema*/) {
  return not_available_yet(MethodAccess::kWrite, "ensure_table");
}

// Listing tables and reading one table's schema are the only reads among the table methods.
FfiResult<std::vector<FfiTableSchema>> VekDbEngine::list_tables() {
  return not_available_yet(MethodAccess::kRead, "list_tables");
}

FfiResult<std::optional<FfiTableSchema>> VekDbEngine::table_schema(std::string /*name*/) {
  return not_available_yet(MethodAccess::kRead, "table_schema");
}

}  // namespace vekdb::ffi
