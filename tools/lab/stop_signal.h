#pragma once
// A stop request shared by the threads of one lab service: pauses and socket waits end early
// when it is set.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/socket.h"

namespace orvanel::lab {

// How long one socket wait lasts at most. The stop wakes a wait at once through the wake wire;
// without the wire (it could not be opened) waits fall back to short slices.
inline constexpr uint32_t kWakeWireSliceMs = 1000;
inline constexpr uint32_t kStopCheckMs = 50;

class StopSignal {
 public:
  // Opens the wake wire: a loopback connection whose far end is shut down by Stop(), so that
  // its near end turns readable for every thread waiting on it.
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Stop();
  bool stopped() const;

  // Pauses for `ms` milliseconds; false when the stop came first.
  bool Sleep(uint32_t ms) const;

  // Waits until one of `entries` is ready, the stop comes, or one slice of at most `limit_ms`
  // passes. Returns like platform::WaitForSockets, counting `entries` only; a failing wait
  // pauses one short slice first, so that no caller turns into a busy loop.
  int WaitForSockets(std::span<platform::WaitEntry> entries, uint32_t limit_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;        // guarded by mutex_
  platform::Socket wake_;       // readable once the stop is given; invalid without a wire
  platform::Socket wake_peer_;  // shut down by Stop()
};

}  // namespace orvanel::lab
