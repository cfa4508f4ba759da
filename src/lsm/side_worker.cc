/*
 * Queues jobs under mu_ for one thread that loop() runs, started on the first run() call. wait()
 * blocks until the queue is empty and no job is running, then rethrows the first stored exception.
 * The destructor sets closing_ and joins.
 */
#include "lsm/side_worker.h"

#include <string>
#include <utility>

#include "os/thread_name.h"
#include "os/usable_cores.h"

namespace vekdb::lsm {

SideWorker::~SideWorker() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SideWorker::run(Job job) {
  std::unique_lock lock(mu_);
  if (!started_) {
    started_ = true;
    // This is tried once only. With one usable core, or a failed start, thread_ stays unjoinable,
    // so every later run() executes its job inline.
    if (os::usable_cores() > 1) {
      std::string error;  // a thread that cannot start leaves the jobs to the caller
      thread_ = os::WorkerThread::start([this] { loop(); }, error);
    }
  }
  if (!thread_.joinable()) {
    lock.unlock();
    run_unlocked(job);
    return;
  }
  jobs_.push_back(std::move(job));
  lock.unlock();
  work_.notify_one();
}

void SideWorker::run_unlocked(Job& job) {
  try {
    job();
  } catch (...) {
    std::lock_guard lock(mu_);
    // Only the first failure is kept; later ones are dropped.
    if (!failure_) failure_ = std::current_exception();
  }
}

void SideWorker::wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return jobs_.empty() && !running_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SideWorker::loop() {
  os::set_current_thread_name(thread_name_);
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return !jobs_.empty() || closing_; });
    // The loop returns only once the queue is empty, so jobs queued before closing still run.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    run_unlocked(job);
    job = nullptr;  // what the job owns is freed here, on this thread
    lock.lock();
    running_ = false;
    // running_ is cleared first, so wait's predicate holds when woken.
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace vekdb::lsm
