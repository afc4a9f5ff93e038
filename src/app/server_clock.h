#pragma once
// The server clock: the server's date and time, fetched once and advanced with the local
// monotonic clock, whatever the local wall clock says.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/clock.h"
#include "platform/local_time.h"

namespace orvanel::app {

class ServerClock {
 public:
  // `fetch` returns the server's file time (100 ns units since 1601), 0 on failure.
  ServerClock(platform::Clock& clock, std::function<uint64_t()> fetch)
      : clock_(clock), fetch_(std::move(fetch)) {}

  // The current server time. The first successful call fetches the base; a failed fetch
  // leaves it empty so that the next call fetches again.
  std::optional<platform::CalendarTime> Now();

 private:
  platform::Clock& clock_;
  std::function<uint64_t()> fetch_;
  // Set once, by the launch, before the report thread that reads them exists.
  std::atomic<uint64_t> base_file_time_{0};
  std::atomic<uint64_t> base_ms_{0};
};

}  // namespace orvanel::app
