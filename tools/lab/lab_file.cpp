/*
 * Turns a parsed JSON lab file into a LabFile, or into one error message naming the path of the
 * first bad member. ParseLabFile checks the top-level object against a rule table, then hands each
 * section to ParseApi, ParseRooms, ParseSources or ParseUpdate. Each of those runs CheckMembers on
 * its own table before reading anything, so the later unchecked get and `*ParseDottedQuad` calls
 * only ever see values that were already checked. Duplicate addresses and ports are caught with
 * maps that span the whole section. AnswersOf then merges the configured answers with the
 * application configuration and node allocation built from the sources and rooms.
 */
#include "lab/lab_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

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

// A row of a rule table. `check` runs only after `kind` has matched, so each check function may
// call get<std::string>() or size() without testing the type again.
struct MemberRule {
  std::string_view name;
  Kind kind;
  bool required = false;
  Check check = nullptr;
};

// An empty path marks the top level, so a top-level member is named "time" rather than ".time";
// Join("api", "servers") gives "api.servers".
std::string Join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// At("rooms", 2) gives "rooms[2]"; combined with Join this builds paths like
// "rooms[2].defenseNodes[0]".
std::string At(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// Always returns false, so callers can write `return Fail(...)`. An empty path stands for the
// whole file, giving "the lab file: must be an object".
bool Fail(const std::string& path, const std::string& problem, std::string* error) {
  *error = (path.empty() ? std::string("the lab file") : path) + ": " + problem;
  return false;
}

// is_number_integer accepts both signed and unsigned JSON integers but rejects 1.5. An empty
// result means the kind fits.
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

// Stops at the first problem. nlohmann::json keeps object members sorted by key, so among several
// bad members the alphabetically first is the one reported. A wrong or unknown member is reported
// before a missing required one.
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
    // The kind check comes first; the value check is reached only when the kind is right.
    if (problem.empty() && rule->check != nullptr) problem = rule->check(value);
    if (!problem.empty()) return Fail(Join(path, name), problem, error);
  }
  // Presence is checked in table order, after every member that is present has passed.
  for (const MemberRule& rule : rules) {
    if (rule.required && !object.contains(rule.name))
      return Fail(Join(path, rule.name), "missing", error);
  }
  return true;
}

// Checks of single values.

template <int64_t Min, int64_t Max>
std::string InRange(const json& value) {
  // Unsigned JSON numbers are compared as uint64, so a value such as 18446744073709551615 cannot
  // turn into a small negative int64 during conversion and slip through.
  const bool fits = value.is_number_unsigned()
                        ? value.get<uint64_t>() <= static_cast<uint64_t>(Max)
                        : value.get<int64_t>() >= Min && value.get<int64_t>() <= Max;
  // For example, InRange<1, 65535> gives "must lie in 1..65535".
  return fits ? "" : "must lie in " + std::to_string(Min) + ".." + std::to_string(Max);
}

// Caps every delay option at one minute.
constexpr int64_t kMaxDelayMs = 60000;

std::string DottedQuad(const json& value) {
  // Every address member passes through here first, which is why the parsers may dereference
  // ParseDottedQuad afterwards.
  return config::ParseDottedQuad(value.get<std::string>()) ? "" : "not a dotted-quad IPv4 address";
}

std::string ReasonText(const json& value) {
  // Counts bytes, not characters, so multi-byte UTF-8 text reaches the limit sooner.
  return value.get<std::string>().size() <= 63 ? "" : "longer than 63 bytes";
}

std::string TrafficKeyValue(const json& value) {
  // nlohmann parses negative integers as signed, so they fail here along with zero; every other
  // uint64 is accepted.
  return value.is_number_unsigned() && value.get<uint64_t>() != 0
             ? ""
             : "must be an integer in 1..18446744073709551615";
}

