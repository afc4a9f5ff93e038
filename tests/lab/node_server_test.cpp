// The lab's defense nodes, seen from bare sockets: greetings, session requests and replies,
// relay frames to and from the source servers, and what the lab records of them.

#include "lab/node_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/cipher.h"
#include "base/bytes.h"
#include "nodes/rooms.h"
#include "platform/clock.h"
#include "raw_client.h"
#include "relay/session_wire.h"
#include "support/sandbox.h"

namespace orvanel::lab::testing {
namespace {

using nlohmann::json;

// Ports in network byte order: the high byte first.
uint16_t NetPort(uint16_t port) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  return value;
}

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A record's members as plain JSON, to compare without regard to their order.
json Fields(const Record& record) { return json::parse(record.fields.dump()); }

// A lab with one room around `nodes` (each an address and its options) on 127.78.<n>.x, an echo
// source at 127.78.<n>.100:7001 and a game source named "realm-<n>" at 127.78.<n>.101:7002.
json NodeLab(int n, const std::vector<json>& nodes, bool record_frames = false) {
  const std::string net = "127.78." + std::to_string(n) + ".";
  json defense_nodes = json::array();
  for (const json& node : nodes) defense_nodes.push_back(node);
  return {
      {"recordFrames", record_frames},
      {"rooms",
       {{{"id", 7}, {"level", 1}, {"routeNodes", {"10.9.0.1"}}, {"defenseNodes", defense_nodes}}}},
      {"sources",
       {{{"virtualIp", net + "100"}, {"sourcePort", "7001"}, {"listen", net + "200"}},
        {{"virtualIp", net + "101"},
         {"sourcePort", "7002"},
         {"listen", net + "201"},
         {"kind", "game"},
         {"name", "realm-" + std::to_string(n)}}}},
  };
}

json Node(const std::string& address, json options = json::object()) {
  options["address"] = address;
  return options;
}

// A session request as a client would build it for `node`, naming `virtual_ip`:`port`.
relay::SessionRequest RequestFor(const std::string& node, const std::string& virtual_ip,
                                 uint16_t port) {
  relay::SessionRequest request;
  request.route_node = Address("10.9.0.1");
  request.virtual_port_net = NetPort(port);
  request.virtual_address = Address(virtual_ip);
  request.app_id = 0x1122334455667788ull;
  request.client_id = 900000000001;
  request.machine_sign = 0x0807060504030201ull;
  request.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
  request.defense_node = Address(node);
  request.game_port_net = NetPort(50123);
  request.client_md5 = "0123456789abcdef0123456789abcdef";
  request.build_version = "2024.07.2001";
  request.clock_ms = 123456789012ull;
  return request;
}

// A client of a defense node: the greeting, the session handshake, then frames.
class NodeClient {
 public:
  bool Connect(const std::string& node) { return raw_.Connect(node, "", nodes::kNodePort); }

  // The 20-byte greeting; its key, or nullopt when it is short or the key is 0.
  std::optional<api::TrafficKey> Greet() {
    std::vector<uint8_t> greeting = raw_.ReceiveExactly(nodes::kNodeGreetingSize);
    if (greeting.size() != nodes::kNodeGreetingSize) return std::nullopt;
    key_ = {LoadLe32(greeting.data() + 12), LoadLe32(greeting.data() + 16)};
    if (key_.value() == 0) return std::nullopt;
    return key_;
  }

  bool SendRequest(const relay::SessionRequest& request) {
    std::array<uint8_t, relay::kSessionRequestSize> bytes = relay::EncodeSessionRequest(request);
    return SendMasked(bytes);
  }

  bool SendMasked(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> masked(bytes.begin(), bytes.end());
    return api::Mask(masked.data(), masked.size(), key_) && raw_.Send(masked);
  }

  // The 148 reply bytes, unmasked; empty when they do not come.
  std::vector<uint8_t> ReplyBytes() {
    std::vector<uint8_t> bytes = raw_.ReceiveExactly(relay::kSessionReplySize);
    if (bytes.size() != relay::kSessionReplySize) return {};
    api::Unmask(bytes.data(), bytes.size(), key_);
    return bytes;
  }

  std::optional<relay::SessionReply> Reply() {
    std::vector<uint8_t> bytes = ReplyBytes();
    if (bytes.size() != relay::kSessionReplySize) return std::nullopt;
    return relay::DecodeSessionReply(
        std::span<const uint8_t, relay::kSessionReplySize>(bytes.data(), bytes.size()));
  }

