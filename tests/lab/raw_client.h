#pragma once
// A bare client for the lab's tests: plain sockets and our wire helpers, nothing of the client's
// own transport. Every wait is bounded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/cipher.h"
#include "api/message.h"
#include "lab/lab.h"
#include "platform/socket.h"

namespace orvanel::lab::testing {

// Long enough for any stall of a loaded machine; only a failing test waits this long.
inline constexpr int kPatienceMs = 5000;

uint32_t Address(const std::string& dotted_quad);
std::vector<uint8_t> FromHex(const std::string& hex);

class RawClient {
 public:
  // Connects from `from` (any local address when empty) to `to`, port `port`.
  bool Connect(const std::string& to, const std::string& from = "", uint16_t port = api::kApiPort);

  bool Send(const std::vector<uint8_t>& bytes);
  // Ends our sending direction; the lab sees the client close.
  void ShutdownSend() { socket_.ShutdownSend(); }

  // Exactly `count` bytes, or fewer when the lab closed or nothing came in time.
  std::vector<uint8_t> ReceiveExactly(size_t count, int timeout_ms = kPatienceMs);
  // What one receive call returns once something is there (at most `max` bytes).
  std::vector<uint8_t> ReceiveOnce(size_t max, int timeout_ms = kPatienceMs);
  // Everything until the lab closes; nullopt when it did not close in time.
  std::optional<std::vector<uint8_t>> ReceiveUntilClosed(int timeout_ms = kPatienceMs);

  // Reads the 88-byte greeting and decodes it (nullopt for a short one or a bad checksum).
  std::optional<api::Greeting> Greet();

  // Masks and sends one message with the key of the greeting.
  bool SendMessage(uint32_t command, const std::string& body);
  // Reads one masked message (length from the first block) and returns it unmasked.
  std::optional<std::vector<uint8_t>> ReceiveMessage();

  api::TrafficKey key() const { return key_; }

 private:
  platform::Socket socket_;
  api::TrafficKey key_;
};

// The lab or a failed test: starts `file` and fails the test when it does not start.
std::unique_ptr<Lab> StartLab(const nlohmann::json& file, const std::string& record_path = "");

// Waits until the lab holds `count` records.
bool WaitForCount(const Lab& lab, size_t count);

}  // namespace orvanel::lab::testing
