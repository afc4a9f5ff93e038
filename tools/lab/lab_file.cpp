#include "lab/lab_file.h"

#include <cstdio>
#include <limits>
#include <span>
#include <string_view>

#include "api/message.h"
#include "config/machine_identity.h"

namespace orvanel::lab {
namespace {

using nlohmann::json;

// What a member must hold. Each object of the file is checked against a table of these: members
// not in the table are errors (they are typos more often than not), and so are missing required
// ones and values of the wrong kind. `check` looks further at a value of the right kind and
// returns the problem, or an empty text when the value is fine.
enum class Kind { kString, kBoolean, kInteger, kObject, kArray, kAny };
using Check = std::string (*)(const json& value);

struct MemberRule {
  std::string_view name;
  Kind kind;
  bool required = false;
  Check check = nullptr;
};

std::string Join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

std::string At(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

bool Fail(const std::string& path, const std::string& problem, std::string* error) {
  *error = (path.empty() ? std::string("the lab file") : path) + ": " + problem;
  return false;
}

std::string KindProblem(const json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string() ? "" : "must be a string";
    case Kind::kBoolean:
      return value.is_boolean() ? "" : "must be true or false";
    case Kind::kInteger:
      return value.is_number_integer() ? "" : "must be an integer";
    case Kind::kObject:
      return value.is_object() ? "" : "must be an object";
    case Kind::kArray:
      return value.is_array() ? "" : "must be an array";
    case Kind::kAny:
      return "";
  }
  return "";
}

bool CheckMembers(const json& object, const std::string& path, std::span<const MemberRule> rules,
                  std::string* error) {
  if (!object.is_object()) return Fail(path, "must be an object", error);
  for (const auto& [name, value] : object.items()) {
    const MemberRule* rule = nullptr;
    for (const MemberRule& candidate : rules) {
      if (candidate.name == name) rule = &candidate;
    }
    if (rule == nullptr) return Fail(Join(path, name), "unknown member", error);
    std::string problem = KindProblem(value, rule->kind);
    if (problem.empty() && rule->check != nullptr) problem = rule->check(value);
    if (!problem.empty()) return Fail(Join(path, name), problem, error);
  }
  for (const MemberRule& rule : rules) {
    if (rule.required && !object.contains(rule.name))
      return Fail(Join(path, rule.name), "missing", error);
  }
  return true;
}

// Checks of single values.

template <int64_t Min, int64_t Max>
std::string InRange(const json& value) {
  const bool fits = value.is_number_unsigned()
                        ? value.get<uint64_t>() <= static_cast<uint64_t>(Max)
                        : value.get<int64_t>() >= Min && value.get<int64_t>() <= Max;
  return fits ? "" : "must lie in " + std::to_string(Min) + ".." + std::to_string(Max);
}

constexpr int64_t kMaxDelayMs = 60000;

std::string DottedQuad(const json& value) {
  return config::ParseDottedQuad(value.get<std::string>()) ? "" : "not a dotted-quad IPv4 address";
}

std::string ReasonText(const json& value) {
  return value.get<std::string>().size() <= 63 ? "" : "longer than 63 bytes";
}

std::string TrafficKeyValue(const json& value) {
  return value.is_number_unsigned() && value.get<uint64_t>() != 0
             ? ""
             : "must be an integer in 1..18446744073709551615";
}

// "2025-01-01 10:04:58": six decimal numbers, the way the client reads the time text.
std::string TimeText(const json& value) {
  const std::string text = value.get<std::string>();
  int parts[6];
  int consumed = 0;
  const int read = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &parts[0], &parts[1], &parts[2],
                               &parts[3], &parts[4], &parts[5], &consumed);
  return read == 6 && static_cast<size_t>(consumed) == text.size()
             ? ""
             : "must be a time like \"2025-01-01 10:04:58\"";
}

// The tables. Later parts of the lab (rooms, nodes, sources, update) add their members here.

constexpr MemberRule kTopLevelRules[] = {
    {"time", Kind::kString, false, TimeText},
    {"api", Kind::kObject},
};

constexpr MemberRule kApiRules[] = {
    {"answers", Kind::kObject},
    {"servers", Kind::kArray, true},
};

constexpr MemberRule kApiServerRules[] = {
    {"address", Kind::kString, true, DottedQuad},
    {"status", Kind::kInteger, false,
     InRange<std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()>},
    {"reason", Kind::kString, false, ReasonText},
    {"clientIp", Kind::kString, false, DottedQuad},
    {"trafficKey", Kind::kInteger, false, TrafficKeyValue},
    {"greetingDelayMs", Kind::kInteger, false, InRange<0, kMaxDelayMs>},
    {"badChecksum", Kind::kBoolean},
    {"silent", Kind::kBoolean},
    {"splitGreeting", Kind::kBoolean},
    {"answerDelayMs", Kind::kInteger, false, InRange<0, kMaxDelayMs>},
    {"noAnswer", Kind::kBoolean},
    {"splitAnswer", Kind::kBoolean},
    {"extraBytes", Kind::kInteger, false, InRange<0, 65536>},
};

// The commands that expect an answer; the others are send-only.
constexpr uint32_t kExchangeCommands[] = {api::kAppConfig, api::kServerTime, api::kNodeAllocation,
                                          api::kUpdateQuery};

// An answer is any JSON value, sent as its compact dump, or {"raw": "text"}, sent as it is.
bool ParseAnswer(const json& value, const std::string& path, std::string* body,
                 std::string* error) {
  if (value.is_object() && value.contains("raw")) {
    if (value.size() != 1) return Fail(path, "an answer with \"raw\" has no other members", error);
    if (!value["raw"].is_string()) return Fail(Join(path, "raw"), "must be a string", error);
    *body = value["raw"].get<std::string>();
  } else {
    try {
      *body = value.dump();
    } catch (const json::exception&) {
      return Fail(path, "holds text that is not UTF-8", error);
    }
  }
  if (body->size() > kMaxApiMessage - api::kHeaderSize) {
    return Fail(path, "longer than " + std::to_string(kMaxApiMessage - api::kHeaderSize) + " bytes",
                error);
  }
  return true;
}

bool ParseAnswers(const json& answers, const std::string& path, ApiSettings* api,
                  std::string* error) {
  for (const auto& [key, value] : answers.items()) {
    const std::string member = Join(path, key);
    uint32_t command = 0;
    for (uint32_t candidate : kExchangeCommands) {
      if (key == std::to_string(candidate)) command = candidate;
    }
    if (command == 0)
      return Fail(member, "not a command with an answer (10005, 10006, 30001, 60001)", error);
    std::string body;
    if (!ParseAnswer(value, member, &body, error)) return false;
    api->answers[command] = std::move(body);
  }
  return true;
}

bool ParseApiServer(const json& object, const std::string& path, ApiServerSettings* server,
                    std::string* error) {
  if (!CheckMembers(object, path, kApiServerRules, error)) return false;
  server->address = object["address"].get<std::string>();
  server->address_net = *config::ParseDottedQuad(server->address);
  server->status = object.value("status", server->status);
  server->reason = object.value("reason", server->reason);
  if (object.contains("clientIp")) {
    server->client_ip_net = config::ParseDottedQuad(object["clientIp"].get<std::string>());
  }
  if (object.contains("trafficKey")) server->traffic_key = object["trafficKey"].get<uint64_t>();
  server->greeting_delay_ms = object.value("greetingDelayMs", server->greeting_delay_ms);
  server->bad_checksum = object.value("badChecksum", server->bad_checksum);
  server->silent = object.value("silent", server->silent);
  server->split_greeting = object.value("splitGreeting", server->split_greeting);
  server->answer_delay_ms = object.value("answerDelayMs", server->answer_delay_ms);
  server->no_answer = object.value("noAnswer", server->no_answer);
  server->split_answer = object.value("splitAnswer", server->split_answer);
  server->extra_bytes = object.value("extraBytes", server->extra_bytes);
  return true;
}

bool ParseApi(const json& object, const std::string& path, ApiSettings* api, std::string* error) {
  if (!CheckMembers(object, path, kApiRules, error)) return false;
  if (object.contains("answers") &&
      !ParseAnswers(object["answers"], Join(path, "answers"), api, error)) {
    return false;
  }
  const json& servers = object["servers"];
  const std::string servers_path = Join(path, "servers");
  for (size_t i = 0; i < servers.size(); ++i) {
    ApiServerSettings server;
    if (!ParseApiServer(servers[i], At(servers_path, i), &server, error)) return false;
    for (size_t j = 0; j < api->servers.size(); ++j) {
      if (api->servers[j].address_net == server.address_net) {
        return Fail(Join(At(servers_path, i), "address"),
                    server.address + " is already used by " + At(servers_path, j), error);
      }
    }
    api->servers.push_back(std::move(server));
  }
  return true;
}

}  // namespace

std::optional<LabFile> ParseLabFile(const nlohmann::json& file, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  LabFile lab;
  try {
    if (!CheckMembers(file, "", kTopLevelRules, error)) return std::nullopt;
    if (file.contains("time")) lab.time = file["time"].get<std::string>();
    if (file.contains("api") && !ParseApi(file["api"], "api", &lab.api, error)) return std::nullopt;
  } catch (const json::exception& e) {
    // Not expected after the checks above; a lab file must never take the lab down.
    *error = std::string("the lab file: ") + e.what();
    return std::nullopt;
  }
  return lab;
}

}  // namespace orvanel::lab
