#include "platform/clock.h"

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

// The counter's frequency never changes while the system runs: asked once.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    return QueryPerformanceFrequency(&value) ? static_cast<int64_t>(value.QuadPart) : 0;
  }();
  return frequency;
}

class RealClock final : public Clock {
 public:
  uint64_t NowMs() override { return MonotonicMs(); }
  void SleepMs(uint32_t ms) override { platform::SleepMs(ms); }
};

}  // namespace

// Counter × 1000 ÷ frequency, split so that the multiplication cannot overflow 64 bits.
uint64_t MonotonicMs() {
  int64_t frequency = CounterFrequency();
  LARGE_INTEGER counter;
  if (frequency <= 0 || !QueryPerformanceCounter(&counter) || counter.QuadPart < 0) return 0;
  uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  uint64_t f = static_cast<uint64_t>(frequency);
  return ticks / f * 1000u + ticks % f * 1000u / f;
}

void SleepMs(uint32_t ms) { ::Sleep(ms); }

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace orvanel::platform
