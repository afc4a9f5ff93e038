#pragma once
// The millisecond clock and sleeping, behind a seam so that long waits can be driven by tests.

#include <cstdint>

namespace orvanel::platform {

// Milliseconds from a monotonic counter; 0 when the counter is unavailable.
uint64_t MonotonicMs();

// Suspends the calling thread for about `ms` milliseconds.
void SleepMs(uint32_t ms);

// The seam: code with time-outs takes a Clock& and production passes SystemClock().
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// The process-wide real clock.
Clock& SystemClock();

}  // namespace orvanel::platform
