// The control API's greeting, 88 bytes the server speaks first, and the response framing: its
// 16-byte header and the traffic cipher keyed by the greeting.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "api/cipher.h"
#include "api/message.h"
#include "base/bytes.h"
#include "fuzz_check.h"

using namespace orvanel;
using api::kGreetingSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kGreetingSize + 1) return 0;
  // A flag byte, the greeting, then a response to unmask. With bit 0 set the checksum is made
  // right, so that the fields behind it are reached as well.
  const bool fix_checksum = (data[0] & 1) != 0;
  std::array<uint8_t, kGreetingSize> greeting_bytes;
  std::copy_n(data + 1, kGreetingSize, greeting_bytes.begin());
  if (fix_checksum) StoreLe32(greeting_bytes.data() + 4, api::GreetingChecksum(greeting_bytes));

  std::optional<api::Greeting> greeting = api::DecodeGreeting(greeting_bytes);
  if (fix_checksum) FUZZ_CHECK(greeting.has_value());
  if (!greeting) return 0;
  FUZZ_CHECK(greeting->reason.size() <= 64);

  // What the server would have sent for these fields decodes to the same fields.
  std::optional<api::Greeting> again = api::DecodeGreeting(api::EncodeGreeting(*greeting));
  FUZZ_CHECK(again && again->status == greeting->status &&
             again->client_address_net == greeting->client_address_net &&
             again->key.value() == greeting->key.value() &&
             again->reason == greeting->reason.substr(0, 63));

  std::vector<uint8_t> response(data + 1 + kGreetingSize, data + size);
  const std::vector<uint8_t> received = response;
  const bool unmasked = api::Unmask(response.data(), response.size(), greeting->key);
  FUZZ_CHECK(unmasked == (!response.empty() && response.size() <= api::kCipherMaxLength &&
                          greeting->key.value() != 0));
  if (!unmasked) return 0;
  std::optional<api::Header> header = api::ReadHeader(response);
  FUZZ_CHECK(header.has_value() == (response.size() >= api::kHeaderSize));
  FUZZ_CHECK(api::Mask(response.data(), response.size(), greeting->key));
  FUZZ_CHECK(response == received);
  return 0;
}
