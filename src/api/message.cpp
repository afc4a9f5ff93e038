/*
 * Encodes and decodes the greeting the server sends first, and builds and reads the 16-byte
 * message header. Integers are stored little-endian through StoreLe32 and LoadLe32, except the
 * client address, which is copied as raw bytes. EncodeGreeting fills every field before it
 * computes the checksum. DecodeGreeting rejects a buffer whose stored checksum differs before it
 * reads any field.
 */
#include "api/message.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace orvanel::api {

uint32_t GreetingChecksum(std::span<const uint8_t, kGreetingSize> bytes) {
  uint32_t h = 0;
  for (size_t i = 0; i < kGreetingSize; ++i) {
    // Bytes 4..7 count as zero, so the checksum is the same whether it is computed before or after
    // it is stored there.
    uint8_t b = (i >= 4 && i < 8) ? 0 : bytes[i];
    h = h * 31 + b;
  }
  return h;
}

std::array<uint8_t, kGreetingSize> EncodeGreeting(const Greeting& greeting) {
  std::array<uint8_t, kGreetingSize> bytes{};
  std::memcpy(bytes.data() + 8, &greeting.client_address_net, 4);  // already network order
  StoreLe32(bytes.data() + 12, static_cast<uint32_t>(greeting.status));
  // Copying at most 63 bytes keeps byte 79 zero, so the 64-byte reason field always ends in a NUL.
  // A 70-byte reason is sent as its first 63 bytes.
  std::memcpy(bytes.data() + 16, greeting.reason.data(), std::min<size_t>(greeting.reason.size(), 63));
  StoreLe32(bytes.data() + 80, greeting.key.low);
  StoreLe32(bytes.data() + 84, greeting.key.high);
  StoreLe32(bytes.data() + 4, GreetingChecksum(bytes));
  return bytes;
}

std::optional<Greeting> DecodeGreeting(std::span<const uint8_t, kGreetingSize> bytes) {
  if (LoadLe32(bytes.data() + 4) != GreetingChecksum(bytes)) return std::nullopt;
  Greeting greeting;
  std::memcpy(&greeting.client_address_net, bytes.data() + 8, 4);
  greeting.status = static_cast<int32_t>(LoadLe32(bytes.data() + 12));
  const char* reason = reinterpret_cast<const char*>(bytes.data() + 16);
  // The bound of 64 stops at the end of the field (bytes 16..79) when it has no NUL, so the key
  // bytes are never read as text.
  greeting.reason.assign(reason, strnlen(reason, 64));
  greeting.key = {LoadLe32(bytes.data() + 80), LoadLe32(bytes.data() + 84)};
  return greeting;
}

std::vector<uint8_t> BuildMessage(uint32_t command, std::string_view body) {
  // Value-initialisation leaves bytes 8..15 zero. A 100-byte body gives a 116-byte message with
  // 116 as its total length.
  std::vector<uint8_t> message(kHeaderSize + body.size());
  StoreLe32(message.data(), static_cast<uint32_t>(message.size()));
  StoreLe32(message.data() + 4, command);
  std::memcpy(message.data() + kHeaderSize, body.data(), body.size());
  return message;
}

std::optional<Header> ReadHeader(std::span<const uint8_t> message) {
  // Only the size is checked; total_length is not compared with the span.
  if (message.size() < kHeaderSize) return std::nullopt;
  return Header{LoadLe32(message.data()), LoadLe32(message.data() + 4)};
}

}  // namespace orvanel::api