  // Greeting, request and a reply of 200: the session relays from here on.
  bool Open(const std::string& node, const std::string& virtual_ip, uint16_t port) {
    if (!Connect(node) || !Greet() || !SendRequest(RequestFor(node, virtual_ip, port)))
      return false;
    std::optional<relay::SessionReply> reply = Reply();
    return reply && reply->status == 200;
  }

  // One frame as the client sends it: total length, 4, payload.
  bool SendFrame(const std::string& payload, uint16_t field = 4) {
    std::vector<uint8_t> frame(4 + payload.size());
    frame[0] = static_cast<uint8_t>(frame.size());
    frame[1] = static_cast<uint8_t>(frame.size() >> 8);
    frame[2] = static_cast<uint8_t>(field);
    frame[3] = static_cast<uint8_t>(field >> 8);
    std::memcpy(frame.data() + 4, payload.data(), payload.size());
    return raw_.Send(frame);
  }

  // Frames until `count` payload bytes came; their total lengths go to `lengths`. Nullopt when
  // a frame is short or its length lies outside 5..1024.
  std::optional<std::string> ReceivePayload(size_t count, std::vector<size_t>* lengths = nullptr) {
    std::string payload;
    while (payload.size() < count) {
      std::vector<uint8_t> header = raw_.ReceiveExactly(4);
      if (header.size() != 4) return std::nullopt;
      const size_t length = LoadLe16(header.data());
      if (length < 5 || length > 1024) return std::nullopt;
      std::vector<uint8_t> bytes = raw_.ReceiveExactly(length - 4);
      if (bytes.size() != length - 4) return std::nullopt;
      payload.append(bytes.begin(), bytes.end());
      if (lengths != nullptr) lengths->push_back(length);
    }
    return payload;
  }

  RawClient& raw() { return raw_; }

 private:
  RawClient raw_;
  api::TrafficKey key_;
};

std::vector<Record> OfKind(const std::vector<Record>& records, const std::string& kind) {
  std::vector<Record> found;
  for (const Record& record : records) {
    if (record.kind == kind) found.push_back(record);
  }
  return found;
}

// Waits until the lab holds `count` records of `kind`, and returns them.
std::vector<Record> WaitForKind(const Lab& lab, const std::string& kind, size_t count = 1) {
  lab.WaitForRecords(
      [&](const std::vector<Record>& records) { return OfKind(records, kind).size() >= count; },
      kPatienceMs);
  return OfKind(lab.Records(), kind);
}

TEST(NodeGreeting, CarriesAFreshKeyInBytes12To19AfterTheDelay) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(1, {Node("127.78.1.1", {{"greetingDelayMs", 200}})}));
  ASSERT_NE(lab, nullptr);
  NodeClient first, second;
  const uint64_t start = platform::MonotonicMs();
  ASSERT_TRUE(first.Connect("127.78.1.1"));
  ASSERT_TRUE(second.Connect("127.78.1.1"));
  std::optional<api::TrafficKey> key = first.Greet();
  std::optional<api::TrafficKey> other = second.Greet();
  ASSERT_TRUE(key && other);
  EXPECT_GE(platform::MonotonicMs() - start, 195u);
  EXPECT_NE(key->value(), other->value()) << "a fresh key per connection";
  // The key is the one the node unmasks with: a request masked with it is answered.
  ASSERT_TRUE(first.SendRequest(RequestFor("127.78.1.1", "127.78.1.100", 7001)));
  std::optional<relay::SessionReply> reply = first.Reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// A probe reads the greeting and closes: the node closes too and records nothing.
TEST(NodeGreeting, OtherSizesSilenceAndProbesLeaveNoRecord) {
  struct Case {
    json node;
    size_t greeting_bytes;
  } cases[] = {
      {Node("127.78.2.1"), 20},
      {Node("127.78.2.2", {{"greetingSize", 19}}), 19},
      {Node("127.78.2.3", {{"greetingSize", 21}}), 21},
      {Node("127.78.2.4", {{"greetingSize", 1024}}), 1024},
      {Node("127.78.2.5", {{"silent", true}}), 0},
  };
  std::vector<json> nodes;
  for (const Case& c : cases) nodes.push_back(c.node);
  std::unique_ptr<Lab> lab = StartLab(NodeLab(2, nodes));
  ASSERT_NE(lab, nullptr);
  for (const Case& c : cases) {
    const std::string address = c.node["address"];
    RawClient client;
    ASSERT_TRUE(client.Connect(address, "", nodes::kNodePort)) << address;
    std::vector<uint8_t> greeting = client.ReceiveExactly(c.greeting_bytes);
    ASSERT_EQ(greeting.size(), c.greeting_bytes) << address;
    if (c.greeting_bytes >= 20) {
      EXPECT_NE(LoadLe64(greeting.data() + 12), 0u) << address;
    }
    client.ShutdownSend();
    std::optional<std::vector<uint8_t>> rest = client.ReceiveUntilClosed();
    ASSERT_TRUE(rest) << address << ": the node did not close after the client";
    EXPECT_TRUE(rest->empty()) << address;
  }
  EXPECT_TRUE(lab->Records().empty());
}

