// WorkerThread: a joinable thread for a worker of the library that outlives the call starting it
// (the worker of an explicit transaction).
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

#include <memory>
#include <string>
#include <utility>

#ifndef _WIN32
#include <thread>
#endif

namespace vekdb::lsm::os {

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

}  // namespace vekdb::lsm::os
