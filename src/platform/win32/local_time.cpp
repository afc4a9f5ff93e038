/*
 * Reads local wall-clock time via GetLocalTime and copies each field, milliseconds included, into
 * CalendarTime.
 */
#include "platform/local_time.h"

#include "platform/win32/windows_api.h"

namespace orvanel::platform {

CalendarTime LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace orvanel::platform