TEST(NodeSession, RelaysBothWaysThroughEchoAndGameSources) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(3, {Node("127.78.3.1")}));
  ASSERT_NE(lab, nullptr);

  NodeClient echo;
  ASSERT_TRUE(echo.Open("127.78.3.1", "127.78.3.100", 7001));
  ASSERT_TRUE(echo.SendFrame("hello"));
  EXPECT_EQ(echo.ReceivePayload(5), "hello");
  // 3000 bytes in frames of at most 1020 come back, in frames of at most 1020 payload bytes.
  std::string bulk(3000, '\0');
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 7);
  for (size_t offset = 0; offset < bulk.size(); offset += 1020)
    ASSERT_TRUE(echo.SendFrame(bulk.substr(offset, 1020)));
  std::vector<size_t> lengths;
  EXPECT_EQ(echo.ReceivePayload(bulk.size(), &lengths), bulk);
  for (size_t length : lengths) EXPECT_LE(length, 1024u);

  NodeClient game;
  ASSERT_TRUE(game.Open("127.78.3.1", "127.78.3.101", 7002));
  ASSERT_TRUE(game.SendFrame("PING 41\nhello there\r\n"));
  const std::string answers = "PONG 41 realm-3\nECHO hello there\n";
  EXPECT_EQ(game.ReceivePayload(answers.size()), answers);

  // The client closes: the relay ends and says so, with what it carried.
  echo.raw().ShutdownSend();
  ASSERT_TRUE(echo.raw().ReceiveUntilClosed());
  std::vector<Record> closes = WaitForKind(*lab, "close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].server, "127.78.3.1");
  json fields = Fields(closes[0]);
  EXPECT_GE(fields["framesOut"].get<int>(), 4);  // as the echo's reads fell
  fields.erase("framesOut");
  EXPECT_EQ(
      fields,
      json({{"reason", "client closed"}, {"framesIn", 4}, {"bytesIn", 3005}, {"bytesOut", 3005}}));
}

