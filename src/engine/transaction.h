// VekDbTransaction: one explicit write transaction, the object behind a transaction handle of the
// exported interface, created by VekDbEngine::begin_transaction.
//
// The store's write transaction is held by the transaction's worker thread (transaction_worker.h);
// the object holds the worker and sends it requests. Fields:
//   transaction_open  the engine's flag (shared with it), true while this transaction is open;
//   state             TransactionState: the worker while open, Closed once it has ended;
//   abort_reason      absent until a data method fails, then the display text of the latest
//                     recorded failure; never cleared.
//
// The data methods (one member per row of the method table, bodies in transaction.cc) follow one
// pattern, written once in `forward`:
//   F1  conversions that can fail run first (a query, a table schema); a failure is recorded as
//       the abort reason and returned;
//   F2  with an abort reason stored, the call fails with TransactionAborted carrying it, sends
//       nothing and records nothing;
//   F3  `state` is locked; Closed fails with TransactionClosed (never recorded);
//   F4  the operation is boxed with its reply channel, sent to the worker, and its reply awaited,
//       `state` still held, so the calls of one transaction run one at a time; a refused send or
//       a reply channel closed without a reply gives Backend "transaction worker thread exited
//       unexpectedly";
//   F6  a failure (other than TransactionClosed) replaces the abort reason with its display text
//       -- before `state` is released, so that a commit waiting on `state` always finds the
//       reason of a call that failed before it (a failed insert_many leaves its first rows pending
//       in the write transaction, which that commit would otherwise make durable);
//   F5  `state` is released;
//   F7  the success value is converted to its interface form, or handed to the call's result sink
//       (a bulk write's keys reach the sink from the worker, as the rows are written).
//
// Lock order: `state`, then `abort_reason`; `state` is never taken while `abort_reason` is held.
// The worker takes neither.
//
// commit and rollback are finish_transaction; the last release of the object (drop_transaction)
// rolls an open transaction back and waits for its worker. The engine's flag is cleared only after
// the worker has reported the end (or, when it failed, its thread has been joined), so engine
// writes resume with the store's writer lock already free. A worker that reported the end goes
// back to its engine for the next transaction, unless the engine is gone or closed.
//
// In the child of a fork, a transaction the parent had open is the parent's: its worker is not in
// this process, so its data methods fail as on a worker that ended, commit fails the same way and
// rollback succeeds, all at once, while the transaction goes on in the parent. The engine's flag
// stays set in the child: there the store's writer lock stays taken by the worker that is not.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/dispatch.h"
#include "engine/ffi_error.h"
#include "engine/lifted_args.h"
#include "engine/object.h"
#include "engine/records.h"
#include "engine/result_sinks.h"
#include "engine/transaction_worker.h"

namespace vekdb::engine {

// The worker while the transaction is open; Closed (empty) once it has been committed, rolled
// back or is being finished. It leaves the open state exactly once and never returns to it.
class TransactionState {
 public:
  explicit TransactionState(TransactionWorker worker) : worker_(std::move(worker)) {}
  bool is_open() const { return worker_.has_value(); }
  TransactionWorker* worker() { return worker_ ? &*worker_ : nullptr; }
  // Takes the worker out and leaves Closed.
  std::optional<TransactionWorker> close() {
    std::optional<TransactionWorker> taken(std::move(worker_));
    worker_.reset();
    return taken;
  }

 private:
  std::optional<TransactionWorker> worker_;
};

class VekDbTransaction final : public Object {
 public:
  VekDbTransaction(std::shared_ptr<std::atomic<bool>> transaction_open,
                   std::weak_ptr<KeptTransactionWorker> kept_worker, TransactionWorker worker)
      : transaction_open_(std::move(transaction_open)),
        kept_worker_(std::move(kept_worker)),
        state_(std::move(worker)) {}

  // ---- The methods of the interface, one per row of its method table ----

