// VekDbTransaction: finishing and releasing a transaction, the abort reason, and the data methods.
//
// Each data method runs its failing conversions first (F1), then hands one operation to forward,
// which runs it on the worker against the transaction's write transaction; the success value is
// converted on the caller's side afterwards (F7). Arguments that cannot fail to convert travel to
// the worker in interface form and are converted there, inside the operation; the one exception
// is the value of find_nodes, which its lookup takes in core form.
#include "engine/transaction.h"

#include "engine/conversions.h"
#include "engine/graph_ops.h"
#include "engine/relational_ops.h"
#include "graph/graph_write.h"
#include "graph/index_lookup.h"
#include "lang/graph/graph_execute.h"
#include "lang/sql/sql_runner.h"
#include "relational/table_lifecycle.h"

namespace vekdb::engine {

namespace {

using Kind = FfiVekError::Kind;

FfiVekError transaction_closed() {
  return FfiVekError::of(Kind::TransactionClosed);
}

}  // namespace

// ---- Lifecycle ----

FfiResult<void> VekDbTransaction::finish_transaction(bool commit) {
  std::optional<TransactionWorker> worker = [this] {
    std::lock_guard state_lock(state_mu_);
    return state_.close();
  }();
  // A finished transaction touches nothing: the flag may belong to a later transaction by now.
  if (!worker) return ffi_fail(transaction_closed());
  std::optional<std::string> reason = abort_reason();
  // Forked from the process that began it: the transaction goes on there, and here its write
  // transaction keeps the store's writer lock for good, so engine writes must stay refused.
  const bool inherited = !worker->of_this_process();

  // With a stored reason a commit becomes a rollback: every write is discarded.
  std::optional<value::Result<void>> ended = worker->end_transaction(commit && !reason);
  FfiResult<void> outcome;
  if (commit && reason) {
    outcome = ffi_fail(FfiVekError::transaction_aborted(std::move(*reason)));
  } else if (commit) {
    outcome = ended ? ffi_result_from_core(std::move(*ended)) : ffi_fail(worker_exited());
  }
  if (std::shared_ptr<KeptTransactionWorker> kept = kept_worker_.lock(); kept && ended) {
    kept->keep(std::move(*worker));
  } else {
    stop_transaction_worker(std::move(*worker));  // its thread has ended, or ends now
  }
  // Last: the worker has let go of the transaction, so its write transaction is committed or gone
  // and the store's writer lock free by the time engine writes are let in again.
  if (!inherited) transaction_open_->exchange(false);
  return outcome;
}

void VekDbTransaction::drop_transaction() {
  (void)finish_transaction(/*commit=*/false);
}

FfiResult<void> VekDbTransaction::commit() {
  return finish_transaction(/*commit=*/true);
}

FfiResult<void> VekDbTransaction::rollback() {
  // Rolling back what has already ended leaves nothing to undo: that is success to the caller.
  FfiResult<void> outcome = finish_transaction(/*commit=*/false);
  if (!outcome && outcome.error().kind == Kind::TransactionClosed) return {};
  return outcome;
}

bool VekDbTransaction::is_active() {
  std::lock_guard state_lock(state_mu_);
  return state_.is_open();
}

// ---- The abort reason ----

void VekDbTransaction::record_error_text(const FfiVekError& error) {
  if (error.kind == Kind::TransactionClosed) return;
  std::string text = format_ffi_error(error);  // formatted before the lock is taken
  std::lock_guard lock(abort_mu_);
  abort_reason_ = std::move(text);
}

std::optional<std::string> VekDbTransaction::abort_reason() const {
  std::lock_guard lock(abort_mu_);
  return abort_reason_;
}

std::unexpected<FfiVekError> VekDbTransaction::refuse(FfiVekError error) {
  record_error_text(error);
  return ffi_fail(std::move(error));
}

// ---- Query languages ----

template <class Run>
FfiResult<lang::QueryResult> VekDbTransaction::forward_query(std::string query,
                                                             std::vector<FfiPropValue> positional,
                                                             std::optional<FfiPropMap> named,
                                                             Run run) {
  lang::QueryParams params = query_params_from_ffi(std::move(positional), std::move(named));
  auto result =
      forward([query = std::move(query), params = std::move(params),
               run](kv::KvWrite& txn) mutable { return run(txn, query, std::move(params)); });
  if (!result) return ffi_fail(std::move(result.error()));
  return std::move(*result);
}

FfiResult<void> VekDbTransaction::sql(std::string query, std::vector<FfiPropValue> positional,
                                      std::optional<FfiPropMap> named,
                                      ResultSink<FfiQueryResult>& out) {
  auto result =
      forward_query(std::move(query), std::move(positional), std::move(named),
                    [](kv::KvWrite& txn, std::string_view text, lang::QueryParams params) {
                      return lang::sql::run_sql(txn, text, std::move(params));
                    });
  if (!result) return ffi_fail(std::move(result.error()));
  out.result(*result);
  return {};
}

FfiResult<FfiQueryResult> VekDbTransaction::graph_query(std::string query,
                                                        std::vector<FfiPropValue> positional,
                                                        std::optional<FfiPropMap> named) {
  auto result =
      forward_query(std::move(query), std::move(positional), std::move(named),
                    [](kv::KvWrite& txn, std::string_view text, lang::QueryParams params) {
                      return lang::graph::run_graph_query(txn, text, std::move(params));
                    });
  if (!result) return ffi_fail(std::move(result.error()));
  return query_result_to_ffi(std::move(*result));
}

// ---- Relational tables ----

FfiResult<bool> VekDbTransaction::create_table(FfiTableSchema schema) {
  auto table = table_schema_from_ffi(std::move(schema));
  if (!table) return refuse(std::move(table.error()));
  return forward([table = std::move(*table)](kv::KvWrite& txn) {
    return relational::create_table(txn, table);
  });
}

FfiResult<void> VekDbTransaction::ensure_table(FfiTableSchema schema) {
  auto table = table_schema_from_ffi(std::move(schema));
  if (!table) return refuse(std::move(table.error()));
  return forward([table = std::move(*table)](kv::KvWrite& txn) {
    return relational::ensure_table(txn, table);
  });
}

FfiResult<bool> VekDbTransaction::drop_table(std::string name) {
  return forward(
      [name = std::move(name)](kv::KvWrite& txn) { return relational::drop_table(txn, name); });
}

// ---- Relational rows ----

FfiResult<FfiPropValue> VekDbTransaction::insert(std::string table, LiftedPropMap values) {
  return write_row(std::move(table), std::move(values.map), /*upsert=*/false);
}

FfiResult<FfiPropValue> VekDbTransaction::upsert(std::string table, LiftedPropMap values) {
  return write_row(std::move(table), std::move(values.map), /*upsert=*/true);
}

FfiResult<void> VekDbTransaction::insert_many(std::string table, PropMapRows rows,
                                              ResultSink<std::vector<FfiPropValue>>& keys) {
  return write_rows(std::move(table), std::move(rows), /*upsert=*/false, keys);
}

FfiResult<void> VekDbTransaction::upsert_many(std::string table, PropMapRows rows,
                                              ResultSink<std::vector<FfiPropValue>>& keys) {
  return write_rows(std::move(table), std::move(rows), /*upsert=*/true, keys);
}

FfiResult<FfiPropValue> VekDbTransaction::write_row(std::string table, value::PropMap values,
                                                    bool upsert) {
  auto key = forward(
      [table = std::move(table), values = std::move(values), upsert](kv::KvWrite& txn) mutable {
        return insert_row_in_txn(txn, table, std::move(values), upsert);
      });
  if (!key) return ffi_fail(std::move(key.error()));
  return prop_value_to_ffi(std::move(*key));
}

FfiResult<void> VekDbTransaction::write_rows(std::string table, PropMapRows rows, bool upsert,
                                             ResultSink<std::vector<FfiPropValue>>& keys) {
  // The keys go to the caller's sink from the worker as the rows are written: the caller waits
  // for the reply, and a failed call drops what the sink took.
  return forward(
      [table = std::move(table), rows = std::move(rows), upsert, &keys](kv::KvWrite& txn) mutable {
        return insert_rows_in_txn(txn, table, std::move(rows), upsert, keys);
      });
}

FfiResult<std::uint64_t> VekDbTransaction::update_rows(std::string table, FfiQuery query,
                                                       FfiPropMap set) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return refuse(std::move(converted.error()));
  return forward([table = std::move(table), query = std::move(*converted),
                  set = std::move(set)](kv::KvWrite& txn) mutable {
    return update_rows_in_txn(txn, table, query, std::move(set));
  });
}

