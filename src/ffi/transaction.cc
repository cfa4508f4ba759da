// VekDbTransaction: the methods of an explicit transaction.
#include "ffi/transaction.h"

#include "ffi/conversions.h"
#include "ffi/engine.h"

namespace vekdb::ffi {

// Touches no engine state: its whole body is method_not_available with the method's own name as
// text, as in every method of this class that has no query to check.
FfiResult<void> VekDbTransaction::commit() {
  method_not_available("commit");
}

FfiResult<void> VekDbTransaction::rollback() {
  method_not_available("rollback");
}

// Its result is a plain bool, not an FfiResult, so it has no error value to hand back, yet it
// still ends in method_not_available.
bool VekDbTransaction::is_active() {
  method_not_available("is_active");
}

// All three arguments are taken by value and left unnamed, so the lifted query text and parameters
// are simply destroyed on return, unused.
FfiResult<FfiQueryResult> VekDbTransaction::sql(std::string /*query*/,
                                                std::vector<FfiPropValue> /*positional*/,
                                                std::optional<FfiPropMap> /*named*/) {
  method_not_available("sql");
}

FfiResult<FfiQueryResult> VekDbTransaction::graph_query(std::string /*query*/,
                                                        std::vector<FfiPropValue> /*positional*/,
                                                        std::optional<FfiPropMap> /*named*/) {
  method_not_available("graph_query");
}

// Reports a bool where ensure_table below reports nothing; both stop at method_not_available
// before the schema is read.
FfiResult<bool> VekDbTransaction::create_table(FfiTableSchema /*schema*/) {
  method_not_available("create_table");
}

FfiResult<void> VekDbTransaction::ensure_table(FfiTableSchema /*schema*/) {
  method_not_available("ensure_table");
}

FfiResult<bool> VekDbTransaction::drop_table(std::string /*name*/) {
  method_not_available("drop_table");
}

FfiResult<FfiPropValue> VekDbTransaction::insert(std::string /*table*/, FfiPropMap /*values*/) {
  method_not_available("insert");
}

FfiResult<FfiPropValue> VekDbTransaction::upsert(std::string /*table*/, FfiPropMap /*values*/) {
  method_not_available("upsert");
}

// The rows arrive decoded whole as a std::vector of FfiPropMap, not kept in their buffer as
// engine::PropMapRows.
FfiResult<std::vector<FfiPropValue>> VekDbTransaction::insert_many(
    std::string /*table*/, std::vector<FfiPropMap> /*rows*/) {
  method_not_available("insert_many");
}

FfiResult<std::vector<FfiPropValue>> VekDbTransaction::upsert_many(
    std::string /*table*/, std::vector<FfiPropMap> /*rows*/) {
  method_not_available("upsert_many");
}

// Of the three arguments only the query is named, since only it is used: it is converted before
// the method is refused.
FfiResult<std::uint64_t> VekDbTransaction::update_rows(std::string /*table*/, FfiQuery query,
                                                       FfiPropMap /*set*/) {
  // Converting first means a query that cannot be turned into core form is answered with its
  // conversion error rather than by method_not_available.
  auto converted = query_from_ffi(std::move(query));
  // The conversion's error is moved out and returned through ffi_fail, so method_not_available is
  // not reached for a bad query.
  if (!converted) return ffi_fail(std::move(converted.error()));
  method_not_available("update_rows");
}

// Same order as update_rows: the query is converted and a failure returned before
// method_not_available is called.
FfiResult<std::uint64_t> VekDbTransaction::delete_rows(std::string /*table*/, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  method_not_available("delete_rows");
}

FfiResult<std::optional<FfiRow>> VekDbTransaction::get_row(std::string /*table*/,
                                                           FfiPropValue /*pk*/) {
  method_not_available("get_row");
}

// Same query check as delete_rows comes first; a valid query reaches method_not_available.
FfiResult<std::vector<FfiRow>> VekDbTransaction::select(std::string /*table*/, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  method_not_available("select");
}

// As with select, only a query that converts gets as far as method_not_available.
FfiResult<std::uint64_t> VekDbTransaction::count(std::string /*table*/, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return ffi_fail(std::move(converted.error()));
  method_not_available("count");
}

FfiResult<std::uint64_t> VekDbTransaction::create_node(std::string /*label*/,
                                                       FfiPropMap /*properties*/) {
  method_not_available("create_node");
}

FfiResult<std::uint64_t> VekDbTransaction::create_edge(std::uint64_t /*from*/,
                                                       std::string /*edge_type*/,
                                                       std::uint64_t /*to*/,
                                                       FfiPropMap /*properties*/) {
  method_not_available("create_edge");
}

// The nodes arrive decoded as a vector of FfiNodeInput; none is read before method_not_available.
FfiResult<std::vector<std::uint64_t>> VekDbTransaction::create_nodes_bulk(
    std::vector<FfiNodeInput> /*nodes*/) {
  method_not_available("create_nodes_bulk");
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::create_edges_bulk(
    std::vector<FfiEdgeInput> /*edges*/) {
  method_not_available("create_edges_bulk");
}

FfiResult<std::optional<FfiNodeRecord>> VekDbTransaction::get_node(std::uint64_t /*id*/) {
  method_not_available("get_node");
}

FfiResult<std::optional<FfiEdgeRecord>> VekDbTransaction::get_edge(std::uint64_t /*id*/) {
  method_not_available("get_edge");
}

// Both the properties to set and the names to unset are dropped unread.
FfiResult<void> VekDbTransaction::update_node_properties(std::uint64_t /*id*/, FfiPropMap /*set*/,
                                                         std::vector<std::string> /*unset*/) {
  method_not_available("update_node_properties");
}

FfiResult<void> VekDbTransaction::update_edge_properties(std::uint64_t /*id*/, FfiPropMap /*set*/,
                                                         std::vector<std::string> /*unset*/) {
  method_not_available("update_edge_properties");
}

FfiResult<void> VekDbTransaction::delete_node(std::uint64_t /*id*/) {
  method_not_available("delete_node");
}

FfiResult<bool> VekDbTransaction::delete_edge(std::uint64_t /*id*/) {
  method_not_available("delete_edge");
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::nodes_by_label(std::string /*label*/) {
  method_not_available("nodes_by_label");
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::find_nodes(std::string /*label*/,
                                                                   std::string /*property*/,
                                                                   FfiPropValue /*value*/) {
  method_not_available("find_nodes");
}

// The direction and the optional edge type are dropped unread, whether edge_type holds a value or
// not.
FfiResult<std::vector<FfiTypedNeighbor>> VekDbTransaction::neighbors(
    std::uint64_t /*node*/, FfiDirection /*direction*/, std::optional<std::string> /*edge_type*/) {
  method_not_available("neighbors");
}

}  // namespace vekdb::ffi
