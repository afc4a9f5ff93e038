// The "message" of a response, converted for the 100-byte field that the debug line and the
// error box print.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/server_text.h"
#include "base/fixed_text.h"
#include "fuzz_check.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t units = api::Utf16Units(text);
  FUZZ_CHECK(units <= text.size());
  FUZZ_CHECK(units >= (text.size() + 3) / 4);

  FixedText<100> field;
  field.Assign("before");
  if (api::ConvertServerText(text, field)) {
    FUZZ_CHECK(!text.empty() && units <= api::kServerTextMaxUnits);
    FUZZ_CHECK(field.view().size() < 100);
  } else {
    FUZZ_CHECK(field.view() == "before");  // a refused text leaves the field as it was
  }
  return 0;
}
