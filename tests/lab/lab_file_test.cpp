// The lab file: every problem named by the path of its member.

#include "lab/lab_file.h"

#include <gtest/gtest.h>

#include <string>

#include "raw_client.h"

namespace orvanel::lab {
namespace {

using nlohmann::json;

// A file with one server whose member `name` is `value`.
json WithServerMember(const std::string& name, json value) {
  // The server starts out valid, so the only fault is the member under test. A name of "address"
  // replaces the valid address.
  json server = {{"address", "127.77.0.1"}};
  server[name] = std::move(value);
  return {{"api", {{"servers", {server}}}}};
}

TEST(LabFile, NamesTheMemberAndTheProblem) {
  // The raw answer is sized from kMaxApiMessage so that it is over the limit the error names.
  const std::string long_raw(kMaxApiMessage - 15, 'x');
  // Each file has exactly one fault. ParseLabFile must refuse it, and the error must be exactly
  // the JSON path of the member, then ": ", then the problem. The root itself is called "the lab
  // file".
  struct Case {
    json file;
    std::string error;
  } cases[] = {
      {json::array(), "the lab file: must be an object"},
      {{{"tme", "2025-01-01 10:04:58"}}, "tme: unknown member"},
      {{{"time", 5}}, "time: must be a string"},
      {{{"time", "2025-01-01"}}, R"(time: must be a time like "2025-01-01 10:04:58")"},
      {{{"time", "2025-01-01 10:04:58 "}}, R"(time: must be a time like "2025-01-01 10:04:58")"},
      {{{"api", json::array()}}, "api: must be an object"},
      {{{"api", json::object()}}, "api.servers: missing"},
      {{{"api", {{"servers", json::object()}}}}, "api.servers: must be an array"},
      {{{"api", {{"servers", {5}}}}}, "api.servers[0]: must be an object"},
      {{{"api", {{"servers", {{{"status", 200}}}}}}}, "api.servers[0].address: missing"},
      {{{"api", {{"servers", {{{"address", "127.77.0.1"}}, {{"address", "127.77.0.1"}}}}}}},
       "api.servers[1].address: 127.77.0.1 is already used by api.servers[0]"},
      {WithServerMember("address", "127.77.0"),
       "api.servers[0].address: not a dotted-quad IPv4 address"},
      {WithServerMember("address", "127.77.0.256"),
       "api.servers[0].address: not a dotted-quad IPv4 address"},
      {WithServerMember("clientIp", "localhost"),
       "api.servers[0].clientIp: not a dotted-quad IPv4 address"},
      {WithServerMember("status", "200"), "api.servers[0].status: must be an integer"},
      {WithServerMember("status", 2147483648u),
       "api.servers[0].status: must lie in -2147483648..2147483647"},
      {WithServerMember("reason", std::string(64, 'r')),
       "api.servers[0].reason: longer than 63 bytes"},
      {WithServerMember("greetingDelayMs", -1),
       "api.servers[0].greetingDelayMs: must lie in 0..60000"},
      {WithServerMember("answerDelayMs", 60001),
       "api.servers[0].answerDelayMs: must lie in 0..60000"},
      {WithServerMember("extraBytes", 1.5), "api.servers[0].extraBytes: must be an integer"},
      {WithServerMember("badChecksum", 1), "api.servers[0].badChecksum: must be true or false"},
      {WithServerMember("wrongKey", "yes"), "api.servers[0].wrongKey: must be true or false"},
      {WithServerMember("trafficKey", 0),
       "api.servers[0].trafficKey: must be an integer in 1..18446744073709551615"},
      {WithServerMember("greetingDelay", 5), "api.servers[0].greetingDelay: unknown member"},
      {{{"api", {{"servers", json::array()}, {"answers", json::array()}}}},
       "api.answers: must be an object"},
      {{{"api", {{"servers", json::array()}, {"answers", {{"20001", 1}}}}}},
       "api.answers.20001: not a command with an answer (10005, 10006, 30001, 60001)"},
      {{{"api", {{"servers", json::array()}, {"answers", {{"10005", {{"raw", 5}}}}}}}},
       "api.answers.10005.raw: must be a string"},
      {{{"api",
         {{"servers", json::array()}, {"answers", {{"10005", {{"raw", "x"}, {"status", 200}}}}}}}},
       R"(api.answers.10005: an answer with "raw" has no other members)"},
      {{{"api", {{"servers", json::array()}, {"answers", {{"60001", {{"raw", long_raw}}}}}}}},
       "api.answers.60001: longer than 65520 bytes"},
      {{{"update", {{"file", "client"}}}}, "update.listen: missing"},
      {{{"update", {{"listen", "127.77.0.1"}}}}, "update.file: missing"},
      {{{"update", {{"listen", "127.77.0.1"}, {"file", ""}}}}, "update.file: must not be empty"},
      {{{"update", {{"listen", "127.77.0.1"}, {"file", "c"}, {"port", 0}}}},
       "update.port: must lie in 1..65535"},
      {{{"update", {{"listen", "127.77.0.1"}, {"file", "c"}, {"path", "client"}}}},
       R"(update.path: must begin with "/")"},
      {{{"update", {{"listen", "127.77.0.1"}, {"file", "c"}, {"path", "/a b"}}}},
       "update.path: must be visible ASCII without blanks"},
  };
  // Each case must be refused, and the error text must match exactly.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseLabFile(c.file, &error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

// A file with one room whose one defense node has member `name` set to `value`.
json WithNodeMember(const std::string& name, json value) {
  // The room has only an id besides its single node, and the node starts with a valid address.
  json node = {{"address", "127.77.0.1"}};
  node[name] = std::move(value);
  return {{"rooms", {{{"id", 1}, {"defenseNodes", {node}}}}}};
}

// A file with one source whose member `name` is `value`.
json WithSourceMember(const std::string& name, json value) {
  // The source starts with its three required members all valid.
  json source = {{"virtualIp", "127.30.0.1"}, {"sourcePort", "7001"}, {"listen", "127.31.0.1"}};
  source[name] = std::move(value);
  return {{"sources", {source}}};
}

TEST(LabFile, NamesTheMemberAndTheProblemInRoomsAndSources) {
  const json node = {{"address", "127.77.0.1"}};
  const json source = {
      {"virtualIp", "127.30.0.1"}, {"sourcePort", "7001"}, {"listen", "127.31.0.1"}};
  // other_listen changes only "listen", so it names the same virtualIp:7001 as source and clashes
  // by name.
  json other_listen = source;
  other_listen["listen"] = "127.31.0.2";
  json other_virtual = source;
  other_virtual["virtualIp"] = "127.30.0.2";
  json overlapping = other_virtual;
  overlapping["sourcePort"] = "6990-7010";
  // On its own, this one source is over the 2000-port limit.
  const std::string many_ports = "1-1000,2001-3001";  // 1001 + 1000 ports
  struct Case {
    json file;
    std::string error;
  } cases[] = {
      {{{"recordFrames", "yes"}}, "recordFrames: must be true or false"},
      {{{"maxConnections", 2147483648u}}, "maxConnections: must lie in -2147483648..2147483647"},
      {{{"passShowTip", 1}}, "passShowTip: must be true or false"},
      {{{"rooms", json::object()}}, "rooms: must be an array"},
      {{{"rooms", {5}}}, "rooms[0]: must be an object"},
      {{{"rooms", {{{"level", 1}}}}}, "rooms[0].id: missing"},
      {{{"rooms", {{{"id", 1.5}}}}}, "rooms[0].id: must be an integer"},
      {{{"rooms", {{{"id", -2147483649ll}}}}}, "rooms[0].id: must lie in -2147483648..2147483647"},
      {{{"rooms", {{{"id", 1}, {"name", "a"}}}}}, "rooms[0].name: unknown member"},
      {{{"rooms", {{{"id", 1}, {"routeNodes", "10.9.0.1"}}}}},
       "rooms[0].routeNodes: must be an array"},
      {{{"rooms", {{{"id", 1}, {"routeNodes", {"10.9.0.1", 7}}}}}},
       "rooms[0].routeNodes[1]: must be a string"},
      {{{"rooms", {{{"id", 1}, {"routeNodes", {"10.9.0"}}}}}},
       "rooms[0].routeNodes[0]: not a dotted-quad IPv4 address"},
      {{{"rooms", {{{"id", 1}, {"routeNodes", std::vector<std::string>(17, "1.1.1.1")}}}}},
       "rooms[0].routeNodes: has more than 16 elements"},
      {{{"rooms", {{{"id", 1}, {"defenseNodes", {json::object()}}}}}},
       "rooms[0].defenseNodes[0].address: missing"},
      {{{"rooms", {{{"id", 1}, {"defenseNodes", {node}}}, {{"id", 2}, {"defenseNodes", {node}}}}}},
       "rooms[1].defenseNodes[0].address: 127.77.0.1 is already used by rooms[0].defenseNodes[0]"},
      {WithNodeMember("address", "127.77.0.256"),
       "rooms[0].defenseNodes[0].address: not a dotted-quad IPv4 address"},
      {WithNodeMember("greetingDelayMs", 60001),
       "rooms[0].defenseNodes[0].greetingDelayMs: must lie in 0..60000"},
      {WithNodeMember("greetingSize", 0),
       "rooms[0].defenseNodes[0].greetingSize: must lie in 1..1024"},
      {WithNodeMember("greetingSize", 1025),
       "rooms[0].defenseNodes[0].greetingSize: must lie in 1..1024"},
      {WithNodeMember("silent", "no"), "rooms[0].defenseNodes[0].silent: must be true or false"},
      {WithNodeMember("replyStatus", "200"),
       "rooms[0].defenseNodes[0].replyStatus: must be an integer"},
      {WithNodeMember("replyMessage", std::string(73, 'm')),
       "rooms[0].defenseNodes[0].replyMessage: longer than 72 bytes"},
      {WithNodeMember("replyDelayMs", -1),
       "rooms[0].defenseNodes[0].replyDelayMs: must lie in 0..60000"},
      {WithNodeMember("noReply", 0), "rooms[0].defenseNodes[0].noReply: must be true or false"},
      {WithNodeMember("badReply", nullptr),
       "rooms[0].defenseNodes[0].badReply: must be true or false"},
      {WithNodeMember("frameLength", 65536),
       "rooms[0].defenseNodes[0].frameLength: must lie in 0..65535"},
      {WithNodeMember("splitFrames", 1),
       "rooms[0].defenseNodes[0].splitFrames: must be true or false"},
      {WithNodeMember("frameLengthOn", std::string(1021, 'f')),
       "rooms[0].defenseNodes[0].frameLengthOn: longer than 1020 bytes"},
      {WithNodeMember("splitFrame", true), "rooms[0].defenseNodes[0].splitFrame: unknown member"},
      {{{"sources", {{{"sourcePort", "7001"}, {"listen", "127.31.0.1"}}}}},
       "sources[0].virtualIp: missing"},
      {{{"sources", {{{"virtualIp", "127.30.0.1"}, {"listen", "127.31.0.1"}}}}},
       "sources[0].sourcePort: missing"},
      {{{"sources", {{{"virtualIp", "127.30.0.1"}, {"sourcePort", "7001"}}}}},
       "sources[0].listen: missing"},
      {WithSourceMember("virtualIp", "localhost"),
       "sources[0].virtualIp: not a dotted-quad IPv4 address"},
      {WithSourceMember("listen", "127.31.0"), "sources[0].listen: not a dotted-quad IPv4 address"},
      {WithSourceMember("sourcePort", 7001), "sources[0].sourcePort: must be a string"},
      {WithSourceMember("sourcePort", "7001,,7002"),
       R"(sources[0].sourcePort: "" is not a port or a range of ports in 1..65535)"},
      {WithSourceMember("sourcePort", many_ports),
       "sources[0].sourcePort: names more than 2000 ports"},
      {WithSourceMember("serverType", 65536), "sources[0].serverType: must lie in 0..65535"},
      {WithSourceMember("kind", "chat"), R"(sources[0].kind: must be "echo", "game" or "discard")"},
      {WithSourceMember("name", std::string(101, 'n')), "sources[0].name: longer than 100 bytes"},
      {WithSourceMember("port", 7001), "sources[0].port: unknown member"},
      {{{"sources", {source, other_listen}}},
       "sources[1].sourcePort: 127.30.0.1:7001 is already named by sources[0]"},
      {{{"sources", {source, overlapping}}},
       "sources[1].sourcePort: 127.31.0.1:7001 is already listened on by sources[0]"},
      {{{"sources",
         {source,
          [&] {
            // The 2000 ports here are allowed for one source, since "1-2000" passes below. Added
            // to source's single port, the total is 2001, which is over the limit for all sources
            // together. The addresses differ, so no clash comes first, and the error is blamed on
            // this source's sourcePort.
            json big = other_virtual;
            big["listen"] = "127.31.0.2";
            big["sourcePort"] = "1-2000";
            return big;
          }()}}},
       "sources[1].sourcePort: the sources name more than 2000 ports"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseLabFile(c.file, &error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

// ParseSourcePorts returns the ports in the order first seen, with each port once. It returns
// nullopt and a problem when the text is refused.
TEST(LabFile, SourcePortTextsNameTheirPorts) {
  struct Case {
    std::string text;
    std::vector<uint16_t> ports;  // empty: refused
    std::string problem;
  } cases[] = {
      {"7001", {7001}, ""},
      {"7001,7002", {7001, 7002}, ""},
      {" 7001 , 7100-7102", {7001, 7100, 7101, 7102}, ""},
      {"1,65535", {1, 65535}, ""},
      {"7002,7001-7003,7002", {7002, 7001, 7003}, ""},  // each port once, first place kept
      {"9-9", {9}, ""},
      {"", {}, R"("" is not a port or a range of ports in 1..65535)"},
      {"7001,", {}, R"("" is not a port or a range of ports in 1..65535)"},
      {"0", {}, R"("0" is not a port or a range of ports in 1..65535)"},
      {"65536", {}, R"("65536" is not a port or a range of ports in 1..65535)"},
      {"700000", {}, R"("700000" is not a port or a range of ports in 1..65535)"},
      {"+7001", {}, R"("+7001" is not a port or a range of ports in 1..65535)"},
      {"7003-7001", {}, R"("7003-7001" is not a port or a range of ports in 1..65535)"},
      {"7001-", {}, R"("7001-" is not a port or a range of ports in 1..65535)"},
      {"7001-7002-7003", {}, R"("7001-7002-7003" is not a port or a range of ports in 1..65535)"},
      {"70 01", {}, R"("70 01" is not a port or a range of ports in 1..65535)"},
      {"1-2000", {}, ""},
      {"1-2001", {}, "names more than 2000 ports"},
  };
  for (const Case& c : cases) {
    // The sentinel shows that a successful parse sets problem to "", not that it leaves problem
    // untouched.
    std::string problem = "unchanged";
    std::optional<std::vector<uint16_t>> ports = ParseSourcePorts(c.text, &problem);
    // This case is checked by size and last element rather than by listing 2000 ports. 2000 ports
    // is the largest count accepted, and "1-2001" is refused with a problem that quotes no text.
    if (c.text == "1-2000") {
      ASSERT_TRUE(ports) << problem;
      EXPECT_EQ(ports->size(), 2000u);
      EXPECT_EQ(ports->back(), 2000);
      continue;
    }
    // An empty expected list means the text must be refused.
    EXPECT_EQ(ports.has_value(), !c.ports.empty()) << c.text;
    if (ports) {
      EXPECT_EQ(*ports, c.ports) << c.text;
    }
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

TEST(LabFile, ReadsRoomsNodesAndSourcesWithTheirDefaults) {
  // One room and one source use defaults only. The other room, node and source set every member,
  // so each default and each override can be checked.
  json file = json::parse(R"({
    "recordFrames": true, "maxConnections": -3, "passShowTip": true,
    "rooms": [
      {"id": 1},
      {"id": -2147483648, "level": -5, "routeNodes": ["10.9.0.1", "10.9.0.2"],
       "defenseNodes": [
         {"address": "127.20.1.1"},
         {"address": "127.20.1.2", "greetingDelayMs": 30, "greetingSize": 19, "silent": true,
          "replyStatus": 403, "replyMessage": "no", "replyDelayMs": 5, "noReply": true,
          "badReply": true, "frameLength": 1025, "frameLengthOn": "BREAK", "splitFrames": true}]}
    ],
    "sources": [
      {"virtualIp": "127.30.0.1", "sourcePort": "7001,7002", "listen": "127.31.0.1"},
      {"virtualIp": "127.30.0.2", "sourcePort": "8000-8002", "serverType": 0,
       "listen": "127.31.0.1", "kind": "game", "name": "realm-1"}
    ]
  })");
  std::string error;
  std::optional<LabFile> lab = ParseLabFile(file, &error);
  ASSERT_TRUE(lab) << error;
  EXPECT_TRUE(lab->record_frames);
  EXPECT_EQ(lab->max_connections, -3);
  EXPECT_EQ(lab->pass_show_tip, true);
  // rooms_given and sources_given record that the arrays were present in the file, which is
  // separate from whether they are empty.
  ASSERT_TRUE(lab->rooms_given && lab->sources_given);
  ASSERT_EQ(lab->rooms.size(), 2u);
  EXPECT_EQ(lab->rooms[0].id, 1);
  EXPECT_EQ(lab->rooms[0].level, 0);
  EXPECT_TRUE(lab->rooms[0].route_nodes.empty() && lab->rooms[0].defense_nodes.empty());
  const RoomSettings& room = lab->rooms[1];
  // Written as -2147483647 - 1 so that the expression stays an int. 2147483648 is not an int
  // literal.
  EXPECT_EQ(room.id, -2147483647 - 1);
  EXPECT_EQ(room.level, -5);
  EXPECT_EQ(room.route_nodes, (std::vector<std::string>{"10.9.0.1", "10.9.0.2"}));
  // Each address is kept as text and also as its parsed value, which is compared against
  // testing::Address.
  EXPECT_EQ(room.route_nodes_net,
            (std::vector<uint32_t>{testing::Address("10.9.0.1"), testing::Address("10.9.0.2")}));
  ASSERT_EQ(room.defense_nodes.size(), 2u);

  const NodeSettings& plain = room.defense_nodes[0];
  EXPECT_EQ(plain.address, "127.20.1.1");
  EXPECT_EQ(plain.address_net, testing::Address("127.20.1.1"));
  // The defaults shown here: greeting size 20, reply status 200, message "ok", and zero for the
  // delays and frame length.
  EXPECT_EQ(plain.greeting_size, 20u);
  EXPECT_EQ(plain.reply_status, 200);
  EXPECT_EQ(plain.reply_message, "ok");
  // The three fields sum to 0 only when each of them is 0.
  EXPECT_EQ(plain.greeting_delay_ms + plain.reply_delay_ms + plain.frame_length, 0u);
  EXPECT_FALSE(plain.silent || plain.no_reply || plain.bad_reply || plain.split_frames);
  EXPECT_EQ(plain.frame_length_on, "");

  const NodeSettings& every = room.defense_nodes[1];
  EXPECT_EQ(every.greeting_delay_ms, 30u);
  EXPECT_EQ(every.greeting_size, 19u);
  EXPECT_EQ(every.reply_status, 403);
  EXPECT_EQ(every.reply_message, "no");
  EXPECT_EQ(every.reply_delay_ms, 5u);
  // 1025 is accepted because frameLength's range is 0..65535.
  EXPECT_EQ(every.frame_length, 1025u);
  EXPECT_TRUE(every.silent && every.no_reply && every.bad_reply && every.split_frames);
  EXPECT_EQ(every.frame_length_on, "BREAK");

  ASSERT_EQ(lab->sources.size(), 2u);
  const SourceSettings& echo = lab->sources[0];
  EXPECT_EQ(echo.virtual_ip, "127.30.0.1");
  EXPECT_EQ(echo.virtual_ip_net, testing::Address("127.30.0.1"));
  // source_port keeps the text as written, while ports holds its parsed values.
  EXPECT_EQ(echo.source_port, "7001,7002");
  EXPECT_EQ(echo.ports, (std::vector<uint16_t>{7001, 7002}));
  // serverType defaults to 1 and kind defaults to echo. An explicit 0 is kept.
  EXPECT_EQ(echo.server_type, 1);
  EXPECT_EQ(echo.listen_net, testing::Address("127.31.0.1"));
  EXPECT_EQ(echo.kind, SourceKind::kEcho);
  EXPECT_EQ(echo.name, "");
  const SourceSettings& game = lab->sources[1];
  EXPECT_EQ(game.ports, (std::vector<uint16_t>{8000, 8001, 8002}));
  EXPECT_EQ(game.server_type, 0);
  EXPECT_EQ(game.kind, SourceKind::kGame);
  EXPECT_EQ(game.name, "realm-1");
}

// AnswersOf builds answer 10005 (configuration) from the sources and settings, and answer 30001
// (allocation) from the rooms. An answer is built only when the members that feed it are present,
// and an answer given in api.answers takes its place.
TEST(LabAnswers, ConfigurationAndAllocationComeFromSourcesAndRooms) {
  const json rooms = json::parse(R"([
    {"id": 1, "level": 1, "routeNodes": ["10.9.0.1"],
     "defenseNodes": [{"address": "127.20.1.1"}, {"address": "127.20.1.2", "silent": true}]},
    {"id": 2, "level": -1}
  ])");
  const json sources = json::parse(R"([
    {"virtualIp": "127.30.0.1", "sourcePort": "7001, 7002", "listen": "127.31.0.1"},
    {"virtualIp": "127.30.0.2", "sourcePort": "8000-8002", "serverType": 3,
     "listen": "127.31.0.2", "kind": "game", "name": "realm-1"}
  ])");
  // sourcePort is copied verbatim, including the blank in "7001, 7002". serverType falls back to
  // 1, MaximumConnectionsPerDevice to 500, and IsPassShowTip is the string "0" or "1".
  const std::string configuration =
      R"({"status":200,"appInfo":{"appConfig":{"MaximumConnectionsPerDevice":500},)"
      R"("sourceServers":[{"virtualIp":"127.30.0.1","sourcePort":"7001, 7002","serverType":1},)"
      R"({"virtualIp":"127.30.0.2","sourcePort":"8000-8002","serverType":3}]},)"
      R"("appClientConfig":{"IsPassShowTip":"0"}})";
  // There is one entry per room. Every defense node is listed, silent ones included, and a room
  // with no nodes gets empty arrays.
  const std::string allocation =
      R"({"status":200,"data":[{"roomId":1,"roomLevel":1,)"
      R"("defenseNodes":["127.20.1.1","127.20.1.2"],"routeNodes":["10.9.0.1"]},)"
      R"({"roomId":2,"roomLevel":-1,"defenseNodes":[],"routeNodes":[]}]})";
  const std::string explicit_answer = R"({"status":500})";
  struct Case {
    json file;
    std::optional<std::string> configuration;  // nullopt: no answer of the lab file's own
    std::optional<std::string> allocation;
  } cases[] = {
      {json::object(), std::nullopt, std::nullopt},
      {{{"sources", sources}, {"rooms", rooms}}, configuration, allocation},
      {{{"sources", json::array()}},
       R"({"status":200,"appInfo":{"appConfig":{"MaximumConnectionsPerDevice":500},)"
       R"("sourceServers":[]},"appClientConfig":{"IsPassShowTip":"0"}})",
       std::nullopt},
      {{{"maxConnections", 2}, {"passShowTip", true}},
       R"({"status":200,"appInfo":{"appConfig":{"MaximumConnectionsPerDevice":2},)"
       R"("sourceServers":[]},"appClientConfig":{"IsPassShowTip":"1"}})",
       std::nullopt},
      {{{"passShowTip", false}},
       R"({"status":200,"appInfo":{"appConfig":{"MaximumConnectionsPerDevice":500},)"
       R"("sourceServers":[]},"appClientConfig":{"IsPassShowTip":"0"}})",
       std::nullopt},
      {{{"rooms", json::array()}}, std::nullopt, R"({"status":200,"data":[]})"},
      {{{"sources", sources},
        {"rooms", rooms},
        {"api",
         {{"servers", json::array()},
          {"answers",
           {{"10005", {{"raw", explicit_answer}}}, {"30001", {{"raw", explicit_answer}}}}}}}},
       explicit_answer,
       explicit_answer},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<LabFile> lab = ParseLabFile(c.file, &error);
    ASSERT_TRUE(lab) << error;
    std::map<uint32_t, std::string> answers = AnswersOf(*lab);
    EXPECT_EQ(answers.contains(10005), c.configuration.has_value()) << c.file;
    EXPECT_EQ(answers.contains(30001), c.allocation.has_value()) << c.file;
    if (c.configuration) {
      // operator[] is used only after contains() has confirmed the key.
      EXPECT_EQ(answers[10005], *c.configuration) << c.file;
    }
    if (c.allocation) {
      EXPECT_EQ(answers[30001], *c.allocation) << c.file;
    }
  }
}

TEST(LabFile, ReadsEveryOptionAndFillsTheDefaults) {
  // The time has single-digit fields with no zero padding and is still accepted and kept verbatim.
  // The answers use both forms: an object and "raw".
  json file = json::parse(R"({
    "time": "2024-3-5 7:8:9",
    "api": {
      "answers": {"10005": {"status": 200}, "30001": {"raw": "x y"}},
      "servers": [
        {"address": "127.77.0.1"},
        {"address": "127.77.0.2", "status": 500, "reason": "busy", "clientIp": "10.1.2.3",
         "trafficKey": 18446744073709551615, "greetingDelayMs": 100, "badChecksum": true,
         "silent": true, "splitGreeting": true, "answerDelayMs": 200, "noAnswer": true,
         "splitAnswer": true, "extraBytes": 3, "wrongKey": true}
      ]
    }
  })");
  std::string error;
  std::optional<LabFile> lab = ParseLabFile(file, &error);
  ASSERT_TRUE(lab) << error;
  EXPECT_EQ(lab->time, "2024-3-5 7:8:9");
  // An answer given as an object is stored as its compact JSON text. A raw answer is stored
  // exactly as written.
  EXPECT_EQ(lab->api.answers.at(10005), R"({"status":200})");
  EXPECT_EQ(lab->api.answers.at(30001), "x y");
  EXPECT_EQ(lab->api.answers.size(), 2u);
  ASSERT_EQ(lab->api.servers.size(), 2u);

  const ApiServerSettings& plain = lab->api.servers[0];
  EXPECT_EQ(plain.address, "127.77.0.1");
  EXPECT_EQ(plain.address_net, testing::Address("127.77.0.1"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.reason, "");
  // client_ip_net and traffic_key stay empty when they are not given. The largest uint64 value is
  // accepted as a traffic key.
  EXPECT_FALSE(plain.client_ip_net);
  EXPECT_FALSE(plain.traffic_key);
  EXPECT_FALSE(plain.bad_checksum || plain.silent || plain.split_greeting || plain.no_answer ||
               plain.split_answer || plain.wrong_key);
  // The three counters sum to 0 only when each of them is 0.
  EXPECT_EQ(plain.greeting_delay_ms + plain.answer_delay_ms + plain.extra_bytes, 0u);

  const ApiServerSettings& every = lab->api.servers[1];
  EXPECT_EQ(every.status, 500);
  EXPECT_EQ(every.reason, "busy");
  EXPECT_EQ(every.client_ip_net, testing::Address("10.1.2.3"));
  EXPECT_EQ(every.traffic_key, 18446744073709551615ull);
  EXPECT_EQ(every.greeting_delay_ms, 100u);
  EXPECT_EQ(every.answer_delay_ms, 200u);
  EXPECT_EQ(every.extra_bytes, 3u);
  EXPECT_TRUE(every.bad_checksum && every.silent && every.split_greeting && every.no_answer &&
              every.split_answer && every.wrong_key);
}

TEST(LabFile, AnEmptyFileStartsNothing) {
  std::string error;
  // An empty object is a valid lab file. It gives no servers, no rooms or sources, and zero or
  // false for the other settings.
  std::optional<LabFile> lab = ParseLabFile(json::object(), &error);
  ASSERT_TRUE(lab) << error;
  EXPECT_TRUE(lab->api.servers.empty());
  EXPECT_FALSE(lab->record_frames || lab->rooms_given || lab->sources_given);
  EXPECT_FALSE(lab->max_connections || lab->pass_show_tip);
}

}  // namespace
}  // namespace orvanel::lab
