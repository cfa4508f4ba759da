// The channels between the callers of an explicit transaction and its worker thread.
//
// RequestSender / RequestReceiver: an unbounded queue with one sending end and one receiving end.
// - send never waits. Once the receiving end is gone it fails, and the message is destroyed
//   unacted on the sender's thread before send returns (outside the queue's lock).
// - receive waits for the next message, in the order sent; it answers none once the sending end is
//   gone and every message sent before has been received.
// - Releasing the receiving end destroys the messages still queued (outside the queue's lock), so
//   a reply channel one of them carries is closed and its receiver learns so.
//
// ReplySender / ReplyReceiver: a one-shot channel carrying one message at most.
// - send delivers the message; the sending end is spent by it.
// - Releasing an unspent sending end closes the channel; receive then answers none. So a receiver
//   always wakes: with the message, or with the news that its sender died without one.
// - A message sent after the receiving end is gone is simply dropped with the channel.
//
// Both sides of a channel share one allocation that the last end to go frees; neither end ever
// waits for the other to be released, and an end may be released on any thread. Each end is used
// by one thread at a time.
//
// Waiting: the two sides of a transaction answer each other within microseconds, so a receiver
// polls for a while before it sleeps (poll_until). Waking a sleeping thread costs tens of
// microseconds on an idle machine, where the core it slept on has to wake as well, and up to a
// scheduler tick on a busy one, while two threads running side by side hand a message over in
// well under a microsecond. Spinning helps only while the other side runs on another core, though:
// a thread that shares this core runs only when this one lets it. So each side of a request channel
// tells which core it last ran on, and a receiver whose other side was last seen on its own core
// yields the core at every poll instead of spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "os/usable_cores.h"

namespace vekdb::engine {

// How long a receiver polls before it sleeps: far above a hand-off between two running threads and
// the caller's own work between two calls, far below anything worth sleeping through. Of that, how
// long it spins at most before it starts yielding its core: a hint that says the other side runs
// on another core may be stale, and a thread that waits for this core must not wait long.
inline constexpr std::chrono::microseconds kPollBeforeSleep{50};
inline constexpr std::chrono::microseconds kSpinBeforeYield{10};

// Polls ready() for kPollBeforeSleep at most; whether it came true. Spins first while the other
// side may run beside this thread (`peer_core`: the core it was last seen on, -1 when unknown);
// yields the core at every poll while the other side shares it, or where the process may use one
// core only. (A yield is a system call, which costs far more than a poll of a running peer.)
template <class Ready>
bool poll_until(Ready ready, int peer_core) {
  if (ready()) return true;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [start] { return std::chrono::steady_clock::now() - start; };
  if (os::many_usable_cores() && peer_core != os::current_core()) {
    do {
      for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (ready()) return true;
      }
    } while (elapsed() < kSpinBeforeYield);
  }
  while (elapsed() < kPollBeforeSleep) {
    std::this_thread::yield();
    if (ready()) return true;
  }
  return false;
}

// ---- Unbounded request queue ----

template <class T>
class RequestQueue {
 public:
  RequestQueue() = default;
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  bool send(T&& message) {
    sender_core_.store(os::current_core(), std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(message));
      readable_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
    return true;
  }
  // Takes the next message out of the queue, or none once the sender is gone and nothing is left.
  std::optional<T> receive() {
    poll_until([this] { return readable_.load(std::memory_order_acquire); },
               sender_core_.load(std::memory_order_relaxed));
    std::optional<T> message;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return !queue_.empty() || sender_gone_; });
      if (!queue_.empty()) {
        message.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      readable_.store(!queue_.empty() || sender_gone_, std::memory_order_relaxed);
    }
    receiver_core_.store(os::current_core(), std::memory_order_relaxed);
    return message;
  }
  void close_sender() {
    {
      std::lock_guard lock(mu_);
      sender_gone_ = true;
      readable_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
  }
  // The core the receiver last took a message on: where it may well run the next.
  int receiver_core() const { return receiver_core_.load(std::memory_order_relaxed); }
  void close_receiver() {
    std::deque<T> left;
    {
      std::lock_guard lock(mu_);
      receiver_gone_ = true;
      left.swap(queue_);
    }
  }  // the messages left are destroyed here, without the lock

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
  // Whether receive would return at once: a message is queued or the sender is gone. Changed
  // under mu_, read without it by a polling receiver.
  std::atomic<bool> readable_{false};
  std::atomic<int> sender_core_{-1};
  std::atomic<int> receiver_core_{-1};
};