TEST(NodeSession, RecordsEveryFieldOfTheRequest) {
  orvanel::testing::Sandbox sandbox;
  const std::string path = sandbox.Path("records.jsonl");
  std::unique_ptr<Lab> lab = StartLab(NodeLab(4, {Node("127.78.4.1")}), path);
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.78.4.1", "127.78.4.101", 7002));
  std::vector<Record> sessions = WaitForKind(*lab, "session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].server, "127.78.4.1");
  const std::string line = orvanel::testing::ReadFile(path);
  const std::string expected =
      R"({"time":)" + std::to_string(sessions[0].time_ms) +
      R"(,"server":"127.78.4.1","kind":"session","room":7,"virtualIp":"127.78.4.101",)"
      R"("virtualPort":7002,"routeNode":"10.9.0.1","defenseNode":"127.78.4.1",)"
      R"("appId":1234605616436508552,"clientId":900000000001,)"
      R"("machineSign":"01-02-03-04-05-06-07-08","mac":"02-11-22-33-44-55-00-00",)"
      R"("clientMD5":"0123456789abcdef0123456789abcdef","buildVersion":"2024.07.2001",)"
      R"("gamePort":50123,"clockMs":123456789012,"source":"127.78.4.201:7002",)"
      R"("replyStatus":200,"replyMessage":"ok"})"
      "\n";
  EXPECT_EQ(line, expected);
}

TEST(NodeSession, RefusalsCarryTheirStatusAndMessageAndClose) {
  relay::SessionRequest no_route_node = RequestFor("127.78.5.2", "127.78.5.100", 7001);
  no_route_node.route_node = 0;
  struct Case {
    std::string node;
    relay::SessionRequest request;
    int32_t status;
    std::string message;
  } cases[] = {
      {"127.78.5.1", RequestFor("127.78.5.1", "127.78.5.100", 7001), 403, "closed for repair"},
      {"127.78.5.2", RequestFor("127.78.5.2", "127.78.5.100", 7009), 404, "no such source"},
      {"127.78.5.2", RequestFor("127.78.5.2", "127.78.5.200", 7001), 404, "no such source"},
      {"127.78.5.2", RequestFor("127.78.5.1", "127.78.5.100", 7001), 400,
       "wrong defense node 127.78.5.1"},
      {"127.78.5.2", no_route_node, 400, "wrong route node 0.0.0.0"},
      {"127.78.5.3", RequestFor("127.78.5.3", "127.78.5.100", 7001), -1, std::string(72, 'm')},
  };
  std::unique_ptr<Lab> lab = StartLab(NodeLab(
      5, {Node("127.78.5.1", {{"replyStatus", 403}, {"replyMessage", "closed for repair"}}),
          Node("127.78.5.2"),
          Node("127.78.5.3", {{"replyStatus", -1}, {"replyMessage", std::string(72, 'm')}})}));
  ASSERT_NE(lab, nullptr);
  size_t count = 0;
  for (const Case& c : cases) {
    NodeClient client;
    ASSERT_TRUE(client.Connect(c.node)) << c.message;
    ASSERT_TRUE(client.Greet()) << c.message;
    ASSERT_TRUE(client.SendRequest(c.request)) << c.message;
    std::optional<relay::SessionReply> reply = client.Reply();
    ASSERT_TRUE(reply) << c.message;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->message, c.message);
    std::optional<std::vector<uint8_t>> rest = client.raw().ReceiveUntilClosed();
    ASSERT_TRUE(rest) << c.message << ": the node did not close";
    EXPECT_TRUE(rest->empty()) << c.message;

    ++count;
    std::vector<Record> sessions = WaitForKind(*lab, "session", count);
    std::vector<Record> closes = WaitForKind(*lab, "close", count);
    ASSERT_EQ(sessions.size(), count);
    ASSERT_EQ(closes.size(), count);
    EXPECT_EQ(sessions.back().fields["replyStatus"], c.status);
    EXPECT_EQ(sessions.back().fields["replyMessage"], c.message);
    EXPECT_EQ(closes.back().fields["reason"], "refused") << c.message;
  }
}

TEST(NodeSession, NoReplyHoldsTheConnectionUntilTheClientCloses) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(6, {Node("127.78.6.1", {{"noReply", true}})}));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Connect("127.78.6.1"));
  ASSERT_TRUE(client.Greet());
  ASSERT_TRUE(client.SendRequest(RequestFor("127.78.6.1", "127.78.6.100", 7001)));
  std::vector<Record> sessions = WaitForKind(*lab, "session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].fields["replyStatus"].is_null());
  EXPECT_TRUE(OfKind(lab->Records(), "close").empty()) << "the node holds the connection";

  client.raw().ShutdownSend();
  std::optional<std::vector<uint8_t>> rest = client.raw().ReceiveUntilClosed();
  ASSERT_TRUE(rest) << "the node did not close after the client";
  EXPECT_TRUE(rest->empty()) << "no reply, ever";
  std::vector<Record> closes = WaitForKind(*lab, "close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].fields["reason"], "client closed");
}

TEST(NodeSession, BadReplyBreaksOnlyTheChecksum) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(7, {Node("127.78.7.1", {{"badReply", true}})}));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Connect("127.78.7.1"));
  ASSERT_TRUE(client.Greet());
  ASSERT_TRUE(client.SendRequest(RequestFor("127.78.7.1", "127.78.7.100", 7001)));
  std::vector<uint8_t> bytes = client.ReplyBytes();
  ASSERT_EQ(bytes.size(), relay::kSessionReplySize);
  std::span<const uint8_t, relay::kSessionReplySize> reply(bytes.data(), bytes.size());
  EXPECT_EQ(LoadLe16(bytes.data()), relay::kSessionReplySize);
  EXPECT_FALSE(relay::DecodeSessionReply(reply));
  StoreLe32(bytes.data() + 4, relay::RecordChecksum(reply));
  ASSERT_TRUE(relay::DecodeSessionReply(reply));
  EXPECT_EQ(relay::DecodeSessionReply(reply)->status, 200);
  EXPECT_EQ(relay::DecodeSessionReply(reply)->message, "ok");
}

