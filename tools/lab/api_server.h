#pragma once
// The lab's control-API servers: each greets on its address, port 65521, with a fresh traffic
// key per connection, reads masked messages, records them, and answers the exchanges.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lab/lab_file.h"
#include "lab/record_log.h"
#include "lab/stop_signal.h"
#include "lab/tcp_service.h"
#include "platform/socket.h"

namespace orvanel::lab {

// A newer client on offer: where it is downloaded and its digest (32 lowercase hex characters).
struct UpdateOffer {
  std::string address;
  std::string digest;
};

// The answer bodies of the control-API exchanges, shared by every server of a lab.
class ApiAnswers {
 public:
  ApiAnswers(std::map<uint32_t, std::string> configured, std::optional<std::string> time,
             std::optional<UpdateOffer> update = std::nullopt)
      : configured_(std::move(configured)), time_(std::move(time)), update_(std::move(update)) {}

  // The body answered to `command` with the request body `request`: the configured one, else
  // the default. An update query is offered the update unless its "clientMD5" is the offered
  // file's. Nullopt for the send-only commands and for exchanges without an answer (node
  // allocation not configured).
  std::optional<std::string> BodyFor(uint32_t command, std::string_view request = {}) const;

 private:
  std::map<uint32_t, std::string> configured_;
  std::optional<std::string> time_;
  std::optional<UpdateOffer> update_;
};

// A fresh traffic key, never 0: one per connection.
uint64_t RandomTrafficKey();

// Masks or unmasks a whole message of any length with a 64-bit traffic key.
bool ApplyTrafficCipher(std::span<uint8_t> bytes, uint64_t key, bool mask);

// Serves one accepted connection as `settings` say. `answers` and `records` outlive it.
void ServeApiConnection(platform::Socket socket, platform::Endpoint peer,
                        const ApiServerSettings& settings, const ApiAnswers& answers,
                        RecordLog& records, const StopSignal& stop);

// Listens on settings.address, port 65521; nullptr when that cannot be bound.
std::unique_ptr<TcpService> StartApiServer(const ApiServerSettings& settings,
                                           const ApiAnswers& answers, RecordLog& records);

}  // namespace orvanel::lab