template <class T>
class RequestSender {
 public:
  RequestSender() = default;
  explicit RequestSender(std::shared_ptr<RequestQueue<T>> queue) : queue_(std::move(queue)) {}
  RequestSender(RequestSender&&) noexcept = default;
  RequestSender& operator=(RequestSender&& other) noexcept {
    release();
    queue_ = std::move(other.queue_);
    return *this;
  }
  ~RequestSender() { release(); }

  // False when the receiving end is gone; the message is then destroyed before this returns.
  bool send(T message) { return queue_ && queue_->send(std::move(message)); }
  // The core the receiver last took a message on (-1: none yet), for waiting on its replies.
  int receiver_core() const { return queue_ ? queue_->receiver_core() : -1; }
  void release() {
    if (queue_) std::exchange(queue_, nullptr)->close_sender();
  }

 private:
  std::shared_ptr<RequestQueue<T>> queue_;
};

template <class T>
class RequestReceiver {
 public:
  RequestReceiver() = default;
  explicit RequestReceiver(std::shared_ptr<RequestQueue<T>> queue) : queue_(std::move(queue)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&& other) noexcept {
    release();
    queue_ = std::move(other.queue_);
    return *this;
  }
  ~RequestReceiver() { release(); }

  // The next message; none once the sending end is gone and nothing is left.
  std::optional<T> receive() { return queue_->receive(); }
  void release() {
    if (queue_) std::exchange(queue_, nullptr)->close_receiver();
  }

 private:
  std::shared_ptr<RequestQueue<T>> queue_;
};

template <class T>
std::pair<RequestSender<T>, RequestReceiver<T>> make_request_channel() {
  auto queue = std::make_shared<RequestQueue<T>>();
  return {RequestSender<T>(queue), RequestReceiver<T>(queue)};
}

// ---- One-shot reply ----

// The state of one reply channel, shared by its two ends. A boxed operation holds its reply slot as
// a member, so that one allocation carries both; make_reply_channel makes a stand-alone one.
//
// The message is handed over through one atomic word; the mutex and condition variable serve only a
// receiver that has gone to sleep, and a sender takes them only when one has.
template <class T>
class ReplySlot {
 public:
  ReplySlot() = default;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // The first of deliver and close decides; later calls change nothing. Both are made by the
  // sending side, one thread at a time.
  void deliver(T message) {
    if (state_.load(std::memory_order_relaxed) != kPending) return;
    message_.emplace(std::move(message));
    settle(kDelivered);
  }
  void close() noexcept {
    if (state_.load(std::memory_order_relaxed) != kPending) return;
    settle(kClosed);
  }
  std::optional<T> wait(int peer_core) {
    return wait(
        peer_core, [](T& message) { return std::optional<T>(std::move(message)); },
        [] { return std::optional<T>(); });
  }
  // Waits, then lends the message to on_message (which may move it away), or calls on_closed
  // when there is none. `peer_core`: where the sending side was last seen running (-1: unknown).
  template <class OnMessage, class OnClosed>
  auto wait(int peer_core, OnMessage on_message, OnClosed on_closed) {
    auto settled = [this] { return state_.load() != kPending; };
    if (!poll_until(settled, peer_core)) {
      std::unique_lock lock(mu_);
      sleeping_.store(true);
      // Either this finds the state settled, or the sender finds sleeping_ set and wakes it.
      arrived_.wait(lock, settled);
    }
    if (state_.load(std::memory_order_acquire) == kDelivered) return on_message(*message_);
    return on_closed();
  }

 private:
  static constexpr std::uint8_t kPending = 0, kDelivered = 1, kClosed = 2;

  void settle(std::uint8_t state) noexcept {
    state_.store(state);
    if (sleeping_.load()) {
      std::lock_guard lock(mu_);
      arrived_.notify_one();
    }
  }

  // Both sequentially consistent: the receiver sets sleeping_ and then reads state_, the sender
  // sets state_ and then reads sleeping_, so one of them sees the other's write.
  std::atomic<std::uint8_t> state_{kPending};
  std::atomic<bool> sleeping_{false};
  std::optional<T> message_;
  std::mutex mu_;
  std::condition_variable arrived_;
};

template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    release();
    slot_ = std::move(other.slot_);
    return *this;
  }
  ~ReplySender() { release(); }

  void send(T message) {
    if (slot_) std::exchange(slot_, nullptr)->deliver(std::move(message));
  }
  // Closes the channel unless a message was sent.
  void release() noexcept {
    if (slot_) std::exchange(slot_, nullptr)->close();
  }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}

  // Waits without limit: the message, or none when the sending end went without one.
  // `peer_core`: where the sending side was last seen running (-1: unknown).
  std::optional<T> receive(int peer_core = -1) { return slot_->wait(peer_core); }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
  auto slot = std::make_shared<ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace vekdb::engine