TEST(NodeSession, MalformedRequestsAreRecordedAndClosed) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(8, {Node("127.78.8.1")}));
  ASSERT_NE(lab, nullptr);
  std::array<uint8_t, relay::kSessionRequestSize> good =
      relay::EncodeSessionRequest(RequestFor("127.78.8.1", "127.78.8.100", 7001));
  std::vector<uint8_t> wrong_length(good.begin(), good.end());
  wrong_length[0] = 145;
  std::vector<uint8_t> wrong_checksum(good.begin(), good.end());
  wrong_checksum[30] ^= 1;
  std::vector<uint8_t> incomplete(good.begin(), good.begin() + 100);
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {wrong_length, "wrong length field: 145"},
      {wrong_checksum, "wrong checksum"},
      {incomplete, "incomplete request: 100 of 146 bytes"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    NodeClient client;
    ASSERT_TRUE(client.Connect("127.78.8.1"));
    ASSERT_TRUE(client.Greet());
    ASSERT_TRUE(client.SendMasked(cases[i].first));
    client.raw().ShutdownSend();
    std::optional<std::vector<uint8_t>> rest = client.raw().ReceiveUntilClosed();
    ASSERT_TRUE(rest) << cases[i].second << ": the node did not close";
    EXPECT_TRUE(rest->empty()) << cases[i].second;
    std::vector<Record> sessions = WaitForKind(*lab, "session", i + 1);
    ASSERT_EQ(sessions.size(), i + 1);
    EXPECT_EQ(Fields(sessions.back()), json({{"error", cases[i].second}}));
  }
  EXPECT_TRUE(OfKind(lab->Records(), "close").empty());
}

TEST(NodeFrames, ConfiguredFrameComesFirstThenTheRelay) {
  const uint16_t lengths[] = {2, 4, 5, 1024, 1025};
  std::vector<json> nodes;
  for (size_t i = 0; i < std::size(lengths); ++i)
    nodes.push_back(Node("127.78.9." + std::to_string(i + 1), {{"frameLength", lengths[i]}}));
  std::unique_ptr<Lab> lab = StartLab(NodeLab(9, nodes));
  ASSERT_NE(lab, nullptr);
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const uint16_t length = lengths[i];
    NodeClient client;
    ASSERT_TRUE(client.Open("127.78.9." + std::to_string(i + 1), "127.78.9.100", 7001)) << length;
    const size_t payload = length > 4 ? length - 4 : 0;
    std::vector<uint8_t> frame = client.raw().ReceiveExactly(4 + payload);
    ASSERT_EQ(frame.size(), 4 + payload) << length;
    EXPECT_EQ(LoadLe16(frame.data()), length);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.end()),
              std::vector<uint8_t>(payload, 'x'))
        << length;
    ASSERT_TRUE(client.SendFrame("after")) << length;
    EXPECT_EQ(client.ReceivePayload(5), "after") << length;
  }
}

// A piece that arrives alone proves a split. A whole frame arriving later than the pause could
// just mean that this thread was late, so such an attempt is run again; a whole frame sooner
// than the pause allows is a real failure.
TEST(NodeFrames, SplitFramesArriveInTwoPieces) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(10, {Node("127.78.10.1", {{"splitFrames", true}})}));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.78.10.1", "127.78.10.100", 7001));
  size_t first = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint64_t start = platform::MonotonicMs();
    ASSERT_TRUE(client.SendFrame("hello"));
    first = client.raw().ReceiveOnce(9).size();
    const uint64_t waited = platform::MonotonicMs() - start;
    ASSERT_TRUE(first == 3 || first == 9) << first;
    if (first == 9) {
      EXPECT_GE(waited, 150u) << "a whole frame came sooner than the pause allows";
      continue;
    }
    std::vector<uint8_t> rest = client.raw().ReceiveExactly(6);
    ASSERT_EQ(rest.size(), 6u);
    EXPECT_EQ(std::string(rest.begin() + 1, rest.end()), "hello");
    break;
  }
  EXPECT_EQ(first, 3u);
}

TEST(NodeFrames, ABadFrameFromTheClientEndsTheSession) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(11, {Node("127.78.11.1")}));
  ASSERT_NE(lab, nullptr);
  struct Case {
    std::string payload;
    uint16_t field;
    json expected;
  } cases[] = {
      {"", 4, {{"length", 4}, {"field", 4}}},
      {std::string(1021, 'y'), 4, {{"length", 1025}, {"field", 4}}},
      {"abc", 5, {{"length", 7}, {"field", 5}}},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    NodeClient client;
    ASSERT_TRUE(client.Open("127.78.11.1", "127.78.11.100", 7001));
    ASSERT_TRUE(client.SendFrame(c.payload, c.field));
    std::optional<std::vector<uint8_t>> rest = client.raw().ReceiveUntilClosed();
    ASSERT_TRUE(rest) << c.expected << ": the node did not close";
    EXPECT_TRUE(rest->empty());
    std::vector<Record> closes = WaitForKind(*lab, "close", ++count);
    ASSERT_EQ(closes.size(), count);
    EXPECT_EQ(closes.back().fields["reason"], "bad frame");
    EXPECT_EQ(closes.back().fields["length"], nlohmann::ordered_json(c.expected["length"]));
    EXPECT_EQ(closes.back().fields["field"], nlohmann::ordered_json(c.expected["field"]));
  }
}

