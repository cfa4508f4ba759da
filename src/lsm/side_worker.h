// SideWorker: one thread of a store's own that runs the parts of a commit that need not wait
// for its log frame to reach the disk -- building the memory table the commit installs -- while
// the committing thread writes and syncs the frame. A store keeps a second one that frees the
// table versions it replaced and closes the files its compactions replaced.
//
// Jobs run one at a time in the order given. wait() returns once every job given so far has run,
// and rethrows the first exception one of them threw (a failed allocation). The thread starts
// with the first job; where the process may use one core only, or the thread cannot start, jobs
// run on the caller's thread inside run(), which changes nothing but when the work is done.
// Destroying the worker runs what is left and joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "os/worker_thread.h"

namespace vekdb::lsm {

class SideWorker {
 public:
  using Job = std::move_only_function<void()>;

  SideWorker() = default;
  // `thread_name` names the thread (at most 15 bytes); it must outlive the worker.
  explicit SideWorker(const char* thread_name) : thread_name_(thread_name) {}
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;
  ~SideWorker();

  void run(Job job);
  void wait();

 private:
  void loop();
  // Runs `job` with mu_ not held; its first failure is kept for wait().
  void run_unlocked(Job& job);

  const char* const thread_name_ = "vekdb-commit";
  std::mutex mu_;
  std::condition_variable work_;  // a job was given, or the worker is closing
  std::condition_variable idle_;  // the queue ran dry
  std::deque<Job> jobs_;
  bool running_ = false;  // a job taken off the queue is running
  bool closing_ = false;
  bool started_ = false;  // the thread was tried
  std::exception_ptr failure_;
  os::WorkerThread thread_;
};

}  // namespace vekdb::lsm
