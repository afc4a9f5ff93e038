// The application configuration the control API answers with, read into the process's record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/app_config.h"
#include "fuzz_check.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  api::AppConfigRecord record;
  // A body that does not parse is left there; the checks below cover only records the parser
  // accepted.
  if (!api::ParseAppConfig(body, record)) return 0;

  // An accepted record always holds the fixed counts of source servers and keywords, whatever
  // number the body listed.
  FUZZ_CHECK(record.source_servers.size() == api::kSourceServerCount);
  FUZZ_CHECK(record.keywords.size() == api::kKeywordCount);
  for (const api::SourceServer& server : record.source_servers) {
    const std::string_view address = server.virtual_address.view();
    // Each virtual address is either empty or on the 127 loopback range.
    FUZZ_CHECK(address.empty() || address.starts_with("127."));
    FUZZ_CHECK(server.source_port_text().size() <= api::kSourcePortField);
  }
  // No keyword may start with a backslash or hold a slash anywhere.
  for (const FixedText<600>& keyword : record.keywords) {
    FUZZ_CHECK(!keyword.view().starts_with('\\'));
    FUZZ_CHECK(keyword.view().find('/') == std::string_view::npos);
  }
  return 0;
}
