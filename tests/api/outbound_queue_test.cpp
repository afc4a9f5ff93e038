/*
 * Checks the bounded queue that carries outgoing messages from producers to one sender thread.
 * Enqueue accepts a message only after Open and only if it is 10 to 1024 bytes long, and it
 * refuses once 1000 messages are held. The sender takes the oldest message as a span with
 * WaitForNext, but that slot only becomes free again when FreeNext is called. WaitDrained polls a
 * Clock until the queue is empty or the budget runs out.
 */
#include "api/outbound_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace orvanel::api {
namespace {

// A clock that moves on by `step` milliseconds every time it is read.
class TickingClock final : public platform::Clock {
 public:
  explicit TickingClock(uint64_t step) : step_(step) {}
  // Each read advances the time before returning it. With step 1000 and a start of 1000, the first
  // read returns 2000 and the second returns 3000, so a waiting loop always makes progress.
  // SleepMs adds its argument on top of that.
  uint64_t NowMs() override { return now_.fetch_add(step_) + step_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  uint64_t now() const { return now_.load(); }

 private:
  const uint64_t step_;
  std::atomic<uint64_t> now_{1000};
};

std::vector<uint8_t> Message(size_t length, uint8_t tag) {
  return std::vector<uint8_t>(length, tag);
}

TEST(OutboundQueue, TakesMessagesOfTenTo1024BytesOnceOpen) {
  OutboundQueue queue;
  EXPECT_FALSE(queue.Enqueue(Message(10, 1), 0));  // no sender has opened it yet
  queue.Open();
  const struct {
    size_t length;
    bool accepted;
  } cases[] = {{0, false}, {9, false}, {10, true}, {1024, true}, {1025, false}};
  for (const auto& c : cases)
    EXPECT_EQ(queue.Enqueue(Message(c.length, 1), 0), c.accepted) << c.length;
}

TEST(OutboundQueue, FullRingDropsUntilTheSenderFreesASlot) {
  OutboundQueue queue;
  queue.Open();
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(queue.Enqueue(Message(10, static_cast<uint8_t>(i)), 0)) << i;
  // The 1001st message is refused, so the queue holds exactly 1000 messages.
  EXPECT_FALSE(queue.Enqueue(Message(10, 0xAA), 0));

  // The sender holds the oldest message while it sends it: the ring is still full.
  const std::atomic<bool> stop{false};
  std::span<uint8_t> first = queue.WaitForNext(0, stop);
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0], 0);
  // Taking a message with WaitForNext does not release its slot, so the queue still counts as
  // full.
  EXPECT_FALSE(queue.Enqueue(Message(10, 0xAA), 0));

  queue.FreeNext();
  EXPECT_TRUE(queue.Enqueue(Message(12, 0xBB), 0));
  // One FreeNext opens exactly one slot. The 12-byte message takes it and the next message is
  // refused.
  EXPECT_FALSE(queue.Enqueue(Message(10, 0xCC), 0));

  // The rest comes out in order, the late one last.
  for (int i = 1; i < 1000; ++i) {
    std::span<uint8_t> next = queue.WaitForNext(0, stop);
    ASSERT_EQ(next.size(), 10u) << i;
    EXPECT_EQ(next[0], static_cast<uint8_t>(i));
    queue.FreeNext();
  }
  std::span<uint8_t> last = queue.WaitForNext(0, stop);
  ASSERT_EQ(last.size(), 12u);
  EXPECT_EQ(last[0], 0xBB);
  queue.FreeNext();
  // A timeout of 0 on an empty queue returns an empty span at once instead of blocking.
  EXPECT_TRUE(queue.WaitForNext(0, stop).empty());
}

TEST(OutboundQueue, FlushGivesUpAfter5000Ms) {
  OutboundQueue queue;
  queue.Open();
  TickingClock empty_clock(1000);
  // An empty queue counts as drained at once, whatever the budget.
  EXPECT_TRUE(queue.WaitDrained(empty_clock, 5000));

  ASSERT_TRUE(queue.Enqueue(Message(10, 1), 0));
  TickingClock clock(1000);
  const uint64_t before = clock.now();
  EXPECT_FALSE(queue.WaitDrained(clock, 5000));
  // The ticking clock advances 1000 ms per read, plus any SleepMs, so the wait can overshoot the
  // 5000 ms budget. The upper bound allows up to two extra steps.
  EXPECT_GE(clock.now() - before, 5000u);
  EXPECT_LE(clock.now() - before, 7000u);
}

TEST(OutboundQueue, FlushReturnsOnceTheSenderHasFreedTheSlot) {
  OutboundQueue queue;
  queue.Open();
  ASSERT_TRUE(queue.Enqueue(Message(10, 1), 0));
  const std::atomic<bool> stop{false};
  std::thread sender([&] {
    // The slot is freed only if a message actually arrived within 5000 ms. Freeing it is what lets
    // WaitDrained return true.
    if (!queue.WaitForNext(5000, stop).empty()) queue.FreeNext();
  });
  EXPECT_TRUE(queue.WaitDrained(platform::SystemClock(), 5000));
  sender.join();
}

}  // namespace
}  // namespace orvanel::api