// "2025-01-01 10:04:58": six decimal numbers, the way the client reads the time text.
std::string TimeText(const json& value) {
  const std::string text = value.get<std::string>();
  int parts[6];
  int consumed = 0;
  // %n stores how many characters were read without adding to `read`. Comparing it with the size
  // rejects trailing text such as "2025-01-01 10:04:58x". %d takes any integer, so only the shape
  // is checked, not the ranges.
  const int read = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &parts[0], &parts[1], &parts[2],
                               &parts[3], &parts[4], &parts[5], &consumed);
  return read == 6 && static_cast<size_t>(consumed) == text.size()
             ? ""
             : "must be a time like \"2025-01-01 10:04:58\"";
}

std::string ReplyMessage(const json& value) {
  // The 72-byte limit comes from kMaxReplyMessage in the header.
  return value.get<std::string>().size() <= kMaxReplyMessage
             ? ""
             : "longer than " + std::to_string(kMaxReplyMessage) + " bytes";
}

// A client frame carries at most 1020 payload bytes.
std::string FrameTrigger(const json& value) {
  return value.get<std::string>().size() <= 1020 ? "" : "longer than 1020 bytes";
}

std::string SourcePortText(const json& value) {
  // Reuses the real parser only for its problem text; ParseSourcePorts clears the text on success,
  // so an empty result means the ports are valid.
  std::string problem;
  ParseSourcePorts(value.get<std::string>(), &problem);
  return problem;
}

std::string SourceKindName(const json& value) {
  const std::string kind = value.get<std::string>();
  // Must stay in step with ParseSources, which maps "game" and "discard" and takes everything
  // else, including an absent kind, as echo.
  return kind == "echo" || kind == "game" || kind == "discard"
             ? ""
             : "must be \"echo\", \"game\" or \"discard\"";
}

std::string NameText(const json& value) {
  return value.get<std::string>().size() <= 100 ? "" : "longer than 100 bytes";
}

// What a GET names: "/" and then visible ASCII, short enough that the whole address stays well
// within the 599 characters a client takes.
std::string UpdatePath(const json& value) {
  const std::string path = value.get<std::string>();
  if (path.empty() || path.front() != '/') return "must begin with \"/\"";
  if (path.size() > 500) return "longer than 500 bytes";
  for (char c : path) {
    // Rejects blanks, control characters, DEL and bytes at or above 0x80. Those bytes fall on the
    // `<= ' '` side when char is signed and on the `> '~'` side when it is unsigned.
    if (c <= ' ' || c > '~') return "must be visible ASCII without blanks";
  }
  return "";
}

std::string NotEmpty(const json& value) {
  return value.get<std::string>().empty() ? "must not be empty" : "";
}

template <size_t Max>
std::string AtMost(const json& value) {
  // Applied only to arrays, where size() is the element count.
  return value.size() <= Max ? "" : "has more than " + std::to_string(Max) + " elements";
}

// The tables. Later parts of the lab (update) add their members here.

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// These limits bound the counts: 64 rooms, 16 route nodes and 16 defense nodes per room, and 500
// sources.
constexpr size_t kMaxRooms = 64;
constexpr size_t kMaxNodesPerRoom = 16;
constexpr size_t kMaxSources = 500;

// No top-level member is required, so {} is a valid lab. The elements of "rooms" and "sources" are
// checked later, by their own tables.
constexpr MemberRule kTopLevelRules[] = {
    {"time", Kind::kString, false, TimeText},
    {"api", Kind::kObject},
    {"recordFrames", Kind::kBoolean},
    {"maxConnections", Kind::kInteger, false, InRange<kInt32Min, kInt32Max>},
    {"passShowTip", Kind::kBoolean},
    {"rooms", Kind::kArray, false, AtMost<kMaxRooms>},
    {"sources", Kind::kArray, false, AtMost<kMaxSources>},
    {"update", Kind::kObject},
};

// Only listen and file are required; port and path keep the UpdateSettings defaults of 80 and
// "/client".
constexpr MemberRule kUpdateRules[] = {
    {"listen", Kind::kString, true, DottedQuad},
    {"port", Kind::kInteger, false, InRange<1, 65535>},
    {"path", Kind::kString, false, UpdatePath},
    {"file", Kind::kString, true, NotEmpty},
};

