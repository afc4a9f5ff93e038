// The download address of a newer client, split into host, port and object path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "update/update_address.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  std::optional<update::UpdateAddress> parsed = update::ParseUpdateAddress(address);
  if (!parsed) return 0;
  // Host and path are pieces of the text behind "//", around the "/" that ends the host.
  const std::string_view tail = address.substr(address.find("//") + 2);
  FUZZ_CHECK(tail.size() >= parsed->host.size() + 1 + parsed->path.size());
  FUZZ_CHECK(tail.starts_with(parsed->host));
  FUZZ_CHECK(tail.ends_with(parsed->path));
  FUZZ_CHECK(parsed->host.find('/') == std::string::npos);
  FUZZ_CHECK(parsed->host.find(':') == std::string::npos);
  FUZZ_CHECK(parsed->port != 0);
  return 0;
}
