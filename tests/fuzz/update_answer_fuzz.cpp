// The update query's answer, and its addresses split as the download splits them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/reports.h"
#include "base/fixed_text.h"
#include "fuzz_check.h"
#include "platform/text.h"
#include "update/update_address.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  FixedText<600> url;
  FixedText<600> spare_url;
  // The spare field starts filled, so the checks below run on it whether or not the answer
  // replaces it.
  spare_url.Assign("http://10.0.0.1/spare");
  if (!api::ReadUpdateAnswer(body, url, spare_url)) return 0;
  for (const FixedText<600>* address : {&url, &spare_url}) {
    // Each address stays shorter than its 600-byte field.
    FUZZ_CHECK(address->view().size() < 600);
    // A text that does not convert becomes empty, and the parse then finds no "//" to split at.
    const std::string utf8 = platform::NarrowToUtf8(address->view()).value_or("");
    if (std::optional<update::UpdateAddress> parsed = update::ParseUpdateAddress(utf8)) {
      // The scheme, the "//" and the "/" before the path lie outside host and path, so the two
      // together are always shorter than the whole text.
      FUZZ_CHECK(parsed->host.size() + parsed->path.size() < utf8.size());
    }
  }
  return 0;
}
