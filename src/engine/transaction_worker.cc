#include "engine/transaction_worker.h"

#include <string>

#include "os/thread_name.h"
#include "value/text_format.h"

namespace vekdb::engine {

namespace {

FfiVekError backend(std::string message) {
  return ffi_error_from_core(value::CoreError::backend(std::move(message)));
}

// Runs one transaction, from its Begin to its End. False when the worker is to end: its write
// transaction could not begin, or the request channel closed (which rolls the transaction back).
bool run_transaction(BeginRequest begin, RequestReceiver<TransactionRequest>& requests) {
  std::shared_ptr<kv::KvStore> store = std::move(begin.store);
  auto txn = store->kv_begin_write();
  if (!txn) {
    begin.ready.send(value::fail(std::move(txn.error())));
    return false;
  }
  begin.ready.send({});
  while (std::optional<TransactionRequest> request = requests.receive()) {
    if (auto* run = std::get_if<RunRequest>(&*request)) {
      run->run(**txn);
      continue;
    }
    if (auto* end = std::get_if<EndRequest>(&*request)) {
      value::Result<void> outcome = end->commit ? (*txn)->kv_commit() : value::Result<void>{};
      // Whoever hears of the end may at once let engine writes in, or close the store: the writer
      // lock must be free by then, and the store let go of.
      txn->reset();
      store.reset();
      end->ended.send(std::move(outcome));
      return true;
    }
    // A Begin within a transaction is no request of this protocol: dropped unacted.
  }
  return false;
}

// The body of the worker thread: one transaction after another, each from its Begin to its End.
// It owns the receiving end of the request channel, and while a transaction runs its store
// reference and write transaction; all of it is released when it returns.
void transaction_worker_main(RequestReceiver<TransactionRequest> requests) noexcept {
  os::set_current_thread_name(kTransactionThreadName);
  try {
    while (std::optional<TransactionRequest> request = requests.receive()) {
      // Between transactions only a Begin means anything; a stray Run is dropped unrun, which
      // closes its reply.
      auto* begin = std::get_if<BeginRequest>(&*request);
      if (begin != nullptr && !run_transaction(std::move(*begin), requests)) return;
    }
  } catch (...) {
    // An internal failure ends the worker; unwinding has already rolled the write transaction
    // back and closed the reply of the request in progress.
  }
}

}  // namespace

FfiVekError worker_exited() {
  return backend(std::string(kWorkerExited));
}

TransactionWorker::~TransactionWorker() {
  if (thread_.joinable() && !of_this_process()) {
    // The handle may name a thread of this process by now, and the channel's lock and condition
    // variable are as the fork found them, perhaps taken or with the worker waiting on them.
    os::leave_untouched(std::move(requests_));
    os::leave_untouched(std::move(thread_));
    return;
  }
  requests_.release();
  if (thread_.joinable()) thread_.join();
}

std::optional<value::Result<void>> TransactionWorker::end_transaction(bool commit) {
  auto [ended_sender, ended] = make_reply_channel<value::Result<void>>();
  // A refused send destroys the request, which closes the reply channel.
  (void)send(EndRequest{.commit = commit, .ended = std::move(ended_sender)});
  return ended.receive(core());
}

std::optional<TransactionWorker> KeptTransactionWorker::take() {
  std::optional<TransactionWorker> taken;
  {
    std::lock_guard lock(mu_);
    if (idle_) taken.emplace(std::move(*idle_));
    idle_.reset();
  }
  if (taken && !taken->of_this_process()) taken.reset();
  return taken;
}

void KeptTransactionWorker::keep(TransactionWorker worker) {
  {
    std::lock_guard lock(mu_);
    if (!closed_ && !idle_) {
      idle_.emplace(std::move(worker));
      return;
    }
  }
  stop_transaction_worker(std::move(worker));  // outside the lock: it waits for the thread
}

void KeptTransactionWorker::close() {
  std::optional<TransactionWorker> stopping;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (idle_) stopping.emplace(std::move(*idle_));
    idle_.reset();
  }
}  // the worker, if any, is stopped here, outside the lock

FfiResult<TransactionWorker> start_transaction_worker(KeptTransactionWorker& kept,
                                                      std::shared_ptr<kv::KvStore> store) {
  std::optional<TransactionWorker> worker = kept.take();
  if (!worker) {
    auto [requests, request_receiver] = make_request_channel<TransactionRequest>();
    std::string error;
    os::WorkerThread thread = os::WorkerThread::start(
        [requests = std::move(request_receiver)]() mutable {
          transaction_worker_main(std::move(requests));
        },
        error);
    // A thread that could not start took the receiving end with it.
    if (!thread.joinable()) return ffi_fail(backend(value::fmt(kCannotStartThread, error)));
    worker.emplace(std::move(requests), std::move(thread));
  }
  auto [ready_sender, ready] = make_reply_channel<value::Result<void>>();
  // A refused send destroys the request, which closes the ready channel.
  (void)worker->send(BeginRequest{.store = std::move(store), .ready = std::move(ready_sender)});
  std::optional<value::Result<void>> begun = ready.receive(worker->core());
  if (!begun || !*begun) {
    // The worker ends by itself: it has nothing left to wait for.
    worker->detach();
    if (!begun) return ffi_fail(worker_exited());
    return ffi_fail(ffi_error_from_core(std::move(begun->error())));
  }
  return std::move(*worker);
}

void stop_transaction_worker(TransactionWorker worker) {
  // The destructor does the work; taking the worker by value is what ends it here.
  (void)worker;
}

}  // namespace vekdb::engine