// Route nodes are plain strings, not objects, so ParseRooms checks each one by hand instead of
// through a table.
constexpr MemberRule kRoomRules[] = {
    {"id", Kind::kInteger, true, InRange<kInt32Min, kInt32Max>},
    {"level", Kind::kInteger, false, InRange<kInt32Min, kInt32Max>},
    {"routeNodes", Kind::kArray, false, AtMost<kMaxNodesPerRoom>},
    {"defenseNodes", Kind::kArray, false, AtMost<kMaxNodesPerRoom>},
};

constexpr MemberRule kNodeRules[] = {
    {"address", Kind::kString, true, DottedQuad},
    {"greetingDelayMs", Kind::kInteger, false, InRange<0, kMaxDelayMs>},
    {"greetingSize", Kind::kInteger, false, InRange<1, 1024>},
    {"silent", Kind::kBoolean},
    {"replyStatus", Kind::kInteger, false, InRange<kInt32Min, kInt32Max>},
    {"replyMessage", Kind::kString, false, ReplyMessage},
    {"replyDelayMs", Kind::kInteger, false, InRange<0, kMaxDelayMs>},
    {"noReply", Kind::kBoolean},
    {"badReply", Kind::kBoolean},
    {"frameLength", Kind::kInteger, false, InRange<0, 65535>},
    {"frameLengthOn", Kind::kString, false, FrameTrigger},
    {"splitFrames", Kind::kBoolean},
};

constexpr MemberRule kSourceRules[] = {
    {"virtualIp", Kind::kString, true, DottedQuad},
    {"sourcePort", Kind::kString, true, SourcePortText},
    {"serverType", Kind::kInteger, false, InRange<0, 65535>},
    {"listen", Kind::kString, true, DottedQuad},
    {"kind", Kind::kString, false, SourceKindName},
    {"name", Kind::kString, false, NameText},
};

// "servers" must be present but may be an empty array; the keys of "answers" are checked by
// ParseAnswers.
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
    {"wrongKey", Kind::kBoolean},
};

// The commands that expect an answer; the others are send-only.
constexpr uint32_t kExchangeCommands[] = {api::kAppConfig, api::kServerTime, api::kNodeAllocation,
                                          api::kUpdateQuery};

