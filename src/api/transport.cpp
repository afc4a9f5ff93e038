/*
 * Opens non-blocking TCP connections to every candidate server at once, keeps the first whose
 * greeting passes both the checksum and status 200, and closes the rest. Exchange tries the last
 * good server alone first, then the whole list. It masks the request with the greeting's key,
 * sends it, and when a response buffer is given, polls for a masked response whose length comes
 * from its first 4 bytes. All timing reads clock_. machine_address_ is set once, from the first
 * accepted greeting.
 */
#include "api/transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "api/message.h"
#include "base/bytes.h"
#include "base/debug_line.h"
#include "platform/clock.h"

namespace orvanel::api {
namespace {

using platform::IoResult;
using platform::NetStatus;
using platform::Socket;

constexpr int kSocketBufferBytes = 8192;
constexpr uint32_t kKeepAliveIdleMs = 5000;
constexpr uint32_t kKeepAliveIntervalMs = 1000;
constexpr size_t kGreetingReadSize = 100;
constexpr int32_t kStatusAccepted = 200;
// A response must hold at least one byte beyond its 16-byte header.
constexpr uint32_t kMinResponseLength = kHeaderSize + 1;

void LogRefusal(uint32_t server_net, const std::string& reason) {
  uint8_t octets[4];
  // The address is in network order, so the octets print in dotted order.
  std::memcpy(octets, &server_net, 4);
  DebugLine("[DEBUG][连接API服务器失败:%d.%d.%d.%d]%s\r\n", octets[0], octets[1], octets[2],
            octets[3], reason.c_str());
}

}  // namespace

int Transport::RemainingMs(uint64_t start, uint32_t budget_ms) {
  const uint64_t elapsed = ElapsedMs(start);
  // The added 1 keeps a wait from rounding down to 0 while budget remains. With a budget of 3000,
  // elapsed 2999 gives 2 and elapsed 3001 gives 0.
  return elapsed > budget_ms ? 0 : static_cast<int>(budget_ms - elapsed + 1);
}

void Transport::WaitReadable(std::span<Socket> sockets, int timeout_ms) {
  // With any clock other than the system clock, each wait becomes a 1 ms sleep on that clock
  // instead of a block on real sockets.
  if (&clock_ != &platform::SystemClock()) {
    clock_.SleepMs(1);
    return;
  }
  std::vector<platform::WaitEntry> entries;
  entries.reserve(sockets.size());
  for (const Socket& socket : sockets) {
    if (socket.valid()) entries.push_back({&socket, platform::kReadable, 0});
  }
  // A failed wait still sleeps 1 ms, so the calling loop does not spin.
  if (platform::WaitForSockets(entries, timeout_ms) < 0) clock_.SleepMs(1);
}

// Its length from the first 4 bytes (block 0 unmasks alone), then all of it in one read once
// exactly that much is waiting.
int Transport::ReadResponse(Socket& socket, TrafficKey key, std::span<uint8_t> response,
                            uint64_t start) {
  for (;;) {
    bool partly_in = false;
    std::array<uint8_t, 4> head{};
    const IoResult peeked = socket.Peek(head);
    if (peeked.status == NetStatus::kOk && peeked.bytes == head.size()) {
      Unmask(head.data(), head.size(), key);
      const uint32_t length = LoadLe32(head.data());
      // Example: a length of 16 is a bare header and is refused, as is any length larger than the
      // caller's buffer.
      if (length < kMinResponseLength || length > response.size()) return kSentNoResponse;
      const std::optional<size_t> waiting = socket.BytesAvailable();
      // More bytes waiting than the response's length is treated as a failure.
      if (!waiting || *waiting > length) return kSentNoResponse;
      // The response is read only once all of it is waiting; fewer bytes mean another pass of the
      // loop.
      if (*waiting == length) {
        const IoResult got = socket.Receive(response.first(length));
        if (got.status != NetStatus::kOk || got.bytes != length) return kSentNoResponse;
        if (!Unmask(response.data(), length, key)) return kSentNoResponse;
        return static_cast<int>(length);
      }
      partly_in = true;
    } else if (peeked.status == NetStatus::kOk) {
      partly_in = true;  // 1..3 bytes so far: the rest of the length is on its way
    } else if (peeked.status != NetStatus::kWouldBlock) {
      return kSentNoResponse;
    }

    // A socket with part of the response waiting stays readable, so a readiness wait would
    // return at once: then look again after 1 ms.
    if (partly_in) {
      clock_.SleepMs(1);
    } else {
      // When nothing has arrived yet, the wait blocks for readability, up to the remaining budget.
      WaitReadable(std::span<Socket>(&socket, 1), RemainingMs(start, kExchangeBudgetMs));
    }
    if (ElapsedMs(start) > kExchangeBudgetMs) return kSentNoResponse;
  }
}

Socket OpenApiConnection(uint32_t address_net) {
  Socket socket = Socket::Tcp();
  if (!socket.valid()) return socket;
  socket.SetNoDelay(true);
  socket.SetDontLinger();
  socket.SetSendBuffer(kSocketBufferBytes);
  socket.SetReceiveBuffer(kSocketBufferBytes);
  socket.SetKeepAlive(kKeepAliveIdleMs, kKeepAliveIntervalMs);
  // Failure of any of these closes the socket. The earlier option calls are not checked.
  if (!socket.SetNonBlocking(true) || !socket.SetReuseAddress(true) || !socket.Bind({0, 0})) {
    socket.Close();
    return socket;
  }
  const NetStatus connected = socket.Connect({address_net, kApiPort});
  // A non-blocking connect normally reports kWouldBlock while the handshake is under way;
  // RaceForGreeting's reads see the result later.
  if (connected != NetStatus::kOk && connected != NetStatus::kWouldBlock) socket.Close();
  return socket;
}

std::optional<ApiConnection> Transport::Connect(std::span<const uint32_t> addresses) {
  // The sockets are indexed like the addresses; a zero address leaves its slot
  // default-constructed.
  std::vector<Socket> sockets(addresses.size());
  bool any = false;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i] == 0) continue;
    sockets[i] = OpenApiConnection(addresses[i]);
    any = any || sockets[i].valid();
  }
  // When no socket opened, the result is nullopt without any waiting.
  if (!any) return std::nullopt;
  return RaceForGreeting(addresses, sockets);
}

