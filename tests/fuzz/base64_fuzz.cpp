// Base64 decoding of texts from outside: never a byte past the buffer, and what the encoder
// writes decodes back to the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/base64.h"
#include "fuzz_check.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sizes the buffer, so that a full buffer is reached as often as a roomy one.
  const size_t capacity = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  // An exact-size heap buffer: AddressSanitizer sees a single byte written past it.
  std::vector<uint8_t> dest(capacity);
  const int written = config::Base64Decode(text, dest);
  FUZZ_CHECK(written <= static_cast<int>(capacity));
  FUZZ_CHECK(written < 0 || static_cast<size_t>(written) <= text.size() / 4 * 3);

  const std::vector<uint8_t> bytes(data + 1, data + size);
  const std::string encoded = config::Base64Encode(bytes);
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  std::vector<uint8_t> decoded(bytes.size());
  FUZZ_CHECK(config::Base64Decode(encoded, decoded) == static_cast<int>(bytes.size()));
  FUZZ_CHECK(std::equal(decoded.begin(), decoded.end(), bytes.begin()));
  return 0;
}
