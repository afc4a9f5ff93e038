/*
 * Anchors the fetched server file time to a local monotonic reading and adds the elapsed
 * milliseconds on each call.
 */
#include "app/server_clock.h"

#include "api/file_time.h"

namespace orvanel::app {

std::optional<platform::CalendarTime> ServerClock::Now() {
  if (base_file_time_.load(std::memory_order_acquire) == 0) {
    // The local reading is taken before the fetch, so the time the fetch took counts as elapsed
    // after the base.
    uint64_t before = clock_.NowMs();
    uint64_t fetched = fetch_ ? fetch_() : 0;
    if (fetched == 0) return std::nullopt;
    base_ms_.store(before, std::memory_order_relaxed);
    base_file_time_.store(fetched, std::memory_order_release);
  }
  uint64_t file_time = base_file_time_.load(std::memory_order_acquire) +
                       (clock_.NowMs() - base_ms_.load(std::memory_order_relaxed)) * api::kFileTimeUnitsPerMs;
  return api::FromFileTime(file_time);
}

}  // namespace orvanel::app
