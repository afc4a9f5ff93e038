#pragma once
// A stop request shared by the threads of one lab service: pauses end early when it is set.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvanel::lab {

class StopSignal {
 public:
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  bool stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  // Pauses for `ms` milliseconds; false when the stop came first.
  bool Sleep(uint32_t ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;  // guarded by mutex_
};

}  // namespace orvanel::lab