TEST(NodeFrames, RecordFramesRecordsEveryFrameFromTheClient) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(12, {Node("127.78.12.1")}, true));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.78.12.1", "127.78.12.100", 7001));
  const std::vector<std::string> payloads = {"a", std::string(1020, 'b'), "ccccc"};
  for (const std::string& payload : payloads) ASSERT_TRUE(client.SendFrame(payload));
  std::vector<Record> frames = WaitForKind(*lab, "frame", payloads.size());
  ASSERT_EQ(frames.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(frames[i].server, "127.78.12.1");
    EXPECT_EQ(Fields(frames[i]),
              json({{"length", payloads[i].size() + 4}, {"payload", payloads[i].size()}}))
        << i;
  }
}

TEST(NodeFrames, FramesWrittenTogetherAreTakenApartInOrder) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(19, {Node("127.78.19.1")}, true));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.78.19.1", "127.78.19.100", 7001));
  // 40 frames of 1 to 1011 payload bytes in one write, more than the node reads at once, so
  // that frames straddle its reads; then a bad frame, which ends the session after them.
  std::vector<uint8_t> frames;
  size_t payload_bytes = 0;
  auto append = [&frames](size_t payload, uint16_t field) {
    const size_t length = 4 + payload;
    frames.push_back(static_cast<uint8_t>(length));
    frames.push_back(static_cast<uint8_t>(length >> 8));
    frames.push_back(static_cast<uint8_t>(field));
    frames.push_back(static_cast<uint8_t>(field >> 8));
    frames.insert(frames.end(), payload, static_cast<uint8_t>('a' + payload % 26));
  };
  for (size_t i = 0; i < 40; ++i) {
    append(1 + i * 37 % 1011, 4);
    payload_bytes += 1 + i * 37 % 1011;
  }
  append(3, 5);
  ASSERT_TRUE(client.raw().Send(frames));

  std::vector<Record> closes = WaitForKind(*lab, "close");
  ASSERT_EQ(closes.size(), 1u);
  json fields = Fields(closes[0]);
  EXPECT_EQ(fields["reason"], "bad frame");
  EXPECT_EQ(fields["field"], 5);
  EXPECT_EQ(fields["framesIn"], 40);
  EXPECT_EQ(fields["bytesIn"], payload_bytes);
  std::vector<Record> recorded = OfKind(lab->Records(), "frame");
  ASSERT_EQ(recorded.size(), 40u);
  for (size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(Fields(recorded[i])["payload"], 1 + i * 37 % 1011) << i;
  }
}

TEST(NodeFrames, NoFramesAreRecordedUnlessAsked) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(13, {Node("127.78.13.1")}));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.78.13.1", "127.78.13.100", 7001));
  ASSERT_TRUE(client.SendFrame("abc"));
  EXPECT_EQ(client.ReceivePayload(3), "abc");
  EXPECT_TRUE(OfKind(lab->Records(), "frame").empty());
}

TEST(NodeServers, ServeManySessionsAtOnce) {
  std::unique_ptr<Lab> lab = StartLab(NodeLab(14, {Node("127.78.14.1")}));
  ASSERT_NE(lab, nullptr);
  std::vector<NodeClient> clients(50);
  for (size_t i = 0; i < clients.size(); ++i)
    ASSERT_TRUE(clients[i].Open("127.78.14.1", "127.78.14.100", 7001)) << i;
  for (size_t i = 0; i < clients.size(); ++i)
    ASSERT_TRUE(clients[i].SendFrame("session " + std::to_string(i))) << i;
  for (size_t i = 0; i < clients.size(); ++i) {
    const std::string expected = "session " + std::to_string(i);
    EXPECT_EQ(clients[i].ReceivePayload(expected.size()), expected) << i;
  }
  EXPECT_EQ(OfKind(lab->Records(), "session").size(), clients.size());
}

