#pragma once
// The control-API transport: connections raced for the first valid greeting, and the single
// masked request/response exchange with its 3000 ms budget. Every exchange opens its own
// connection and closes it afterwards.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "api/cipher.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace orvanel::api {

inline constexpr uint32_t kExchangeBudgetMs = 3000;
inline constexpr uint32_t kConnectBudgetMs = 3000;
inline constexpr size_t kMaxRequestLength = 1440;

// The exchange's results besides a response length L > 0.
inline constexpr int kNothingSent = -1;
inline constexpr int kSentNoResponse = 0;

// A connection whose server has greeted with status 200.
struct ApiConnection {
  platform::Socket socket;
  uint32_t server_net = 0;
  TrafficKey key;
};

// One non-blocking connection towards address:65521 (options set in the system's order: no
// delay, no linger, 8192-byte buffers, keep-alive 5000/1000 ms, non-blocking, reuse, bind to
// any). An invalid socket when it cannot be opened or the connect fails outright.
platform::Socket OpenApiConnection(uint32_t address_net);

class Transport {
 public:
  // The budgets run on `clock`. The system clock waits on the sockets' readiness; any other
  // clock (a test's, which moves only when slept on) is slept on 1 ms at a time instead, so
  // that a server that never speaks costs no real time.
  explicit Transport(platform::Clock& clock = platform::SystemClock()) : clock_(clock) {}

  // Opens a connection to every non-empty slot and races them. nullopt when none could be
  // opened, none greeted validly, or 3000 ms passed (with its debug line).
  std::optional<ApiConnection> Connect(std::span<const uint32_t> addresses);

  // The race over connections already opened, sockets[i] belonging to addresses[i]; slots
  // without a valid socket take no part. The first valid greeting with status 200 wins, the
  // lower slot when several are read in the same pass. Every other socket is closed.
  std::optional<ApiConnection> RaceForGreeting(std::span<const uint32_t> addresses,
                                               std::span<platform::Socket> sockets);

  // Masks `request` (1..1440 bytes) in place and sends it, the last good server first, else
  // the first server of `servers` to greet. With an empty `response` returns 0 once sent;
  // otherwise waits for a response within 3000 ms of the start and returns its length L with
  // the unmasked response in `response`. -1: nothing was sent; 0: sent, no intact response.
  int Exchange(std::span<uint8_t> request, std::span<uint8_t> response,
               std::span<const uint32_t> servers);

  // 0 = none. Set by every successful connection, cleared when that server fails to greet.
  uint32_t last_good_server() const { return last_good_server_.load(); }
  // What the first accepted greeting said this machine's address is; 0 before it.
  uint32_t machine_address() const { return machine_address_.load(); }

 private:
  // Waits until one of the sockets has something to read (or has failed), at most `timeout_ms`.
  void WaitReadable(std::span<platform::Socket> sockets, int timeout_ms);
  // Reads one response after the request went out, within the exchange's budget from `start`.
  int ReadResponse(platform::Socket& socket, TrafficKey key, std::span<uint8_t> response,
                   uint64_t start);
  uint64_t ElapsedMs(uint64_t start) { return clock_.NowMs() - start; }
  // How long a wait may last so that, once it has run out, more than `budget_ms` have passed.
  int RemainingMs(uint64_t start, uint32_t budget_ms);

  platform::Clock& clock_;
  // Both are single words shared by the launch thread and the sender thread.
  std::atomic<uint32_t> last_good_server_{0};
  std::atomic<uint32_t> machine_address_{0};
};

}  // namespace orvanel::api
