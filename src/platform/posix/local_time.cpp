/*
 * Reads the wall clock and breaks it into local calendar fields down to the millisecond.
 */
#include "platform/local_time.h"

#include <time.h>

namespace orvanel::platform {

CalendarTime LocalTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm fields{};
  if (localtime_r(&now.tv_sec, &fields) == nullptr) return {};
  // tv_nsec of 123456789 gives millisecond 123.
  return {fields.tm_year + 1900,
          fields.tm_mon + 1,
          fields.tm_mday,
          fields.tm_hour,
          fields.tm_min,
          fields.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace orvanel::platform
