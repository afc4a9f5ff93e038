#pragma once
// A clock that only moves when told to (or when slept on), recording every sleep.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace orvanel::testing {

class FakeClock final : public platform::Clock {
 public:
  uint64_t NowMs() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepMs(uint32_t ms) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
    now_ += ms;
  }
  void Advance(uint64_t ms) {
    std::lock_guard lock(mutex_);
    now_ += ms;
  }
  std::vector<uint32_t> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  uint64_t now_ = 1000;
  std::vector<uint32_t> sleeps_;
};

}  // namespace orvanel::testing
