// The channels between a transaction's callers and its worker: order, the end of each side, and
// that a receiver always wakes, with a message or with the news that its sender is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/channel.h"
#include "engine/test_latch.h"

namespace vekdb::engine {
namespace {

TEST(RequestChannel, DeliversInOrderThenEndsWhenTheSenderGoes) {
  auto [sender, receiver] = make_request_channel<int>();
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(sender.send(2));
  sender.release();
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(RequestChannel, OnceTheReceiverIsGoneSendsFailAndQueuedRepliesClose) {
  auto [sender, receiver] = make_request_channel<ReplySender<int>>();
  auto [queued, queued_reply] = make_reply_channel<int>();
  auto [refused, refused_reply] = make_reply_channel<int>();
  EXPECT_TRUE(sender.send(std::move(queued)));
  receiver.release();
  EXPECT_EQ(queued_reply.receive(), std::nullopt);  // destroyed with the queue
  EXPECT_FALSE(sender.send(std::move(refused)));
  EXPECT_EQ(refused_reply.receive(), std::nullopt);  // destroyed by the failed send
}

// Early, the receiver is still spinning; late, it has given up spinning and sleeps.
TEST(ReplyChannel, AWaitingReceiverWakesWithTheMessageOrTheSendersEnd) {
  for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(5)}) {
    for (bool deliver : {true, false}) {
      auto [sender, reply] = make_reply_channel<int>();
      testing::TestLatch waiting(1);
      std::thread receiver([&, deliver] {
        waiting.count_down();
        EXPECT_EQ(reply.receive(), deliver ? std::optional<int>(7) : std::nullopt);
      });
      waiting.wait();
      std::this_thread::sleep_for(delay);
      if (deliver) {
        sender.send(7);
      } else {
        sender.release();
      }
      receiver.join();
    }
  }
}

}  // namespace
}  // namespace vekdb::engine
