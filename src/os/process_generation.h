// What fork() leaves behind. The child of a fork has a copy of its parent's memory but only the
// thread that called fork: every object that belongs to another of the parent's threads -- a
// thread handle, a channel such a thread waits on (its mutex copied locked, its condition
// variable with a waiter that will never wake), a file whose log and lock the parent keeps
// writing -- is there in the child, and none of it may be used or destroyed there. Joining such a
// thread waits for good, and so does destroying a condition variable with a waiter.
//
// process_generation() tells a process from the parent it was forked from: it changes in the child
// of every fork (a handler registered with pthread_atfork moves it on) and at no other time. An
// object records it when it starts a thread or opens a file and compares it where a call starts:
// one relaxed load, where asking the system for the process id would be a system call per call.
// Windows has no fork; there it never changes.
//
// leave_untouched(object) moves an object the child inherited into a heap block that is never
// destroyed or freed, so that nothing of it runs in the child: moving one of these objects must
// only copy or clear plain fields (a thread handle, a shared pointer), never touch what they lead
// to. The blocks stay reachable from a list of the process's, so a leak checker does not report
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vekdb::os {

namespace detail {

// Moved on by the child handler of a fork; never written otherwise.
extern std::atomic<std::uint32_t> process_generation;

// A block of leave_untouched: linked into the list and never destroyed.
struct Untouched {
  Untouched* next = nullptr;

 protected:
  ~Untouched() = default;
};
void keep_forever(Untouched* block) noexcept;

}  // namespace detail

// Equal for two calls in one process; different in a forked child from what its parent read.
inline std::uint32_t process_generation() {
  // Relaxed: the handler runs in the child before fork returns there, on the only thread the child
  // has then, and every thread the child starts later is started after it.
  return detail::process_generation.load(std::memory_order_relaxed);
}

template <class T>
void leave_untouched(T object) {
  struct Block final : detail::Untouched {
    explicit Block(T&& o) : object(std::move(o)) {}
    T object;
  };
  detail::keep_forever(new Block(std::move(object)));
}

}  // namespace vekdb::os
