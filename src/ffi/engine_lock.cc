#include "ffi/engine_lock.h"

#include <cstdlib>
#include <system_error>

namespace vekdb::ffi {

namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

EngineLock::EngineLock() {
  pthread_rwlockattr_t attr;
  check(pthread_rwlockattr_init(&attr), "engine lock attributes");
  // glibc's default prefers readers; this kind queues new readers behind a waiting writer.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  const int rc = pthread_rwlock_init(&rw_, &attr);
  pthread_rwlockattr_destroy(&attr);
  check(rc, "engine lock");
}

EngineLock::~EngineLock() {
  pthread_rwlock_destroy(&rw_);
}

void EngineLock::lock() {
  check(pthread_rwlock_wrlock(&rw_), "engine lock");
}

void EngineLock::lock_shared() {
  check(pthread_rwlock_rdlock(&rw_), "engine lock");
}

void EngineLock::unlock() {
  // Unlocking a lock this thread holds cannot fail; a failure here means the lock is damaged.
  if (pthread_rwlock_unlock(&rw_) != 0) std::abort();
}

void EngineLock::unlock_shared() {
  unlock();
}

}  // namespace vekdb::ffi
