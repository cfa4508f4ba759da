#include "lsm/background_release.h"

#include <system_error>
#include <utility>

namespace vekdb::lsm {

BackgroundRelease::~BackgroundRelease() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundRelease::release(std::shared_ptr<const void> p) {
  if (!p) return;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return;  // no thread to be had: `p` is dropped here, as it would have been without one
      }
    }
    queue_.push_back(std::move(p));
  }
  wake_.notify_one();
}

void BackgroundRelease::run() {
  std::vector<std::shared_ptr<const void>> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, with nothing left
      batch.swap(queue_);
    }
    batch.clear();  // the memory goes back here, outside the lock
  }
}

}  // namespace vekdb::lsm