FfiResult<std::uint64_t> VekDbTransaction::delete_rows(std::string table, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return refuse(std::move(converted.error()));
  return forward([table = std::move(table), query = std::move(*converted)](kv::KvWrite& txn) {
    return delete_rows_in_txn(txn, table, query);
  });
}

FfiResult<void> VekDbTransaction::get_row(std::string table, LiftedPropValue&& pk,
                                          ResultSink<std::optional<FfiRow>>& out) {
  auto row =
      forward([table = std::move(table), pk = std::move(pk.value)](kv::KvWrite& txn) mutable {
        return get_row_in_txn(txn, table, std::move(pk));
      });
  if (!row) return ffi_fail(std::move(row.error()));
  if (*row) out.decoded(**row);
  return {};
}

FfiResult<void> VekDbTransaction::select(std::string table, FfiQuery query,
                                         ResultSink<std::vector<FfiRow>>& out) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return refuse(std::move(converted.error()));
  auto rows = forward([table = std::move(table), query = std::move(*converted)](kv::KvWrite& txn) {
    return select_in_txn(txn, table, query);
  });
  if (!rows) return ffi_fail(std::move(rows.error()));
  out.rows(*rows);
  return {};
}

FfiResult<std::uint64_t> VekDbTransaction::count(std::string table, FfiQuery query) {
  auto converted = query_from_ffi(std::move(query));
  if (!converted) return refuse(std::move(converted.error()));
  return forward([table = std::move(table), query = std::move(*converted)](kv::KvWrite& txn) {
    return count_in_txn(txn, table, query);
  });
}

