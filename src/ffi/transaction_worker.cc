#include "ffi/transaction_worker.h"

#include <string>

#include "lsm/os/thread_name.h"
#include "value/text_format.h"

namespace vekdb::ffi {

namespace {

FfiVekError backend(std::string message) {
  return ffi_error_from_core(value::CoreError::backend(std::move(message)));
}

// The body of the worker thread. It owns the start package (the store reference, the sending end
// of the ready channel, the receiving end of the request channel) and, once begun, the write
// transaction; all of it is released when it returns.
void transaction_worker_main(std::shared_ptr<kv::KvStore> store,
                             ReplySender<value::Result<void>> ready,
                             RequestReceiver<TransactionRequest> requests) noexcept {
  lsm::os::set_current_thread_name(kTransactionThreadName);
  try {
    auto txn = store->kv_begin_write();
    if (!txn) {
      ready.send(value::fail(std::move(txn.error())));
      return;
    }
    ready.send({});
    while (std::optional<TransactionRequest> request = requests.receive()) {
      if (auto* run = std::get_if<RunRequest>(&*request)) {
        run->run(**txn);
        continue;
      }
      if (auto* commit = std::get_if<CommitRequest>(&*request)) {
        commit->reply.send((*txn)->kv_commit());
      }
      return;  // after Commit, or at Rollback: an uncommitted transaction rolls back as it goes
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
  (void)requests_.send(RollbackRequest{});
  join();
  requests_.release();
}

void TransactionWorker::join() {
  if (thread_.joinable()) thread_.join();
}

FfiResult<TransactionWorker> start_transaction_worker(std::shared_ptr<kv::KvStore> store) {
  auto [requests, request_receiver] = make_request_channel<TransactionRequest>();
  auto [ready_sender, ready] = make_reply_channel<value::Result<void>>();
  std::string error;
  lsm::os::WorkerThread thread = lsm::os::WorkerThread::start(
      [store = std::move(store), ready = std::move(ready_sender),
       requests = std::move(request_receiver)]() mutable {
        transaction_worker_main(std::move(store), std::move(ready), std::move(requests));
      },
      error);
  // A thread that could not start took the start package with it.
  if (!thread.joinable()) return ffi_fail(backend(value::fmt(kCannotStartThread, error)));
  std::optional<value::Result<void>> begun = ready.receive();
  if (!begun || !*begun) {
    // The worker ends by itself: it has nothing left to wait for.
    thread.detach();
    if (!begun) return ffi_fail(worker_exited());
    return ffi_fail(ffi_error_from_core(std::move(begun->error())));
  }
  return TransactionWorker(std::move(requests), std::move(thread));
}

void stop_transaction_worker(TransactionWorker worker) {
  // The destructor does the work; taking the worker by value is what ends it here.
  (void)worker;
}

}  // namespace vekdb::ffi
