// EngineLock: the gate that close of one engine handle shuts behind the calls in flight. Every
// method call holds it shared for the whole of its store work; close holds it exclusively, so no
// call ever runs on a store that close has let go.
//
// It is a drain gate, not a queueing reader-writer lock:
// - A shared acquire never waits. It is a try that admits the caller as one more call in flight,
//   or, once close has started, refuses at once; the call then answers DatabaseClosed, as it
//   would a moment later on the closed store.
// - The exclusive acquire (close only) marks close as started, which shuts the gate for good, and
//   then waits until the calls in flight have left. Two closes are exclusive with each other: the
//   later one waits for the earlier one to finish, then finds the store already closed.
//
// Why this is sound:
// - No deadlock through close. Close waits only for calls that are already inside; nothing waits
//   for close except another close. A call that is inside may itself wait for some other caller to
//   act (a write waiting for the store's writer lock held by an open transaction, whose next call
//   must run for it to finish): that later call is never queued behind close, it either enters
//   (close has not started) or is refused at once (close has started), and either way it returns,
//   so the calls inside can finish and close drains.
// - Explicit transactions add no wait on the gate. begin_transaction holds it shared while its
//   worker waits for the store's writer lock, which only a call already inside (an engine write,
//   compact) can hold, and such a call finishes without waiting for anyone. An open transaction's
//   own calls (its data methods, commit, rollback, the release of its last handle) never touch
//   the gate, so a close that waits for a write that waits for the transaction never holds up the
//   transaction's end; and the owner's engine calls meanwhile are refused at once, not queued.
// - Close is never starved: once it has started no new call is admitted, so the calls it waits
//   for are a fixed set that only shrinks.
// - Close cannot fail once it has started waiting, which is what makes shutting the gate before
//   the drain safe: its only failure (an open transaction) is checked before it takes the gate.
//   Closing is final, so the gate is never opened again; the store behind it is Closed for good.
// - A call enters and leaves without a lock: the count of calls in flight and the shut mark are one
//   atomic word, so a caller never waits for another (a writer preempted while it enters or
//   leaves, say). Entering is a compare-and-swap that adds a call only to an open gate, so once
//   close has shut it the count only falls. Close waits on a mutex and condition variable, which
//   the last call out of a shut gate takes only to wake it; close checks the count under that
//   mutex, so the wake cannot come between its check and its wait.
//
// Not recursive: a thread that holds the gate shared and then asks for it exclusively would wait
// for itself. Close is a call of its own and never runs inside another call.
//
// Meets the standard Lockable requirements (std::unique_lock) and the try half of SharedLockable
// (std::shared_lock with std::try_to_lock); there is deliberately no waiting shared acquire.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vekdb::engine {

class EngineLock {
 public:
  EngineLock() = default;
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  // Admits the caller as a call in flight, unless close has started: false then, without waiting.
  [[nodiscard]] bool try_lock_shared();
  void unlock_shared();

  // Close: shuts the gate, then waits for the calls in flight to leave and for an earlier close
  // to finish.
  void lock();
  void unlock();

 private:
  // Admitted calls that have not left yet, counted in steps of kCall, and kShut once close has
  // started (final).
  static constexpr std::size_t kShut = 1;
  static constexpr std::size_t kCall = 2;
  std::atomic<std::size_t> state_{0};
  std::mutex mu_;
  std::condition_variable drained_;
  bool closing_ = false;  // a close holds the gate exclusively; under mu_
};

}  // namespace vekdb::engine
