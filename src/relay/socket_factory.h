#pragma once
// The one routine that creates every TCP socket of the forwarding path: the local listeners and
// the outbound connections to defense nodes.

#include <cstdint>

#include "platform/socket.h"

namespace orvanel::relay {

inline constexpr uint32_t kKeepAliveIdleMs = 5000;
inline constexpr uint32_t kKeepAliveIntervalMs = 1000;

// A TCP socket with no delay, linger off, keep-alive (5000 ms idle, 1000 ms interval),
// non-blocking, bound to `local`. An invalid socket when any step fails.
platform::Socket CreateTcpSocket(platform::Endpoint local);

}  // namespace orvanel::relay
