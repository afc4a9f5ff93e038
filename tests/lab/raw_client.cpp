/*
 * A test-side client that talks to the lab over a plain non-blocking TCP socket, with every wait
 * bounded by a deadline. Connect sets up the socket. Greet reads the fixed-size greeting and
 * stores its traffic key in key_, which SendMessage and ReceiveMessage then use to mask and
 * unmask, so Greet has to succeed first. Every receive helper goes through WaitFor against an
 * absolute deadline taken once per call, so repeated wake-ups never stretch the total wait.
 * StartLab and WaitForCount wrap lab start-up and record counting for tests.
 */
#include "raw_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/bytes.h"
#include "config/machine_identity.h"

namespace orvanel::lab::testing {
namespace {

using platform::NetStatus;
using platform::WaitEntry;

// This reads the monotonic steady_clock, so deadlines do not move when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The time left is recomputed from the absolute deadline on each call, so a loop that calls this
// many times still stops at that deadline. It returns false at once when the deadline has passed,
// and also on timeout.
bool WaitFor(const platform::Socket& socket, uint32_t want, int64_t deadline) {
  const int64_t left = deadline - NowMs();
  if (left <= 0) return false;
  WaitEntry entry{&socket, want, 0};
  return platform::WaitForSockets(std::span<WaitEntry>(&entry, 1), static_cast<int>(left)) > 0;
}

}  // namespace

uint32_t Address(const std::string& dotted_quad) {
  return config::ParseDottedQuad(dotted_quad).value();
}

// Each two hex digits become one byte, and a trailing odd digit is dropped, so "abc" gives {0xab}.
// A pair that starts with no hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Each call replaces socket_ with a fresh TCP socket. An empty from skips the bind, and port 0 in
// the bind lets the system pick the local port.
bool RawClient::Connect(const std::string& to, const std::string& from, uint16_t port) {
  socket_ = platform::Socket::Tcp();
  if (!socket_.valid()) return false;
  if (!from.empty() && !socket_.Bind({Address(from), 0})) return false;
  // The socket must be non-blocking before Connect, so that the connect itself cannot block
  // without a bound.
  if (!socket_.SetNonBlocking(true)) return false;
  NetStatus status = socket_.Connect({Address(to), port});
  // A pending connect is finished by waiting for writability and then asking ConnectResult,
  // because writability alone does not say whether the connect succeeded.
  if (status == NetStatus::kWouldBlock) {
    if (!WaitFor(socket_, platform::kWritable, NowMs() + kPatienceMs)) return false;
    status = socket_.ConnectResult();
  }
  return status == NetStatus::kOk;
}

// Partial sends move the span forward. kWouldBlock waits for writability against one deadline for
// the whole message. Any other status, or that deadline passing, returns false, and part of the
// message may already be out.
bool RawClient::Send(const std::vector<uint8_t>& bytes) {
  std::span<const uint8_t> left(bytes);
  const int64_t deadline = NowMs() + kPatienceMs;
  while (!left.empty()) {
    platform::IoResult sent = socket_.Send(left);
    if (sent.status == NetStatus::kOk) {
      left = left.subspan(sent.bytes);
    } else if (sent.status != NetStatus::kWouldBlock ||
               !WaitFor(socket_, platform::kWritable, deadline)) {
      return false;
    }
  }
  return true;
}

// The buffer is sized up front and each receive fills only the unfilled tail. For example, with
// count 4, a read of 3 then a read of 1 ends the loop. Timeout or any status other than kOk or
// kWouldBlock stops early, and the result is trimmed to what arrived.
std::vector<uint8_t> RawClient::ReceiveExactly(size_t count, int timeout_ms) {
  std::vector<uint8_t> bytes(count);
  size_t have = 0;
  const int64_t deadline = NowMs() + timeout_ms;
  while (have < count && WaitFor(socket_, platform::kReadable, deadline)) {
    platform::IoResult got = socket_.Receive(std::span<uint8_t>(bytes).subspan(have));
    if (got.status == NetStatus::kOk) {
      have += got.bytes;
    } else if (got.status != NetStatus::kWouldBlock) {
      break;
    }
  }
  bytes.resize(have);
  return bytes;
}

std::vector<uint8_t> RawClient::ReceiveOnce(size_t max, int timeout_ms) {
  std::vector<uint8_t> bytes(max);
  const int64_t deadline = NowMs() + timeout_ms;
  while (WaitFor(socket_, platform::kReadable, deadline)) {
    platform::IoResult got = socket_.Receive(bytes);
    if (got.status == NetStatus::kWouldBlock) continue;
    // A status other than kOk, such as a close, gives an empty vector, the same as a timeout.
    bytes.resize(got.status == NetStatus::kOk ? got.bytes : 0);
    return bytes;
  }
  return {};
}

// Data is gathered in 4096-byte chunks. The first status that is neither kOk nor kWouldBlock
// returns what arrived. nullopt means only that the deadline came first.
std::optional<std::vector<uint8_t>> RawClient::ReceiveUntilClosed(int timeout_ms) {
  std::vector<uint8_t> all;
  uint8_t buffer[4096];
  const int64_t deadline = NowMs() + timeout_ms;
  while (WaitFor(socket_, platform::kReadable, deadline)) {
    platform::IoResult got = socket_.Receive(buffer);
    if (got.status == NetStatus::kOk) {
      all.insert(all.end(), buffer, buffer + got.bytes);
    } else if (got.status != NetStatus::kWouldBlock) {
      return all;  // closed (or reset) by the lab
    }
  }
  return std::nullopt;
}

std::optional<api::Greeting> RawClient::Greet() {
  std::vector<uint8_t> bytes = ReceiveExactly(api::kGreetingSize);
  if (bytes.size() != api::kGreetingSize) return std::nullopt;
  std::optional<api::Greeting> greeting = api::DecodeGreeting(
      std::span<const uint8_t, api::kGreetingSize>(bytes.data(), api::kGreetingSize));
  // key_ changes only on a successful decode, so a failed Greet leaves the earlier key in place.
  if (greeting) key_ = greeting->key;
  return greeting;
}

bool RawClient::SendMessage(uint32_t command, const std::string& body) {
  std::vector<uint8_t> message = api::BuildMessage(command, body);
  // Mask runs first and works in place; if it fails, nothing is sent.
  return api::Mask(message.data(), message.size(), key_) && Send(message);
}

std::optional<std::vector<uint8_t>> RawClient::ReceiveMessage() {
  std::vector<uint8_t> message = ReceiveExactly(4);
  if (message.size() != 4) return std::nullopt;
  std::vector<uint8_t> length = message;
  // The length is unmasked on a copy, so the original bytes stay masked and the whole message is
  // unmasked in one pass from its start below.
  api::Unmask(length.data(), 4, key_);
  const uint32_t total = LoadLe32(length.data());
  // An out-of-range total is refused before any further read, so a garbage length never drives a
  // large receive.
  if (total < api::kHeaderSize || total > api::kCipherMaxLength) return std::nullopt;
  std::vector<uint8_t> rest = ReceiveExactly(total - 4);
  if (rest.size() != total - 4) return std::nullopt;
  message.insert(message.end(), rest.begin(), rest.end());
  api::Unmask(message.data(), message.size(), key_);
  return message;
}

std::unique_ptr<Lab> StartLab(const nlohmann::json& file, const std::string& record_path) {
  std::string error;
  std::unique_ptr<Lab> lab = Lab::Start(file, record_path, &error);
  // A failed start is recorded with its error text, but nullptr is still returned, so callers must
  // check it.
  EXPECT_NE(lab, nullptr) << error;
  return lab;
}

bool WaitForCount(const Lab& lab, size_t count) {
  // The predicate uses >=, so more records than count also satisfy it.
  return lab.WaitForRecords(
      [count](const std::vector<Record>& records) { return records.size() >= count; }, kPatienceMs);
}

}  // namespace orvanel::lab::testing
