#include "lab/api_server.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "api/cipher.h"
#include "api/message.h"
#include "base/bytes.h"

namespace orvanel::lab {
namespace {

using platform::IoResult;
using platform::NetStatus;
using platform::Socket;

// The pause inside a greeting or an answer sent in two pieces: long enough that the client
// surely sees the first piece alone.
constexpr uint32_t kSplitPauseMs = 150;
constexpr size_t kSplitGreetingAt = 40;
constexpr size_t kSplitAnswerAt = 2;

std::string LocalTimeText() {
  // localtime's result is shared by every caller in the process.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char text[32] = {};
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0) {
    return "1970-01-01 00:00:00";
  }
  return text;
}

// Sends `bytes`, in two pieces with a pause between them when `split_at` falls inside.
bool SendMaybeSplit(Socket& socket, std::span<const uint8_t> bytes, size_t split_at,
                    const StopSignal& stop) {
  if (split_at == 0 || split_at >= bytes.size()) return SendAll(socket, bytes, stop);
  return SendAll(socket, bytes.first(split_at), stop) && stop.Sleep(kSplitPauseMs) &&
         SendAll(socket, bytes.subspan(split_at), stop);
}

// Reads one whole message and unmasks it. The first block tells the total length; false when
// the connection ends or goes quiet, on stop, or when the length is out of bounds.
bool ReadMessage(Socket& socket, uint64_t key, const StopSignal& stop,
                 std::vector<uint8_t>* message) {
  message->assign(4, 0);
  size_t have = 0;
  bool length_known = false;
  while (have < message->size()) {
    if (!WaitReadable(socket, stop, kIdleLimitMs)) return false;
    IoResult got = socket.Receive(std::span<uint8_t>(*message).subspan(have));
    if (got.status == NetStatus::kWouldBlock) continue;
    if (got.status != NetStatus::kOk) return false;
    have += got.bytes;
    if (!length_known && have == 4) {
      uint8_t first_block[4] = {(*message)[0], (*message)[1], (*message)[2], (*message)[3]};
      if (!ApplyTrafficCipher(first_block, key, false)) return false;
      const uint32_t total = LoadLe32(first_block);
      if (total <= api::kHeaderSize || total > kMaxApiMessage) return false;
      message->resize(total);
      length_known = true;
    }
  }
  return ApplyTrafficCipher(*message, key, false);
}

// A silent server reads and drops whatever comes until the client closes.
void DrainUntilClosed(Socket& socket, const StopSignal& stop) {
  uint8_t buffer[512];
  while (WaitReadable(socket, stop, kIdleLimitMs)) {
    IoResult got = socket.Receive(buffer);
    if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return;
  }
}

}  // namespace

uint64_t RandomTrafficKey() {
  std::random_device device;
  uint64_t key = 0;
  while (key == 0) key = static_cast<uint64_t>(device()) << 32 | device();
  return key;
}

std::optional<std::string> ApiAnswers::BodyFor(uint32_t command, std::string_view request) const {
  auto configured = configured_.find(command);
  if (configured != configured_.end()) return configured->second;
  switch (command) {
    case api::kAppConfig:
      return R"({"status":200})";
    case api::kServerTime: {
      nlohmann::ordered_json body;
      body["status"] = 200;
      body["time"] = time_ ? *time_ : LocalTimeText();
      return body.dump();
    }
    case api::kUpdateQuery: {
      if (update_) {
        nlohmann::json query = nlohmann::json::parse(request, nullptr, false);
        const bool current = query.is_object() && query.contains("clientMD5") &&
                             query["clientMD5"] == update_->digest;
        if (!current) {
          nlohmann::ordered_json body;
          body["status"] = 200;
          body["isNeedUpdate"] = 1;
          body["updateListUrl"] = update_->address;
          body["spareUpdateListUrl"] = "";
          return body.dump();
        }
      }
      return R"({"status":200,"isNeedUpdate":0})";
    }
    default:
      return std::nullopt;
  }
}

