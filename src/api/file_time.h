#pragma once
// File times: 100-nanosecond units since 1601-01-01 00:00, the scale of the server clock.
// Calendar fields convert to and from it as they are, without any time zone.

#include <cstdint>

#include "platform/local_time.h"

namespace orvanel::api {

inline constexpr uint64_t kFileTimeUnitsPerMs = 10000;
inline constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

// 0 when a field is out of range: year 1601..30827, month 1..12, day within the month,
// hour 0..23, minute and second 0..59, millisecond 0..999.
uint64_t ToFileTime(const platform::CalendarTime& time);

// The calendar fields of a file time.
platform::CalendarTime FromFileTime(uint64_t file_time);

}  // namespace orvanel::api