// An answer is any JSON value, sent as its compact dump, or {"raw": "text"}, sent as it is.
bool ParseAnswer(const json& value, const std::string& path, std::string* body,
                 std::string* error) {
  // {"raw": "text"} sends the text byte for byte, even when it is not JSON. "raw" must be the only
  // member and must be a string. Any other value, including an object without "raw", is sent as
  // its compact dump.
  if (value.is_object() && value.contains("raw")) {
    if (value.size() != 1) return Fail(path, "an answer with \"raw\" has no other members", error);
    if (!value["raw"].is_string()) return Fail(Join(path, "raw"), "must be a string", error);
    *body = value["raw"].get<std::string>();
  } else {
    // dump throws when a string holds invalid UTF-8; the throw becomes a member error here instead
    // of the catch in ParseLabFile.
    try {
      *body = value.dump();
    } catch (const json::exception&) {
      return Fail(path, "holds text that is not UTF-8", error);
    }
  }
  // The body must fit in one message together with its header.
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
    // A key must equal the decimal text of a code exactly, so "+10005" or "010005" is unknown.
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
  // address has passed DottedQuad in CheckMembers, so the dereference cannot meet an empty
  // optional.
  server->address_net = *config::ParseDottedQuad(server->address);
  // Each value() call uses the current field as its default, so an absent member keeps the default
  // from the struct.
  server->status = object.value("status", server->status);
  server->reason = object.value("reason", server->reason);
  if (object.contains("clientIp")) {
    // Left empty when absent, which the server reads as "use the peer's address".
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
  server->wrong_key = object.value("wrongKey", server->wrong_key);
  return true;
}

bool ParseApi(const json& object, const std::string& path, ApiSettings* api, std::string* error) {
  if (!CheckMembers(object, path, kApiRules, error)) return false;
  if (object.contains("answers") &&
      !ParseAnswers(object["answers"], Join(path, "answers"), api, error)) {
    return false;
  }
  // Present and an array, because kApiRules marks it required with Kind::kArray.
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

bool ParseNode(const json& object, const std::string& path, NodeSettings* node,
               std::string* error) {
  if (!CheckMembers(object, path, kNodeRules, error)) return false;
  node->address = object["address"].get<std::string>();
  node->address_net = *config::ParseDottedQuad(node->address);
  node->greeting_delay_ms = object.value("greetingDelayMs", node->greeting_delay_ms);
  node->greeting_size = object.value("greetingSize", node->greeting_size);
  node->silent = object.value("silent", node->silent);
  node->reply_status = object.value("replyStatus", node->reply_status);
  node->reply_message = object.value("replyMessage", node->reply_message);
  node->reply_delay_ms = object.value("replyDelayMs", node->reply_delay_ms);
  node->no_reply = object.value("noReply", node->no_reply);
  node->bad_reply = object.value("badReply", node->bad_reply);
  node->frame_length = object.value("frameLength", node->frame_length);
  node->frame_length_on = object.value("frameLengthOn", node->frame_length_on);
  node->split_frames = object.value("splitFrames", node->split_frames);
  return true;
}

// Every node address is listened on once, whichever room it belongs to.
bool ParseRooms(const json& rooms, LabFile* lab, std::string* error) {
  // Spans all rooms, so one defense address in two rooms is an error. Route nodes are not entered,
  // so they may repeat or match a defense node.
  std::map<uint32_t, std::string> node_paths;  // address -> the node that has it
  for (size_t i = 0; i < rooms.size(); ++i) {
    const std::string path = At("rooms", i);
    if (!CheckMembers(rooms[i], path, kRoomRules, error)) return false;
    RoomSettings room;
    room.id = rooms[i]["id"].get<int32_t>();
    room.level = rooms[i].value("level", room.level);
    // A copy with an empty default: an absent list skips the loop.
    const json route_nodes = rooms[i].value("routeNodes", json::array());
    for (size_t j = 0; j < route_nodes.size(); ++j) {
      const std::string member = At(Join(path, "routeNodes"), j);
      // The string test must come before DottedQuad, which calls get<std::string>().
      if (!route_nodes[j].is_string()) return Fail(member, "must be a string", error);
      const std::string problem = DottedQuad(route_nodes[j]);
      if (!problem.empty()) return Fail(member, problem, error);
      room.route_nodes.push_back(route_nodes[j].get<std::string>());
      room.route_nodes_net.push_back(*config::ParseDottedQuad(room.route_nodes.back()));
    }
    const json defense_nodes = rooms[i].value("defenseNodes", json::array());
    for (size_t j = 0; j < defense_nodes.size(); ++j) {
      const std::string member = At(Join(path, "defenseNodes"), j);
      NodeSettings node;
      if (!ParseNode(defense_nodes[j], member, &node, error)) return false;
      // When the address is taken, `known` points at the first node that holds it, and the error
      // names that node.
      auto [known, inserted] = node_paths.emplace(node.address_net, member);
      if (!inserted) {
        return Fail(Join(member, "address"), node.address + " is already used by " + known->second,
                    error);
      }
      room.defense_nodes.push_back(std::move(node));
    }
    lab->rooms.push_back(std::move(room));
  }
  return true;
}

// A virtual endpoint names one source, and a listening endpoint serves one.
bool ParseSources(const json& sources, LabFile* lab, std::string* error) {
  // Each source is limited on its own inside ParseSourcePorts; this running total limits all of
  // them together. For example, three sources of 800 ports each reach 2400 on the third, so
  // sources[2].sourcePort fails.
  size_t port_count = 0;
  // Two sources may share a port number on different virtual addresses, and may share a listen
  // address if their ports differ.
  std::map<std::pair<uint32_t, uint16_t>, std::string> named;      // virtual endpoint -> source
  std::map<std::pair<uint32_t, uint16_t>, std::string> listening;  // listen endpoint -> source
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string path = At("sources", i);
    if (!CheckMembers(sources[i], path, kSourceRules, error)) return false;
    SourceSettings source;
    source.virtual_ip = sources[i]["virtualIp"].get<std::string>();
    source.virtual_ip_net = *config::ParseDottedQuad(source.virtual_ip);
    source.source_port = sources[i]["sourcePort"].get<std::string>();
    // Already checked by SourcePortText, so the dereference cannot fail; the text is parsed a
    // second time here to keep the ports.
    source.ports = *ParseSourcePorts(source.source_port, nullptr);
    source.server_type = sources[i].value("serverType", source.server_type);
    source.listen = sources[i]["listen"].get<std::string>();
    source.listen_net = *config::ParseDottedQuad(source.listen);
    const std::string kind = sources[i].value("kind", std::string("echo"));
    source.kind = kind == "game"      ? SourceKind::kGame
                  : kind == "discard" ? SourceKind::kDiscard
                                      : SourceKind::kEcho;
    source.name = sources[i].value("name", source.name);
    const std::string ports_path = Join(path, "sourcePort");
    port_count += source.ports.size();
    if (port_count > kMaxSourcePorts) {
      return Fail(ports_path,
                  "the sources name more than " + std::to_string(kMaxSourcePorts) + " ports",
                  error);
    }
    for (uint16_t port : source.ports) {
      const std::string port_text = ":" + std::to_string(port);
      // Records the first source per endpoint, so the error cites the earlier holder.
      auto [named_by, fresh_name] = named.emplace(std::pair(source.virtual_ip_net, port), path);
      if (!fresh_name) {
        return Fail(ports_path,
                    source.virtual_ip + port_text + " is already named by " + named_by->second,
                    error);
      }
      auto [served_by, fresh_listen] = listening.emplace(std::pair(source.listen_net, port), path);
      if (!fresh_listen) {
        return Fail(ports_path,
                    source.listen + port_text + " is already listened on by " + served_by->second,
                    error);
      }
    }
    lab->sources.push_back(std::move(source));
  }
  return true;
}

bool ParseUpdate(const json& object, LabFile* lab, std::string* error) {
  if (!CheckMembers(object, "update", kUpdateRules, error)) return false;
  UpdateSettings update;
  update.listen = object["listen"].get<std::string>();
  update.listen_net = *config::ParseDottedQuad(update.listen);
  update.port = object.value("port", update.port);
  update.path = object.value("path", update.path);
  update.file = object["file"].get<std::string>();
  lab->update = std::move(update);
  return true;
}

std::string ApplicationConfiguration(const LabFile& lab) {
  // ordered_json keeps insertion order in the dump, so members come out exactly as written here.
  // sourcePort goes out as the original text, not the expanded list.
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const SourceSettings& source : lab.sources) {
    servers.push_back({{"virtualIp", source.virtual_ip},
                       {"sourcePort", source.source_port},
                       {"serverType", source.server_type}});
  }
  nlohmann::ordered_json body;
  body["status"] = 200;
  // Without the option, 500 is sent. IsPassShowTip goes out as the string "1" or "0", not a
  // boolean.
  body["appInfo"]["appConfig"]["MaximumConnectionsPerDevice"] = lab.max_connections.value_or(500);
  body["appInfo"]["sourceServers"] = std::move(servers);
  body["appClientConfig"]["IsPassShowTip"] = lab.pass_show_tip.value_or(false) ? "1" : "0";
  return body.dump();
}

