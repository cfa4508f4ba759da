// EngineLock: the reader-writer lock of one engine handle. Every method call holds it shared for
// the whole of its store work; only close holds it exclusively, so close waits for the calls in
// flight and no call ever runs on a store that close has let go.
//
// It prefers the writer: once close waits, calls that arrive after it queue behind it. A lock that
// let new readers in ahead of a waiting writer would let a steady stream of calls keep close
// waiting for as long as the stream lasts.
//
// Not recursive: a thread never takes it twice, since a second shared lock taken while close
// waits would wait behind close, which waits for the first.
//
// Meets the standard Lockable and SharedLockable requirements (std::unique_lock,
// std::shared_lock). A lock that cannot be taken (the system's reader limit) throws
// std::system_error, an internal failure of the call.
#pragma once

#include <pthread.h>

namespace vekdb::ffi {

class EngineLock {
 public:
  EngineLock();
  ~EngineLock();
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rw_;
};

}  // namespace vekdb::ffi
