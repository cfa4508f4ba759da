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
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vekdb::ffi {

// ---- Unbounded request queue ----

template <class T>
class RequestQueue {
 public:
  RequestQueue() = default;
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  bool send(T&& message) {
    {
      std::lock_guard lock(mu_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
  }
  // Takes the next message out of the queue, or none once the sender is gone and nothing is left.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return !queue_.empty() || sender_gone_; });
    std::optional<T> message;
    if (!queue_.empty()) {
      message.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    return message;
  }
  void close_sender() {
    {
      std::lock_guard lock(mu_);
      sender_gone_ = true;
    }
    ready_.notify_one();
  }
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
template <class T>
class ReplySlot {
 public:
  ReplySlot() = default;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // The first of deliver and close decides; later calls change nothing.
  void deliver(T message) {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      message_.emplace(std::move(message));
      done_ = true;
    }
    arrived_.notify_one();
  }
  void close() noexcept {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
    }
    arrived_.notify_one();
  }
  std::optional<T> wait() {
    return wait([](T& message) { return std::optional<T>(std::move(message)); },
                [] { return std::optional<T>(); });
  }
  // Waits, then lends the message to on_message (which may move it away), or calls on_closed
  // when there is none.
  template <class OnMessage, class OnClosed>
  auto wait(OnMessage on_message, OnClosed on_closed) {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [this] { return done_; });
    if (message_) return on_message(*message_);
    return on_closed();
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<T> message_;
  bool done_ = false;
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
  std::optional<T> receive() { return slot_->wait(); }

 private:
  std::shared_ptr<ReplySlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
  auto slot = std::make_shared<ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace vekdb::ffi
