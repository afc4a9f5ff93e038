/*
 * Producers claim slots through write_counter_ and the consumer releases them through
 * read_counter_, both taken modulo 1000 under one mutex. changed_ wakes the consumer on each
 * enqueue and WaitDrained on each freed slot. The consumer calls WaitForNext, uses the span, then
 * calls FreeNext; until FreeNext runs, WaitForNext keeps returning the same message.
 */
#include "api/outbound_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvanel::api {
namespace {

// While flushing, the clock is read again at least this often.
constexpr uint32_t kDrainLookMs = 100;

}  // namespace

OutboundQueue::OutboundQueue() : slots_(std::make_unique<Slot[]>(kQueueSlots)) {}

void OutboundQueue::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

bool OutboundQueue::Enqueue(std::span<const uint8_t> message, uint64_t now_ms) {
  {
    std::lock_guard lock(mutex_);
    if (!open_ || message.data() == nullptr || message.size() < kQueuedMessageMin ||
        message.size() > kQueuedMessageMax) {
      return false;
    }
    Slot& slot = slots_[write_counter_ % kQueueSlots];
    // This slot is still full when the consumer is a whole ring behind. The new message is dropped
    // rather than written over the unsent one.
    if (slot.state == 1) return false;  // the ring is full
    std::memcpy(slot.message, message.data(), message.size());
    slot.enqueue_ms = now_ms;
    slot.length = static_cast<uint32_t>(message.size());
    slot.state = 1;
    ++write_counter_;
  }
  changed_.notify_all();
  return true;
}

std::span<uint8_t> OutboundQueue::WaitForNext(uint32_t timeout_ms, const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wake-ups. With `stop` set, the wait ends at once even when no
  // message is there.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return stop.load() || NextToRead().state == 1; });
  Slot& slot = NextToRead();
  // A timeout or stop with no message ready gives an empty span.
  if (slot.state != 1) return {};
  return {slot.message, slot.length};
}

void OutboundQueue::FreeNext() {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = NextToRead();
    if (slot.state != 1) return;
    slot.enqueue_ms = 0;
    slot.length = 0;
    slot.state = 0;
    ++read_counter_;
  }
  changed_.notify_all();
}

bool OutboundQueue::WaitDrained(platform::Clock& clock, uint32_t bound_ms) {
  const uint64_t start = clock.NowMs();
  std::unique_lock lock(mutex_);
  while (NextToRead().state != 0) {
    const uint64_t elapsed = clock.NowMs() - start;
    if (elapsed >= bound_ms) return false;
    // Each wait is at most 100 ms so that `clock` is read again between waits. A bound of 250 ms
    // waits 100, 100, then 50.
    const uint64_t wait_ms = std::min<uint64_t>(bound_ms - elapsed, kDrainLookMs);
    changed_.wait_for(lock, std::chrono::milliseconds(wait_ms));
  }
  return true;
}

void OutboundQueue::WakeAll() {
  // Taking the lock orders this wake-up after a waiter's look at its condition.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

}  // namespace orvanel::api