bool ApplyTrafficCipher(std::span<uint8_t> bytes, uint64_t key, bool mask) {
  // The cipher takes at most 8192 bytes at a time. Block i depends only on key + i, so each
  // further piece of 8192 bytes (2048 blocks) goes with the key advanced by 2048.
  for (size_t offset = 0; offset < bytes.size(); offset += api::kCipherMaxLength) {
    const size_t length = std::min(api::kCipherMaxLength, bytes.size() - offset);
    const uint64_t piece_key = key + offset / 4;
    const api::TrafficKey traffic_key{static_cast<uint32_t>(piece_key),
                                      static_cast<uint32_t>(piece_key >> 32)};
    const bool done = mask ? api::Mask(bytes.data() + offset, length, traffic_key)
                           : api::Unmask(bytes.data() + offset, length, traffic_key);
    if (!done) return false;
  }
  return true;
}

void ServeApiConnection(Socket socket, platform::Endpoint peer, const ApiServerSettings& settings,
                        const ApiAnswers& answers, RecordLog& records, const StopSignal& stop) {
  socket.SetNonBlocking(true);
  socket.SetNoDelay(true);
  if (settings.silent) {
    DrainUntilClosed(socket, stop);
    return;
  }
  if (settings.greeting_delay_ms > 0 && !stop.Sleep(settings.greeting_delay_ms)) return;

  const uint64_t key = settings.traffic_key ? *settings.traffic_key : RandomTrafficKey();
  api::Greeting greeting;
  greeting.client_address_net = settings.client_ip_net ? *settings.client_ip_net : peer.address_net;
  greeting.status = settings.status;
  greeting.reason = settings.reason;
  greeting.key = {static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)};
  std::array<uint8_t, api::kGreetingSize> greeting_bytes = api::EncodeGreeting(greeting);
  if (settings.bad_checksum) {
    StoreLe32(greeting_bytes.data() + 4, LoadLe32(greeting_bytes.data() + 4) + 1);
  }
  if (!SendMaybeSplit(socket, greeting_bytes, settings.split_greeting ? kSplitGreetingAt : 0,
                      stop)) {
    return;
  }

  // A client sends one message per connection, but nothing stops it from sending more.
  std::vector<uint8_t> message;
  while (ReadMessage(socket, key, stop, &message)) {
    const api::Header header = *api::ReadHeader(message);
    Record record;
    record.server = settings.address;
    record.kind = "api";
    record.command = header.command;
    record.body.assign(message.begin() + api::kHeaderSize, message.end());
    std::optional<std::string> body = answers.BodyFor(header.command, record.body);
    records.Add(std::move(record));

    if (!body || settings.no_answer) continue;
    if (settings.answer_delay_ms > 0 && !stop.Sleep(settings.answer_delay_ms)) return;
    std::vector<uint8_t> answer = api::BuildMessage(header.command, *body);
    // A wrong key: the client unmasks garbage (the key never turns 0, which masks nothing).
    const uint64_t answer_key = settings.wrong_key ? (key + 1 == 0 ? 1 : key + 1) : key;
    if (!ApplyTrafficCipher(answer, answer_key, true)) return;
    // Extra bytes go out in the same write, so that the client finds them queued behind the
    // answer.
    answer.resize(answer.size() + settings.extra_bytes, 0);
    if (!SendMaybeSplit(socket, answer, settings.split_answer ? kSplitAnswerAt : 0, stop)) return;
  }
}

std::unique_ptr<TcpService> StartApiServer(const ApiServerSettings& settings,
                                           const ApiAnswers& answers, RecordLog& records) {
  return TcpService::Start({settings.address_net, api::kApiPort},
                           [settings, &answers, &records](Socket socket, platform::Endpoint peer,
                                                          const StopSignal& stop) {
                             ServeApiConnection(std::move(socket), peer, settings, answers, records,
                                                stop);
                           });
}

}  // namespace orvanel::lab
