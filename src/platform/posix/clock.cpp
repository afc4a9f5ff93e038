#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace orvanel::platform {

uint64_t MonotonicMs() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

namespace {

class RealClock final : public Clock {
 public:
  uint64_t NowMs() override { return MonotonicMs(); }
  void SleepMs(uint32_t ms) override { platform::SleepMs(ms); }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace orvanel::platform
