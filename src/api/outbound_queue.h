#pragma once
// The outbound queue: a ring of 1000 preallocated slots holding send-only control-API messages
// (header and body, not yet masked) for the sender thread. Many producers, one consumer.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/clock.h"

namespace orvanel::api {

inline constexpr size_t kQueueSlots = 1000;
inline constexpr size_t kQueuedMessageMin = 10;
inline constexpr size_t kQueuedMessageMax = 1024;

class OutboundQueue {
 public:
  OutboundQueue();  // allocates and zeroes every slot
  OutboundQueue(const OutboundQueue&) = delete;
  OutboundQueue& operator=(const OutboundQueue&) = delete;

  // Messages are accepted only once the queue is open (the first start of the sender).
  void Open();

  // Copies a message of 10..1024 bytes into the slot at the write counter. false (dropped)
  // when the queue is not open, the length is out of range or that slot still holds a message.
  bool Enqueue(std::span<const uint8_t> message, uint64_t now_ms);

  // The consumer: waits at most `timeout_ms` (less when `stop` is set and WakeAll called) for
  // the slot at the read counter to hold a message and returns its bytes, which belong to the
  // consumer until FreeNext; empty when there is none.
  std::span<uint8_t> WaitForNext(uint32_t timeout_ms, const std::atomic<bool>& stop);
  // Clears the slot at the read counter and moves on to the next.
  void FreeNext();

  // Waits until the slot at the read counter is free, at most `bound_ms` on `clock`.
  // true when it is.
  bool WaitDrained(platform::Clock& clock, uint32_t bound_ms);

  // Wakes every waiter to look at its condition again.
  void WakeAll();

 private:
  struct Slot {
    uint16_t state =
        0;  // 0 free, 1 holds a message: set to 1 last by a producer, to 0 by the consumer
    uint32_t length = 0;
    uint64_t enqueue_ms = 0;
    uint8_t message[kQueuedMessageMax] = {};
  };

  Slot& NextToRead() { return slots_[read_counter_ % kQueueSlots]; }

  // The queue lock: guards open_, both counters and every slot's state, length and time, and
  // a free slot's bytes. The bytes of a slot in state 1 are read by the consumer without it:
  // no producer writes a slot until the consumer has set its state back to 0 under the lock.
  std::mutex mutex_;
  // Signalled on every enqueue and every freed slot.
  std::condition_variable changed_;
  bool open_ = false;
  uint32_t write_counter_ = 0;
  uint32_t read_counter_ = 0;
  const std::unique_ptr<Slot[]> slots_;
};

}  // namespace orvanel::api