// ---- Graph ----

FfiResult<std::uint64_t> VekDbTransaction::create_node(std::string label, FfiPropMap properties) {
  return forward(
      [label = std::move(label), properties = std::move(properties)](kv::KvWrite& txn) mutable {
        return create_node_in_txn(txn, label, std::move(properties));
      });
}

FfiResult<std::uint64_t> VekDbTransaction::create_edge(std::uint64_t from, std::string edge_type,
                                                       std::uint64_t to, FfiPropMap properties) {
  return forward([from, edge_type = std::move(edge_type), to,
                  properties = std::move(properties)](kv::KvWrite& txn) mutable {
    return create_edge_in_txn(txn, from, edge_type, to, std::move(properties));
  });
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::create_nodes_bulk(
    std::vector<FfiNodeInput> nodes) {
  return forward([nodes = std::move(nodes)](kv::KvWrite& txn) mutable {
    return create_nodes_bulk_in_txn(txn, std::move(nodes));
  });
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::create_edges_bulk(
    std::vector<FfiEdgeInput> edges) {
  return forward([edges = std::move(edges)](kv::KvWrite& txn) mutable {
    return create_edges_bulk_in_txn(txn, std::move(edges));
  });
}

FfiResult<std::optional<FfiNodeRecord>> VekDbTransaction::get_node(std::uint64_t id) {
  return forward([id](kv::KvWrite& txn) { return get_node_in_view(txn, id); });
}

FfiResult<std::optional<FfiEdgeRecord>> VekDbTransaction::get_edge(std::uint64_t id) {
  return forward([id](kv::KvWrite& txn) { return get_edge_in_view(txn, id); });
}

FfiResult<void> VekDbTransaction::update_node_properties(std::uint64_t id, FfiPropMap set,
                                                         std::vector<std::string> unset) {
  return forward([id, set = std::move(set), unset = std::move(unset)](kv::KvWrite& txn) mutable {
    return update_node_properties_in_txn(txn, id, std::move(set), std::move(unset));
  });
}

FfiResult<void> VekDbTransaction::update_edge_properties(std::uint64_t id, FfiPropMap set,
                                                         std::vector<std::string> unset) {
  return forward([id, set = std::move(set), unset = std::move(unset)](kv::KvWrite& txn) mutable {
    return update_edge_properties_in_txn(txn, id, std::move(set), std::move(unset));
  });
}

FfiResult<void> VekDbTransaction::delete_node(std::uint64_t id) {
  return forward([id](kv::KvWrite& txn) { return graph::delete_node(txn, id); });
}

FfiResult<bool> VekDbTransaction::delete_edge(std::uint64_t id) {
  return forward([id](kv::KvWrite& txn) { return graph::delete_edge(txn, id); });
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::nodes_by_label(std::string label) {
  return forward(
      [label = std::move(label)](kv::KvWrite& txn) { return graph::nodes_by_label(txn, label); });
}

FfiResult<std::vector<std::uint64_t>> VekDbTransaction::find_nodes(std::string label,
                                                                   std::string property,
                                                                   FfiPropValue value) {
  return forward([label = std::move(label), property = std::move(property),
                  value = prop_value_from_ffi(std::move(value))](kv::KvWrite& txn) {
    return graph::find_nodes_by_property(txn, label, property, value);
  });
}

FfiResult<std::vector<FfiTypedNeighbor>> VekDbTransaction::neighbors(
    std::uint64_t node, FfiDirection direction, std::optional<std::string> edge_type) {
  return forward([node, direction, edge_type = std::move(edge_type)](kv::KvWrite& txn) {
    return neighbors_in_view(txn, node, direction, edge_type);
  });
}

}  // namespace vekdb::engine
