#pragma once
// The lab file: what the lab starts and how each server behaves. Validated as a whole before
// anything starts; every problem is reported with the path of the member that has it
// ("api.servers[1].clientIp: not a dotted-quad IPv4 address").

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanel::lab {

// The longest control-API message the lab reads or answers, header included.
inline constexpr size_t kMaxApiMessage = 65536;

// One control-API server ("api.servers[i]"); every option but the address has its default here.
struct ApiServerSettings {
  std::string address;  // dotted quad, as the file writes it
  uint32_t address_net = 0;
  int32_t status = 200;                   // greeting status
  std::string reason;                     // greeting reason text, at most 63 bytes
  std::optional<uint32_t> client_ip_net;  // default: the connecting peer's address
  std::optional<uint64_t> traffic_key;    // default: a fresh random key per connection
  uint32_t greeting_delay_ms = 0;
  bool bad_checksum = false;
  bool silent = false;
  bool split_greeting = false;
  uint32_t answer_delay_ms = 0;
  bool no_answer = false;
  bool split_answer = false;
  uint32_t extra_bytes = 0;
};

struct ApiSettings {
  std::map<uint32_t, std::string> answers;  // answer body text by command code, as configured
  std::vector<ApiServerSettings> servers;
};

struct LabFile {
  std::optional<std::string> time;  // the server time served, fixed; local time when absent
  ApiSettings api;
};

// Checks the whole file; nullopt with `error` set to "<member path>: <problem>" when it is wrong.
std::optional<LabFile> ParseLabFile(const nlohmann::json& file, std::string* error);

}  // namespace orvanel::lab