  FfiResult<void> commit();
  FfiResult<void> rollback();
  bool is_active();
  FfiResult<void> sql(std::string query, std::vector<FfiPropValue> positional,
                      std::optional<FfiPropMap> named, ResultSink<FfiQueryResult>& out);
  FfiResult<FfiQueryResult> graph_query(std::string query, std::vector<FfiPropValue> positional,
                                        std::optional<FfiPropMap> named);
  FfiResult<bool> create_table(FfiTableSchema schema);
  FfiResult<void> ensure_table(FfiTableSchema schema);
  FfiResult<bool> drop_table(std::string name);
  FfiResult<FfiPropValue> insert(std::string table, LiftedPropMap values);
  FfiResult<FfiPropValue> upsert(std::string table, LiftedPropMap values);
  FfiResult<void> insert_many(std::string table, PropMapRows rows,
                              ResultSink<std::vector<FfiPropValue>>& keys);
  FfiResult<void> upsert_many(std::string table, PropMapRows rows,
                              ResultSink<std::vector<FfiPropValue>>& keys);
  FfiResult<std::uint64_t> update_rows(std::string table, FfiQuery query, FfiPropMap set);
  FfiResult<std::uint64_t> delete_rows(std::string table, FfiQuery query);
  FfiResult<void> get_row(std::string table, LiftedPropValue&& pk,
                          ResultSink<std::optional<FfiRow>>& out);
  FfiResult<void> select(std::string table, FfiQuery query, ResultSink<std::vector<FfiRow>>& out);
  FfiResult<std::uint64_t> count(std::string table, FfiQuery query);
  FfiResult<std::uint64_t> create_node(std::string label, FfiPropMap properties);
  FfiResult<std::uint64_t> create_edge(std::uint64_t from, std::string edge_type, std::uint64_t to,
                                       FfiPropMap properties);
  FfiResult<std::vector<std::uint64_t>> create_nodes_bulk(std::vector<FfiNodeInput> nodes);
  FfiResult<std::vector<std::uint64_t>> create_edges_bulk(std::vector<FfiEdgeInput> edges);
  FfiResult<std::optional<FfiNodeRecord>> get_node(std::uint64_t id);
  FfiResult<std::optional<FfiEdgeRecord>> get_edge(std::uint64_t id);
  FfiResult<void> update_node_properties(std::uint64_t id, FfiPropMap set,
                                         std::vector<std::string> unset);
  FfiResult<void> update_edge_properties(std::uint64_t id, FfiPropMap set,
                                         std::vector<std::string> unset);
  FfiResult<void> delete_node(std::uint64_t id);
  FfiResult<bool> delete_edge(std::uint64_t id);
  FfiResult<std::vector<std::uint64_t>> nodes_by_label(std::string label);
  FfiResult<std::vector<std::uint64_t>> find_nodes(std::string label, std::string property,
                                                   FfiPropValue value);
  FfiResult<std::vector<FfiTypedNeighbor>> neighbors(std::uint64_t node, FfiDirection direction,
                                                     std::optional<std::string> edge_type);

  // commit (true) or rollback (false). A finished transaction answers TransactionClosed and
  // nothing changes. Otherwise the transaction ends whatever the outcome: with an abort reason a
  // commit rolls back and fails with TransactionAborted; without one it is the worker's commit
  // outcome; a rollback succeeds. The worker is joined, then the engine's flag cleared.
  FfiResult<void> finish_transaction(bool commit);

  // Steps F2 to F6 around one operation, op(kv::KvWrite&) -> value::Result<V>, run on the worker:
  // its value, or the failure (recorded unless TransactionClosed).
  template <class Op>
  FfiResult<typename WriteOpResult<Op>::value_type> forward(Op op);

  // Replaces the abort reason with the error's display text, unless it is TransactionClosed.
  void record_error_text(const FfiVekError& error);
  // A copy of the abort reason.
  std::optional<std::string> abort_reason() const;

 protected:
  void last_release() override { drop_transaction(); }

 private:
  // The last reference is going: an open transaction is rolled back and its worker joined; a
  // finished one is left as it is.
  void drop_transaction();
  // F1's failure: recorded, then returned.
  std::unexpected<FfiVekError> refuse(FfiVekError error);
  // The bodies of sql and graph_query: the parameters converted here, the text parsed and run by
  // run(txn, text, params) on the worker.
  template <class Run>
  FfiResult<lang::QueryResult> forward_query(std::string query,
                                             std::vector<FfiPropValue> positional,
                                             std::optional<FfiPropMap> named, Run run);
  // The bodies of insert and upsert, and of insert_many and upsert_many.
  FfiResult<FfiPropValue> write_row(std::string table, value::PropMap values, bool upsert);
  FfiResult<void> write_rows(std::string table, PropMapRows rows, bool upsert,
                             ResultSink<std::vector<FfiPropValue>>& keys);

  std::shared_ptr<std::atomic<bool>> transaction_open_;
  // Where the worker goes when the transaction has ended; the engine owns it.
  std::weak_ptr<KeptTransactionWorker> kept_worker_;
  std::mutex state_mu_;
  TransactionState state_;
  mutable std::mutex abort_mu_;
  std::optional<std::string> abort_reason_;
};

template <class Op>
FfiResult<typename WriteOpResult<Op>::value_type> VekDbTransaction::forward(Op op) {
  using V = typename WriteOpResult<Op>::value_type;
  static_assert(IsCoreResult<WriteOpResult<Op>>::value, "an operation returns value::Result<V>");
  if (std::optional<std::string> reason = abort_reason()) {
    return ffi_fail(FfiVekError::transaction_aborted(std::move(*reason)));
  }
  std::lock_guard state_lock(state_mu_);
  TransactionWorker* worker = state_.worker();
  if (worker == nullptr) return ffi_fail(FfiVekError::of(FfiVekError::Kind::TransactionClosed));
  auto box = std::make_shared<BoxedOperation<V, Op>>(std::move(op));
  FfiResult<V> result =
      worker->send(RunRequest(box)) ? box->wait_reply(worker->core()) : ffi_fail(worker_exited());
  if (!result) record_error_text(result.error());
  return result;
}

}  // namespace vekdb::engine
