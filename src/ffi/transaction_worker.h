// The worker thread of an explicit transaction, and what callers send it.
//
// The worker, named "vekdb-transaction", begins one write transaction of the store when it starts,
// which takes the store's single writer lock, and keeps both until the transaction ends. It runs
// the requests one at a time, in arrival order:
//   Run(operation)  runs the operation against the write transaction; the operation delivers its
//                   own outcome on its reply channel, and the loop goes on whatever that outcome;
//   Commit(reply)   commits (kv_commit), sends the outcome on the reply channel, and ends: a
//                   failed commit cannot be retried;
//   Rollback        destroys the write transaction uncommitted, which rolls it back, and ends.
// The worker ends the same way when the request channel closes (every sending end released).
//
// An internal failure (an exception) in an operation or in the commit ends the worker too: nothing
// may escape a thread, so the worker catches it itself. Everything it holds is released on the
// way out: the write transaction (rolled back, the writer lock freed), the operation in progress
// without a reply (its caller learns that its reply channel closed), the requests still queued
// and the receiving end of the request channel (later sends fail).
//
// The worker holds a reference of its own to the store, so the store (and a database file with
// its lock) outlives the engine's reference while the transaction is open. It takes no lock of
// the transaction object, so a caller waiting on the worker under such a lock cannot deadlock it.
//
// Operations are written against the store views (kv::KvWrite), so one form of each serves the
// on-disk and the in-memory store alike.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "ffi/channel.h"
#include "ffi/dispatch.h"
#include "ffi/ffi_error.h"
#include "kv/kv_store.h"
#include "lsm/os/worker_thread.h"
#include "value/core_error.h"

namespace vekdb::ffi {

inline constexpr std::string_view kTransactionThreadName = "vekdb-transaction";
inline constexpr std::string_view kWorkerExited = "transaction worker thread exited unexpectedly";
inline constexpr std::string_view kCannotStartThread = "cannot start transaction thread: {}";

// Backend "transaction worker thread exited unexpectedly": what a caller gets when the worker is
// gone before it could reply.
FfiVekError worker_exited();

// One boxed one-shot operation: it owns its arguments and its reply channel.
class TransactionOperation {
 public:
  virtual ~TransactionOperation() = default;
  // On the worker: runs against the write transaction and delivers the outcome on the reply. May
  // throw (an internal failure), leaving the reply undelivered.
  virtual void run(kv::KvWrite& txn) = 0;
  // The worker is done with the operation without a reply: the arguments are released and the
  // reply channel closed.
  virtual void abandon() noexcept = 0;
};

// The boxed operation of a call whose core operation gives value::Result<V>: the call's arguments
// (inside `op`) and its reply channel in one allocation.
template <class V, class Op>
class BoxedOperation final : public TransactionOperation {
 public:
  explicit BoxedOperation(Op op) : op_(std::in_place, std::move(op)) {}

  void run(kv::KvWrite& txn) override {
    value::Result<V> outcome = std::move(*op_)(txn);
    op_.reset();  // the arguments go on the worker, before the caller resumes
    reply_.deliver(std::move(outcome));
  }
  void abandon() noexcept override {
    op_.reset();
    reply_.close();
  }
  // On the caller: the outcome in interface form, or Backend "transaction worker thread exited
  // unexpectedly" when the worker dropped the operation unreplied.
  FfiResult<V> wait_reply() {
    return reply_.wait(
        [](value::Result<V>& outcome) { return ffi_result_from_core(std::move(outcome)); },
        []() -> FfiResult<V> { return ffi_fail(worker_exited()); });
  }

 private:
  std::optional<Op> op_;
  ReplySlot<value::Result<V>> reply_;
};

// The payload of Run: the worker's share of a boxed operation, which is the sending end of its
// reply. Destroying it before the operation has run (the request was refused, the worker ended
// first, or the run threw) abandons the operation.
class RunRequest {
 public:
  explicit RunRequest(std::shared_ptr<TransactionOperation> op) : op_(std::move(op)) {}
  RunRequest(RunRequest&&) noexcept = default;
  RunRequest& operator=(RunRequest&& other) noexcept {
    abandon();
    op_ = std::move(other.op_);
    return *this;
  }
  ~RunRequest() { abandon(); }

  void run(kv::KvWrite& txn) {
    op_->run(txn);
    op_.reset();
  }

 private:
  void abandon() noexcept {
    if (op_) std::exchange(op_, nullptr)->abandon();
  }
  std::shared_ptr<TransactionOperation> op_;
};

struct CommitRequest {
  ReplySender<value::Result<void>> reply;
};
struct RollbackRequest {};

// In tag order: Run, Commit, Rollback.
using TransactionRequest = std::variant<RunRequest, CommitRequest, RollbackRequest>;

// The caller's side of a running worker: the sending end of its request channel and its thread.
// Destroying it stops the worker (stop_transaction_worker).
class TransactionWorker {
 public:
  TransactionWorker(RequestSender<TransactionRequest> requests, lsm::os::WorkerThread thread)
      : requests_(std::move(requests)), thread_(std::move(thread)) {}
  TransactionWorker(TransactionWorker&&) noexcept = default;
  TransactionWorker& operator=(TransactionWorker&&) = delete;
  ~TransactionWorker();

  // Queues a request without waiting. False when the worker has ended; the request has then been
  // destroyed unacted (a Run's reply closed, its arguments released).
  bool send(TransactionRequest request) { return requests_.send(std::move(request)); }
  // Waits for the worker thread to end; later calls return at once.
  void join();

 private:
  RequestSender<TransactionRequest> requests_;
  lsm::os::WorkerThread thread_;  // joinable until joined
};

// Starts the worker on `store` and waits until it has begun its write transaction, which waits
// for the store's writer lock. Fails with Backend "cannot start transaction thread: {}" when no
// thread can be made, with Backend "transaction worker thread exited unexpectedly" when the
// worker ended before it reported, or with the store's own error when the begin failed; in the
// last two cases the thread is detached and ends by itself.
FfiResult<TransactionWorker> start_transaction_worker(std::shared_ptr<kv::KvStore> store);

// Sends Rollback (a refused send is ignored: the worker has ended), waits for the worker thread to
// end, then releases the request channel. The worker ends because of the Rollback, not because its
// channel closed.
void stop_transaction_worker(TransactionWorker worker);

}  // namespace vekdb::ffi
