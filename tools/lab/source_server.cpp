/*
 * Serves connections to the lab's source servers in one of three ways, chosen by the source's
 * kind: it echoes bytes back, discards them, or answers newline-ended text lines the way a game
 * server does. StartSource listens on each of the source's ports and hands every accepted socket
 * to ServeSourceConnection. That function makes the socket non-blocking, so each loop below waits
 * until the socket is readable before it receives, and treats a would-block result as a reason to
 * wait again.
 */
#include "lab/source_server.h"

#include <span>
#include <string_view>
#include <vector>

namespace orvanel::lab {
namespace {

using platform::IoResult;
using platform::NetStatus;
using platform::Socket;

// A game server closes a connection whose line grows longer than this without its end.
constexpr size_t kMaxLine = 4096;
// Connections one source serves at once: a relay benchmark opens 500.
constexpr size_t kMaxSourceConnections = 2048;

// Each chunk goes back whole before the next read, so a peer that stops reading stalls this loop
// inside SendAll.
void Echo(Socket& socket, const StopSignal& stop) {
  uint8_t buffer[16384];
  while (WaitReadable(socket, stop, kNoLimit)) {
    IoResult got = socket.Receive(buffer);
    if (got.status == NetStatus::kWouldBlock) continue;
    if (got.status != NetStatus::kOk) return;
    if (!SendAll(socket, std::span<const uint8_t>(buffer, got.bytes), stop)) return;
  }
}

// Reads until the peer closes and keeps nothing: the far end of a one-way stream.
void Discard(Socket& socket, const StopSignal& stop) {
  uint8_t buffer[65536];
  while (WaitReadable(socket, stop, kNoLimit)) {
    IoResult got = socket.Receive(buffer);
    if (got.status == NetStatus::kWouldBlock) continue;
    if (got.status != NetStatus::kOk) return;
  }
}

// `pending` carries the bytes after the last newline from one read to the next, so a line split
// across reads is answered only once it is complete.
void PlayGame(Socket& socket, const std::string& name, const StopSignal& stop) {
  std::string pending;
  uint8_t buffer[4096];
  while (WaitReadable(socket, stop, kNoLimit)) {
    IoResult got = socket.Receive(buffer);
    if (got.status == NetStatus::kWouldBlock) continue;
    if (got.status != NetStatus::kOk) return;
    pending.append(reinterpret_cast<const char*>(buffer), got.bytes);
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A trailing carriage return is dropped, so "PING 7\r\n" is answered as "PING 7".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string answer = GameServerAnswer(line, name);
      if (!SendAll(socket,
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(answer.data()),
                                            answer.size()),
                   stop)) {
        return;
      }
    }
    // This check runs after every complete line has been taken out, so only an unfinished line of
    // more than 4096 bytes closes the connection.
    if (pending.size() > kMaxLine) return;
  }
}

}  // namespace

std::string GameServerAnswer(const std::string& line, const std::string& name) {
  constexpr std::string_view kPing = "PING ";
  // With name "a", "PING 42" gets "PONG 42 a\n". A bare "PING" has no space, so it gets "ECHO
  // PING\n".
  if (line.starts_with(kPing)) return "PONG " + line.substr(kPing.size()) + " " + name + "\n";
  return "ECHO " + line + "\n";
}

void ServeSourceConnection(Socket socket, const SourceSettings& source, const StopSignal& stop) {
  socket.SetNonBlocking(true);
  socket.SetNoDelay(true);
  // Any kind other than game or discard gets the echo server.
  if (source.kind == SourceKind::kGame) {
    PlayGame(socket, source.name, stop);
  } else if (source.kind == SourceKind::kDiscard) {
    Discard(socket, stop);
  } else {
    Echo(socket, stop);
  }
}

std::unique_ptr<TcpService> StartSource(const SourceSettings& source, platform::Endpoint* failed) {
  std::vector<platform::Endpoint> endpoints;
  for (uint16_t port : source.ports) endpoints.push_back({source.listen_net, port});
  return TcpService::Start(
      endpoints,
      [source](Socket socket, platform::Endpoint, const StopSignal& stop) {
        ServeSourceConnection(std::move(socket), source, stop);
      },
      kMaxSourceConnections, failed);
}

}  // namespace orvanel::lab