// Stopping the lab ends open relays and held connections: the clients see them close.
TEST(NodeServers, StoppingTheLabClosesEveryConnection) {
  std::unique_ptr<Lab> lab =
      StartLab(NodeLab(15, {Node("127.78.15.1"), Node("127.78.15.2", {{"noReply", true}}),
                            Node("127.78.15.3", {{"silent", true}})}));
  ASSERT_NE(lab, nullptr);
  NodeClient relaying, held, silent;
  ASSERT_TRUE(relaying.Open("127.78.15.1", "127.78.15.101", 7002));
  ASSERT_TRUE(held.Connect("127.78.15.2") && held.Greet());
  ASSERT_TRUE(held.SendRequest(RequestFor("127.78.15.2", "127.78.15.100", 7001)));
  ASSERT_TRUE(silent.Connect("127.78.15.3"));
  ASSERT_EQ(WaitForKind(*lab, "session", 2).size(), 2u);
  lab.reset();
  for (NodeClient* client : {&relaying, &held, &silent}) {
    std::optional<std::vector<uint8_t>> rest = client->raw().ReceiveUntilClosed();
    ASSERT_TRUE(rest) << "a connection outlived the lab";
    EXPECT_TRUE(rest->empty());
  }
}

TEST(SourceServers, EchoAndGameListenOnEveryPortOfTheirText) {
  std::unique_ptr<Lab> lab = StartLab({{"sources",
                                        {{{"virtualIp", "127.78.16.100"},
                                          {"sourcePort", "7101-7103, 7105"},
                                          {"listen", "127.78.16.200"}},
                                         {{"virtualIp", "127.78.16.101"},
                                          {"sourcePort", "7101"},
                                          {"listen", "127.78.16.201"},
                                          {"kind", "game"},
                                          {"name", "north"}}}}});
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->Servers(),
            (std::vector<std::string>{"source 127.78.16.200:7101", "source 127.78.16.200:7102",
                                      "source 127.78.16.200:7103", "source 127.78.16.200:7105",
                                      "source 127.78.16.201:7101"}));
  for (uint16_t port : {7101, 7102, 7103, 7105}) {
    RawClient client;
    ASSERT_TRUE(client.Connect("127.78.16.200", "", port)) << port;
    const std::vector<uint8_t> bytes = {'e', 'c', 'h', 'o', static_cast<uint8_t>(port)};
    ASSERT_TRUE(client.Send(bytes)) << port;
    EXPECT_EQ(client.ReceiveExactly(bytes.size()), bytes) << port;
  }
  RawClient game;
  ASSERT_TRUE(game.Connect("127.78.16.201", "", 7101));
  const std::string lines = "PING 1\r\nPING \nhi\n\n";
  ASSERT_TRUE(game.Send(std::vector<uint8_t>(lines.begin(), lines.end())));
  const std::string answers = "PONG 1 north\nPONG  north\nECHO hi\nECHO \n";
  std::vector<uint8_t> got = game.ReceiveExactly(answers.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), answers);
}

TEST(SourceServers, DiscardTakesEverythingAndAnswersNothing) {
  std::unique_ptr<Lab> lab = StartLab(
      {{"rooms",
        {{{"id", 7}, {"routeNodes", {"10.9.0.1"}}, {"defenseNodes", {Node("127.159.0.1")}}}}},
       {"sources",
        {{{"virtualIp", "127.159.0.100"},
          {"sourcePort", "7001"},
          {"listen", "127.159.0.200"},
          {"kind", "discard"}}}}});
  ASSERT_NE(lab, nullptr);

  // Straight to the source: a mebibyte goes in, nothing comes back, and it closes when we do.
  RawClient direct;
  ASSERT_TRUE(direct.Connect("127.159.0.200", "", 7001));
  ASSERT_TRUE(direct.Send(std::vector<uint8_t>(1 << 20, 'd')));
  direct.ShutdownSend();
  std::optional<std::vector<uint8_t>> rest = direct.ReceiveUntilClosed();
  ASSERT_TRUE(rest) << "the discard source did not close";
  EXPECT_TRUE(rest->empty());

  // Through a node: frames go in, none come out.
  NodeClient client;
  ASSERT_TRUE(client.Open("127.159.0.1", "127.159.0.100", 7001));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.SendFrame(std::string(1020, 'x')));
  client.raw().ShutdownSend();
  rest = client.raw().ReceiveUntilClosed();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  std::vector<Record> closes = WaitForKind(*lab, "close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(Fields(closes[0]), json({{"reason", "client closed"},
                                     {"framesIn", 3},
                                     {"bytesIn", 3060},
                                     {"framesOut", 0},
                                     {"bytesOut", 0}}));
}

