/*
 * Builds each TCP socket of the forwarding path. The && chain stops at the first option that
 * fails, and binding comes last, after non-blocking mode is set.
 */
#include "relay/socket_factory.h"

namespace orvanel::relay {

platform::Socket CreateTcpSocket(platform::Endpoint local) {
  platform::Socket socket = platform::Socket::Tcp();
  if (!socket.valid()) return {};
  bool ok = socket.SetNoDelay(true) && socket.SetDontLinger() &&
            socket.SetKeepAlive(kKeepAliveIdleMs, kKeepAliveIntervalMs) &&
            socket.SetNonBlocking(true) && socket.Bind(local);
  if (!ok) return {};
  return socket;
}

}  // namespace orvanel::relay