std::optional<ApiConnection> Transport::RaceForGreeting(std::span<const uint32_t> addresses,
                                                        std::span<Socket> sockets) {
  const size_t slots = std::min(addresses.size(), sockets.size());
  const uint64_t start = clock_.NowMs();
  std::optional<ApiConnection> winner;
  for (;;) {
    // Scanning stops at the first winner; later sockets are not read.
    for (size_t i = 0; i < slots && !winner; ++i) {
      Socket& socket = sockets[i];
      if (!socket.valid()) continue;
      // The server speaks first: 88 bytes, all in one read.
      std::array<uint8_t, kGreetingReadSize> buffer{};
      const IoResult got = socket.Receive(buffer);
      // No data yet; this server is tried again on the next pass.
      if (got.status == NetStatus::kWouldBlock) continue;
      // Anything other than exactly 88 bytes in this read fails that server, including a greeting
      // split across reads.
      if (got.status != NetStatus::kOk || got.bytes != kGreetingSize) {
        socket.Close();
        continue;
      }
      const std::optional<Greeting> greeting =
          DecodeGreeting(std::span<const uint8_t, kGreetingSize>(buffer.data(), kGreetingSize));
      if (!greeting) {
        socket.Close();
        continue;
      }
      if (greeting->status != kStatusAccepted) {
        socket.Close();
        LogRefusal(addresses[i], greeting->reason);
        continue;
      }
      uint32_t none = 0;
      // The exchange succeeds only from 0, so only the first accepted greeting sets the machine
      // address.
      machine_address_.compare_exchange_strong(none, greeting->client_address_net);
      // The winner's socket is moved into the connection before the loop below closes every slot.
      winner = ApiConnection{std::move(socket), addresses[i], greeting->key};
    }
    // With no server left to hear from, the race is lost at once.
    const std::span<Socket> racing = sockets.first(slots);
    if (winner ||
        std::none_of(racing.begin(), racing.end(), [](const Socket& s) { return s.valid(); })) {
      break;
    }

    WaitReadable(racing, RemainingMs(start, kConnectBudgetMs));
    if (ElapsedMs(start) > kConnectBudgetMs) {
      DebugLine("[DEBUG][连接API服务器超时]\r\n");
      break;
    }
  }
  for (Socket& socket : sockets) socket.Close();
  return winner;
}

int Transport::Exchange(std::span<uint8_t> request, std::span<uint8_t> response,
                        std::span<const uint32_t> servers) {
  if (request.data() == nullptr || request.empty() || request.size() > kMaxRequestLength) {
    return kNothingSent;
  }
  const uint64_t start = clock_.NowMs();
  // A clock reading of 0 is refused.
  if (start == 0) return kNothingSent;

  std::optional<ApiConnection> connection;
  if (uint32_t last = last_good_server_.load(); last != 0) {
    const uint32_t only[1] = {last};
    connection = Connect(only);
    // The store to 0 happens only if the value is unchanged, so a server stored meanwhile by
    // another caller is kept.
    if (!connection) last_good_server_.compare_exchange_strong(last, 0);
  }
  if (!connection) {
    connection = Connect(servers);
    if (!connection) return kNothingSent;
    last_good_server_.store(connection->server_net);
  }

  // Masking happens in place, so the caller's request buffer is changed.
  if (!Mask(request.data(), request.size(), connection->key)) return kNothingSent;
  connection->socket.Send(request);
  // With no response buffer, the request is send-only.
  if (response.empty()) return kSentNoResponse;
  // The budget counts from the start of Exchange, so connect time is spent from kExchangeBudgetMs.
  return ReadResponse(connection->socket, connection->key, response, start);
}

}  // namespace orvanel::api