std::string NodeAllocation(const LabFile& lab) {
  nlohmann::ordered_json rooms = nlohmann::ordered_json::array();
  for (const RoomSettings& room : lab.rooms) {
    nlohmann::ordered_json defense_nodes = nlohmann::ordered_json::array();
    // Only addresses are handed out; each node's behaviour settings stay inside the lab.
    for (const NodeSettings& node : room.defense_nodes) defense_nodes.push_back(node.address);
    rooms.push_back({{"roomId", room.id},
                     {"roomLevel", room.level},
                     {"defenseNodes", std::move(defense_nodes)},
                     {"routeNodes", room.route_nodes}});
  }
  nlohmann::ordered_json body;
  body["status"] = 200;
  body["data"] = std::move(rooms);
  return body.dump();
}

// "7001" or " 7001 ": a port 1..65535; nullopt for anything else.
std::optional<uint16_t> PortNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // At most five digits, so `value` stays at or below 99999 and cannot overflow. Only blanks are
  // trimmed, so a tab fails.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Rejects 0 and 65536..99999.
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

// Splits the text on commas; each token is a port or "low-high". A repeat is skipped, and the
// order of first appearance is kept: "7001, 7100-7102,7001" gives 7001, 7100, 7101, 7102. An empty
// token, as after a trailing comma, fails.
std::optional<std::vector<uint16_t>> ParseSourcePorts(std::string_view text, std::string* problem) {
  std::string ignored;
  if (problem == nullptr) problem = &ignored;
  std::vector<uint16_t> ports;
  std::vector<bool> seen(65536, false);
  size_t start = 0;
  for (;;) {
    // find returns npos when there is no further comma; clamping it to the size makes the last
    // token run to the end.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view token = text.substr(start, comma - start);
    // Only the first dash splits the token; with "1-2-3" the right side "2-3" fails as a number.
    const size_t dash = token.find('-');
    std::optional<uint16_t> low = PortNumber(token.substr(0, dash));
    std::optional<uint16_t> high =
        dash == std::string_view::npos ? low : PortNumber(token.substr(dash + 1));
    // A reversed range such as "7110-7100" is refused.
    if (!low || !high || *low > *high) {
      *problem = "\"" + std::string(token) + "\" is not a port or a range of ports in 1..65535";
      return std::nullopt;
    }
    // A uint32 counter, so a range ending at 65535 ends instead of wrapping around.
    for (uint32_t port = *low; port <= *high; ++port) {
      if (seen[port]) continue;
      seen[port] = true;
      ports.push_back(static_cast<uint16_t>(port));
      // Stops as soon as the limit is passed, so "1-65535" fails after 2001 ports without
      // expanding the rest.
      if (ports.size() > kMaxSourcePorts) {
        *problem = "names more than " + std::to_string(kMaxSourcePorts) + " ports";
        return std::nullopt;
      }
    }
    if (comma == text.size()) break;
    start = comma + 1;
  }
  problem->clear();
  return ports;
}