TEST(SourceServers, AnEndpointAlreadyServedIsAnError) {
  std::unique_ptr<Lab> first = StartLab(
      {{"sources",
        {{{"virtualIp", "127.78.17.100"}, {"sourcePort", "7001"}, {"listen", "127.78.17.200"}}}}});
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(Lab::Start({{"sources",
                         {{{"virtualIp", "127.78.17.100"},
                           {"sourcePort", "7000-7002"},
                           {"listen", "127.78.17.200"}}}}},
                       "", &error),
            nullptr);
  EXPECT_EQ(error, "sources[0]: cannot listen on 127.78.17.200:7001");
  EXPECT_EQ(Lab::Start(NodeLab(17, {Node("127.78.17.1")}), "", &error), nullptr);
  EXPECT_EQ(error, "sources[0]: cannot listen on 127.78.17.200:7001");
  std::unique_ptr<Lab> node = StartLab(NodeLab(18, {Node("127.78.18.1")}));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(
      Lab::Start({{"rooms", {{{"id", 1}, {"defenseNodes", {Node("127.78.18.1")}}}}}}, "", &error),
      nullptr);
  EXPECT_EQ(error, "rooms[0].defenseNodes[0]: cannot listen on 127.78.18.1:65522");
}

// One node at 127.148.<n>.1 with `options`, an echo source behind 127.148.<n>.100:7001.
json OneNodeLab(int n, json options = json::object()) {
  const std::string net = "127.148." + std::to_string(n) + ".";
  return {
      {"rooms", {{{"id", 7}, {"routeNodes", {"10.9.0.1"}}, {"defenseNodes", {Node(net + "1", options)}}}}},
      {"sources", {{{"virtualIp", net + "100"}, {"sourcePort", "7001"}, {"listen", net + "200"}}}},
  };
}

TEST(NodeFrames, TriggerTextGetsTheConfiguredFrameInItsPlace) {
  std::unique_ptr<Lab> lab = StartLab(OneNodeLab(1, {{"frameLength", 1025}, {"frameLengthOn", "BREAK"}}));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.148.1.1", "127.148.1.100", 7001));
  ASSERT_TRUE(client.SendFrame("hello"));
  EXPECT_EQ(client.ReceivePayload(5), "hello") << "nothing comes before the trigger";
  ASSERT_TRUE(client.SendFrame("BREAK"));
  std::vector<uint8_t> frame = client.raw().ReceiveExactly(1025);
  ASSERT_EQ(frame.size(), 1025u);
  EXPECT_EQ(LoadLe16(frame.data()), 1025);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.end()), std::vector<uint8_t>(1021, 'x'));
  ASSERT_TRUE(client.SendFrame("after"));
  EXPECT_EQ(client.ReceivePayload(5), "after") << "the trigger never reaches the source";
}

TEST(LabNodes, StoppedNodeClosesItsSessionsUntilItIsRestarted) {
  std::unique_ptr<Lab> lab = StartLab(OneNodeLab(2));
  ASSERT_NE(lab, nullptr);
  NodeClient client;
  ASSERT_TRUE(client.Open("127.148.2.1", "127.148.2.100", 7001));
  ASSERT_TRUE(client.SendFrame("hi"));
  ASSERT_EQ(client.ReceivePayload(2), "hi");

  EXPECT_FALSE(lab->StopNode("127.148.2.9"));
  ASSERT_TRUE(lab->StopNode("127.148.2.1"));
  EXPECT_FALSE(lab->StopNode("127.148.2.1"));
  std::optional<std::vector<uint8_t>> rest = client.raw().ReceiveUntilClosed();
  ASSERT_TRUE(rest) << "the node's session did not close";
  EXPECT_TRUE(rest->empty());
  std::vector<Record> closes = WaitForKind(*lab, "close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].fields["reason"], "stopped");
  NodeClient refused;
  EXPECT_FALSE(refused.Connect("127.148.2.1"));

  ASSERT_TRUE(lab->RestartNode("127.148.2.1"));
  EXPECT_FALSE(lab->RestartNode("127.148.2.1"));
  NodeClient again;
  ASSERT_TRUE(again.Open("127.148.2.1", "127.148.2.100", 7001));
  ASSERT_TRUE(again.SendFrame("back"));
  EXPECT_EQ(again.ReceivePayload(4), "back");
}

}  // namespace
}  // namespace orvanel::lab::testing
