#pragma once
// Control-API framing: the 88-byte greeting the server speaks first, and the 16-byte header in
// front of every message body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/cipher.h"

namespace orvanel::api {

inline constexpr uint16_t kApiPort = 65521;
inline constexpr size_t kGreetingSize = 88;
inline constexpr size_t kHeaderSize = 16;

enum Command : uint32_t {
  kAppConfig = 10005,
  kServerTime = 10006,
  kClientReport = 20001,
  kNodeAllocation = 30001,
  kPresenceReport = 40007,
  kLogRecord = 40008,
  kUpdateQuery = 60001,
  kUpdateComplete = 60002,
};

// The greeting's fields. Offsets: 0 unexamined, 4 checksum, 8 client address (network order),
// 12 status, 16 reason text (64 bytes, NUL-terminated), 80 key low, 84 key high.
struct Greeting {
  uint32_t client_address_net = 0;
  int32_t status = 0;
  std::string reason;  // at most 63 bytes are sent
  TrafficKey key;
};

// h = h * 31 + b over all 88 bytes, the checksum field taken as zero.
uint32_t GreetingChecksum(std::span<const uint8_t, kGreetingSize> bytes);

// The server's side: a greeting with a correct checksum (bytes 0..3 stay zero).
std::array<uint8_t, kGreetingSize> EncodeGreeting(const Greeting& greeting);

// The client's side: nullopt when the checksum does not match.
std::optional<Greeting> DecodeGreeting(std::span<const uint8_t, kGreetingSize> bytes);

struct Header {
  uint32_t total_length = 0;  // header included
  uint32_t command = 0;
};

// Header (total = body + 16, command, 8 zero bytes) followed by the body; not masked.
std::vector<uint8_t> BuildMessage(uint32_t command, std::string_view body);

// Reads the first 16 bytes of an unmasked message.
std::optional<Header> ReadHeader(std::span<const uint8_t> message);

}  // namespace orvanel::api