std::string UpdateAddress(const UpdateSettings& update) {
  return "http://" + update.listen + ":" + std::to_string(update.port) + update.path;
}

std::map<uint32_t, std::string> AnswersOf(const LabFile& file) {
  std::map<uint32_t, std::string> answers = file.api.answers;
  // emplace never overwrites, so a configured answer wins over a generated one. The configuration
  // is generated when "sources" is present or either option is set.
  if (file.sources_given || file.max_connections || file.pass_show_tip) {
    answers.emplace(api::kAppConfig, ApplicationConfiguration(file));
  }
  // rooms_given is true even for an empty list, which still yields an allocation with an empty
  // data array.
  if (file.rooms_given) answers.emplace(api::kNodeAllocation, NodeAllocation(file));
  return answers;
}

// Sections run in the order api, rooms, sources, update, and the first error ends the parse.
// Passing `error` as null is allowed.
std::optional<LabFile> ParseLabFile(const nlohmann::json& file, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  LabFile lab;
  try {
    if (!CheckMembers(file, "", kTopLevelRules, error)) return std::nullopt;
    if (file.contains("time")) lab.time = file["time"].get<std::string>();
    if (file.contains("api") && !ParseApi(file["api"], "api", &lab.api, error)) return std::nullopt;
    // Absent means false.
    lab.record_frames = file.value("recordFrames", false);
    if (file.contains("maxConnections"))
      lab.max_connections = file["maxConnections"].get<int32_t>();
    if (file.contains("passShowTip")) lab.pass_show_tip = file["passShowTip"].get<bool>();
    lab.rooms_given = file.contains("rooms");
    if (lab.rooms_given && !ParseRooms(file["rooms"], &lab, error)) return std::nullopt;
    lab.sources_given = file.contains("sources");
    if (lab.sources_given && !ParseSources(file["sources"], &lab, error)) return std::nullopt;
    if (file.contains("update") && !ParseUpdate(file["update"], &lab, error)) return std::nullopt;
  } catch (const json::exception& e) {
    // Not expected after the checks above; a lab file must never take the lab down.
    *error = std::string("the lab file: ") + e.what();
    return std::nullopt;
  }
  return lab;
}

}  // namespace orvanel::lab
