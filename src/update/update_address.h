#pragma once
// The download address of a newer client, split into host, port and object path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::update {

// The text after "//" (host, port and path together) is split in a field of 100 UTF-16 units
// with its terminator.
inline constexpr size_t kAddressTailMax = 99;

struct UpdateAddress {
  std::string host;  // UTF-8
  uint16_t port = 80;
  std::string path;  // after the first "/" behind the host, without it
};

// Splits a UTF-8 address. The scheme in front of "//" is not looked at: everything is fetched
// with plain HTTP. nullopt for an empty address, one without "//" or without a "/" after the
// host, a port outside 0..65535 (0 means 80), and a text after "//" longer than
// its field.
std::optional<UpdateAddress> ParseUpdateAddress(std::string_view address);

}  // namespace orvanel::update
