/*
 * Runs a WorkerThread's erased task on a native thread: on Windows a CreateThread handle,
 * elsewhere a std::thread whose lambda owns the task. A failed start leaves the object unjoinable,
 * with the system's message in error. Join and detach both leave it unjoinable afterwards.
 */
#include "os/worker_thread.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vekdb::os {

#ifdef _WIN32

namespace {

DWORD WINAPI run_task(void* task) {
  // The task is owned here from now on and goes with the thread's function.
  std::unique_ptr<WorkerThread::Task> owned(static_cast<WorkerThread::Task*>(task));
  owned->run();
  return 0;
}

}  // namespace

WorkerThread WorkerThread::start_erased(std::unique_ptr<Task> task, std::string& error) {
  WorkerThread thread;
  // The task keeps its ownership until CreateThread succeeds, so on failure it is destroyed here
  // unrun.
  thread.handle_ = CreateThread(nullptr, 0, run_task, task.get(), 0, nullptr);
  if (thread.handle_ == nullptr) {
    error = std::system_category().message(static_cast<int>(GetLastError()));
    return thread;
  }
  (void)task.release();  // the new thread owns it
  return thread;
}

bool WorkerThread::joinable() const {
  return handle_ != nullptr;
}

void WorkerThread::join() {
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(std::exchange(handle_, nullptr));
}

void WorkerThread::detach() {
  CloseHandle(std::exchange(handle_, nullptr));
}

#else

WorkerThread WorkerThread::start_erased(std::unique_ptr<Task> task, std::string& error) {
  WorkerThread thread;
  try {
    thread.handle_ = std::thread([task = std::move(task)] { task->run(); });
  } catch (const std::system_error& e) {
    // std::thread reports a failed start by throwing; handle_ stays default-made, so joinable() is
    // false.
    error = e.code().message();
  }
  return thread;
}

bool WorkerThread::joinable() const {
  return handle_.joinable();
}

void WorkerThread::join() {
  handle_.join();
}

void WorkerThread::detach() {
  handle_.detach();
}

#endif

}  // namespace vekdb::os
