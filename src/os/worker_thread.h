// WorkerThread: a joinable thread for every thread the library starts and joins itself (the
// worker of an explicit transaction, the threads storing a segment's blocks, the workers of a
// partitioned merge). The caller joining it is often the application's own thread.
//
// On Windows it is a native thread (CreateThread, joined by waiting on its handle). The DLL carries
// its own copy of the POSIX thread layer of the cross toolchain, and that layer can leave a join
// asleep for good after the joined thread has already ended, when another thread made outside the
// DLL (the application's own) ends at the same moment. Waiting on the thread's own handle depends
// on nothing but the system. Elsewhere it is a std::thread.
//
// Contract, as std::thread's: a thread started must be joined or detached before the object is
// destroyed or assigned over; join waits until the thread's function has returned and the thread
// has ended.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <thread>
#endif

namespace vekdb::os {

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(WorkerThread&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
  WorkerThread& operator=(WorkerThread&& other) noexcept {
    handle_ = std::exchange(other.handle_, Handle{});
    return *this;
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() = default;

  // Runs `body()` on a new thread. On failure the body is destroyed unrun, `error` receives the
  // system's reason, and the result is not joinable.
  template <class Body>
  static WorkerThread start(Body body, std::string& error) {
    return start_erased(std::make_unique<Erased<Body>>(std::move(body)), error);
  }

  bool joinable() const;
  void join();
  void detach();

  // The body as the new thread receives it.
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };

 private:
  template <class Body>
  struct Erased final : Task {
    explicit Erased(Body b) : body(std::move(b)) {}
    void run() override { body(); }
    Body body;
  };
  static WorkerThread start_erased(std::unique_ptr<Task> task, std::string& error);

#ifdef _WIN32
  using Handle = void*;  // the thread's HANDLE; null when not joinable
#else
  using Handle = std::thread;
#endif
  Handle handle_{};
};

// Starts up to `n` threads, each running a copy of `body`, and stops at the first that cannot
// start (its reason in `error`): for workers sharing a queue, where fewer only work more slowly.
// The result may be empty.
template <class Body>
std::vector<WorkerThread> start_workers(std::size_t n, const Body& body, std::string& error) {
  std::vector<WorkerThread> threads;
  for (std::size_t i = 0; i < n; ++i) {
    WorkerThread t = WorkerThread::start(body, error);
    if (!t.joinable()) break;
    threads.push_back(std::move(t));
  }
  return threads;
}

}  // namespace vekdb::os
