// BackgroundRelease: drops references on a thread of its own.
//
// A memory table that a flush has written, or the write set of a bulk commit, is freed one entry
// at a time (a node, a value string, each in its own allocation): for a full table that is a
// sizeable pause, which would otherwise fall on the commit that triggered it. Handed over here,
// the commit returns at once and the memory goes back meanwhile.
//
// Contract:
// - release(p) only moves `p` into a queue; whatever `p` shares with others stays alive for them,
//   and nothing is ever read through it again.
// - The thread is started by the first release, so a store that never hands anything over has
//   none; the destructor lets the thread drop what is queued and joins it.
// - Safe to call from any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vekdb::lsm {

class BackgroundRelease {
 public:
  BackgroundRelease() = default;
  BackgroundRelease(const BackgroundRelease&) = delete;
  BackgroundRelease& operator=(const BackgroundRelease&) = delete;
  ~BackgroundRelease();

  void release(std::shared_ptr<const void> p);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<const void>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first release
};

}  // namespace vekdb::lsm
