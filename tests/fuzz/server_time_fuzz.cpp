// The server time answer: its "time" text becomes a file time, which converts back to the same
// calendar fields.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/app_config.h"
#include "api/file_time.h"
#include "fuzz_check.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const uint64_t file_time = api::ParseServerTime(body);
  if (file_time == 0) return 0;
  FUZZ_CHECK(file_time % api::kFileTimeUnitsPerSecond == 0);  // the text has whole seconds
  const platform::CalendarTime time = api::FromFileTime(file_time);
  FUZZ_CHECK(api::ToFileTime(time) == file_time);
  return 0;
}
