#pragma once
// The lab file: what the lab starts and how each server behaves. Validated as a whole before
// anything starts; every problem is reported with the path of the member that has it
// ("api.servers[1].clientIp: not a dotted-quad IPv4 address").

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  bool wrong_key = false;  // answers masked with another key than the greeting's
};

struct ApiSettings {
  std::map<uint32_t, std::string> answers;  // answer body text by command code, as configured
  std::vector<ApiServerSettings> servers;
};

// The most ports that all sources of a lab listen on together.
inline constexpr size_t kMaxSourcePorts = 2000;
// The longest message text a session reply carries.
inline constexpr size_t kMaxReplyMessage = 72;

// One defense node ("rooms[i].defenseNodes[j]"), listening on its address, port 65522.
struct NodeSettings {
  std::string address;  // dotted quad, as the file writes it
  uint32_t address_net = 0;
  uint32_t greeting_delay_ms = 0;
  uint32_t greeting_size = 20;  // bytes 12..19 carry the traffic key when there are 20 or more
  bool silent = false;          // accepts and never greets
  int32_t reply_status = 200;
  std::string reply_message = "ok";  // at most 72 bytes
  uint32_t reply_delay_ms = 0;
  bool no_reply = false;      // reads the session request and never replies
  bool bad_reply = false;     // the reply's checksum is wrong
  uint32_t frame_length = 0;  // not 0: one frame with this total length right after the reply
  // Not empty: the frame_length frame goes out instead in answer to each client frame whose
  // payload is exactly this text (that frame is not passed on).
  std::string frame_length_on;
  bool split_frames = false;  // every frame to the client in two pieces: 3 bytes, a pause, the rest
};

// One room of the node allocation ("rooms[i]").
struct RoomSettings {
  int32_t id = 0;
  int32_t level = 0;
  std::vector<std::string> route_nodes;  // dotted quads, in order
  std::vector<uint32_t> route_nodes_net;
  std::vector<NodeSettings> defense_nodes;
};

enum class SourceKind {
  kEcho,  // writes back what it reads
  kGame,  // a line server: "PING <n>" gets "PONG <n> <name>", any other line "ECHO <line>"
  kDiscard,  // reads and drops everything; sends nothing
};

// One source server ("sources[i]"): what the application configuration names, and where the
// lab's own server for it listens.
struct SourceSettings {
  std::string virtual_ip;  // the address the game dials, dotted quad
  uint32_t virtual_ip_net = 0;
  std::string source_port;      // the port text handed out, as written
  std::vector<uint16_t> ports;  // the ports it names, in order, each once
  int32_t server_type = 1;
  std::string listen;  // where the lab's server listens, on every port of `ports`
  uint32_t listen_net = 0;
  SourceKind kind = SourceKind::kEcho;
  std::string name;
};

// The newer client the lab offers ("update"): served over plain HTTP on listen:port at `path`, and
// named in the update answer to every client whose digest differs from the file's.
struct UpdateSettings {
  std::string listen;  // dotted quad, as the file writes it
  uint32_t listen_net = 0;
  uint16_t port = 80;
  std::string path = "/client";
  std::string file;  // the newer client's file, as written (relative to the working directory)
};

struct LabFile {
  std::optional<std::string> time;  // the server time served, fixed; local time when absent
  ApiSettings api;
  bool record_frames = false;  // every relay frame from a client becomes a record
  std::optional<int32_t> max_connections;
  std::optional<bool> pass_show_tip;
  bool rooms_given = false;  // "rooms" is present (an empty list still makes the 30001 answer)
  std::vector<RoomSettings> rooms;
  bool sources_given = false;
  std::vector<SourceSettings> sources;
  std::optional<UpdateSettings> update;
};

// The address a client downloads the update from: "http://<listen>:<port><path>".
std::string UpdateAddress(const UpdateSettings& update);

// Checks the whole file; nullopt with `error` set to "<member path>: <problem>" when it is wrong.
std::optional<LabFile> ParseLabFile(const nlohmann::json& file, std::string* error);

// The answer bodies by command code: the configured ones, and where none is configured, the
// application configuration made from the sources and the node allocation made from the rooms.
std::map<uint32_t, std::string> AnswersOf(const LabFile& file);

// The ports a source port text names: a comma-separated list of ports and ranges ("7001,
// 7100-7110"), blanks around each allowed, each port 1..65535, the same port once; nullopt with
// `problem` set when the text is anything else or names more than kMaxSourcePorts ports.
std::optional<std::vector<uint16_t>> ParseSourcePorts(std::string_view text, std::string* problem);

}  // namespace orvanel::lab
