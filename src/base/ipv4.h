#pragma once
// IPv4 addresses held in network byte order, as the wire carries them.

#include <cstdint>
#include <cstring>

namespace orvanel {

// Octet i (0 = the first one written) of a network-order address.
inline int Octet(uint32_t address_net, int i) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address_net, 4);
  return bytes[i];
}

}  // namespace orvanel
