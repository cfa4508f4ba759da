// The worker thread of an explicit transaction, and what callers send it.
//
// The worker, named "vekdb-transaction", runs one transaction at a time, from a Begin to an End,
// each request in arrival order:
//   Begin(store)    begins a write transaction of the store, which takes the store's single writer
//                   lock, and reports on its ready channel; the worker keeps both until the End;
//   Run(operation)  runs the operation against the write transaction; the operation delivers its
//                   own outcome on its reply channel, and the loop goes on whatever that outcome;
//   End(commit)     commits (kv_commit) or destroys the write transaction uncommitted, which rolls
//                   it back; then lets go of the write transaction and the store, and only then
//                   sends the outcome (kv_commit's, or success) on the End's reply channel. A
//                   failed commit cannot be retried: the transaction has ended either way.
// So every request of one transaction runs on one thread, and the caller that has the End's reply
// knows the writer lock free and the store let go of, as if it had joined the thread.
//
// Between two transactions the worker waits for the next Begin, holding nothing of any store:
// its engine keeps it (KeptTransactionWorker), so that a transaction starts without starting a
// thread. A worker ends when its request channel closes (rolling back the transaction it has, if
// any), when its write transaction cannot begin, and at an internal failure (an exception) in an
// operation or in the commit: nothing may escape a thread, so the worker catches it itself.
// Everything it holds is released on the way out: the write transaction (rolled back, the writer
// lock freed), the store, the operation in progress without a reply (its caller learns that its
// reply channel closed), the requests still queued and the receiving end of the request channel
// (later sends fail). A worker that ended is never kept: the next transaction gets a new one.
//
// While it runs a transaction the worker holds a reference of its own to the store, so the store
// (and a database file with its lock) outlives the engine's reference until the transaction
// ends. It takes no lock of the transaction object, so a caller waiting on the worker under such a
// lock cannot deadlock it.
//
// Operations are written against the store views (kv::KvWrite), so one form of each serves the
// on-disk and the in-memory store alike.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/channel.h"
#include "engine/dispatch.h"
#include "engine/ffi_error.h"
#include "kv/kv_store.h"
#include "os/process_generation.h"
#include "os/worker_thread.h"
#include "value/core_error.h"

namespace vekdb::engine {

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
  // unexpectedly" when the worker dropped the operation unreplied. `worker_core`: where the worker
  // was last seen running.
  FfiResult<V> wait_reply(int worker_core) {
    return reply_.wait(
        worker_core,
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

// The start of a transaction: the store to begin a write transaction of, and where to report it.
struct BeginRequest {
  std::shared_ptr<kv::KvStore> store;
  ReplySender<value::Result<void>> ready;
};
// The end of a transaction: commit, or roll back; `ended` carries the outcome once the worker
// holds nothing of the transaction any more.
struct EndRequest {
  bool commit = false;
  ReplySender<value::Result<void>> ended;
};

// In tag order: Begin, Run, End.
using TransactionRequest = std::variant<BeginRequest, RunRequest, EndRequest>;

// The caller's side of a live worker: the sending end of its request channel and its thread.
// Destroying it closes the channel, which rolls back the transaction the worker has, if any, and
// ends the worker, and waits for its thread to end (stop_transaction_worker).
//
// A worker belongs to the process that started it. In the child of a fork its thread does not
// exist: there the worker counts as ended (a request is refused, an end has no outcome), and
// destroying it leaves the channel and the thread handle untouched (os::leave_untouched) instead
// of closing and joining them.
class TransactionWorker {
 public:
  TransactionWorker(RequestSender<TransactionRequest> requests, os::WorkerThread thread)
      : requests_(std::move(requests)), thread_(std::move(thread)) {}
  TransactionWorker(TransactionWorker&&) noexcept = default;
  TransactionWorker& operator=(TransactionWorker&&) = delete;
  ~TransactionWorker();

  // Whether the worker's thread runs in this process.
  bool of_this_process() const { return started_in_ == os::process_generation(); }
  // Queues a request without waiting. False when the worker has ended; the request has then been
  // destroyed unacted (a Run's reply closed, its arguments released).
  bool send(TransactionRequest request) {
    return of_this_process() && requests_.send(std::move(request));
  }
  // The core the worker last took a request on, for waiting on its replies.
  int core() const { return requests_.receiver_core(); }
  // Ends the worker's transaction, committing it or rolling it back, and waits until the worker
  // holds nothing of it: the outcome (kv_commit's, or success for a rollback), or none when the
  // worker ended without replying (it was gone already, or failed in the commit), and must not be
  // kept.
  std::optional<value::Result<void>> end_transaction(bool commit);
  // Lets the thread end by itself: the worker's begin failed, and it ends without a word.
  void detach() { thread_.detach(); }

 private:
  RequestSender<TransactionRequest> requests_;
  os::WorkerThread thread_;  // joinable until joined or detached
  std::uint32_t started_in_ = os::process_generation();
};

// The worker an engine keeps between its transactions. Kept, a worker waits for its next Begin
// holding no store, no write transaction and no lock, so it keeps no database open and no file
// locked. At most one is kept; once the engine has closed, none. Destroying the keeper stops the
// worker it keeps. Its calls may come from any thread.
class KeptTransactionWorker {
 public:
  // The kept worker, which is kept no longer; none when there is none, or when the one kept is of
  // the process this one was forked from (it is left untouched).
  std::optional<TransactionWorker> take();
  // Keeps a worker that ended its transaction, unless the keeper is closed or keeps one already:
  // then the worker is stopped.
  void keep(TransactionWorker worker);
  // Stops the kept worker and keeps none from now on.
  void close();

 private:
  std::mutex mu_;
  std::optional<TransactionWorker> idle_;
  bool closed_ = false;
};

// Gives a worker to a transaction and waits until it has begun its write transaction on `store`,
// which waits for the store's writer lock: the worker `kept` keeps, or a new one. Fails with
// Backend "cannot start transaction thread: {}" when no thread can be made, with Backend
// "transaction worker thread exited unexpectedly" when the worker ended before it reported, or
// with the store's own error when the begin failed; in the last two cases the thread is detached
// and ends by itself.
FfiResult<TransactionWorker> start_transaction_worker(KeptTransactionWorker& kept,
                                                      std::shared_ptr<kv::KvStore> store);

// Closes the worker's request channel and waits for its thread to end: a transaction the worker
// still has is rolled back.
void stop_transaction_worker(TransactionWorker worker);

}  // namespace vekdb::engine
