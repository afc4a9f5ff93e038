// The lab's control-API servers, seen from bare sockets: greetings, exchanges and records.

#include "lab/api_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/cipher.h"
#include "api/message.h"
#include "base/bytes.h"
#include "config/md5.h"
#include "lab/lab_file.h"
#include "platform/clock.h"
#include "raw_client.h"
#include "support/sandbox.h"

namespace orvanel::lab::testing {
namespace {

using nlohmann::json;

// Skips the message header and takes the rest as the body's bytes, whatever their encoding.
std::string BodyOf(const std::vector<uint8_t>& message) {
  return std::string(message.begin() + api::kHeaderSize, message.end());
}

// Reads the command field from the message's header.
uint32_t CommandOf(const std::vector<uint8_t>& message) {
  return api::ReadHeader(message)->command;
}

// A lab file with one API server and a fixed server time, so that server-time answers are known
// byte for byte. `answers` maps command numbers, written as strings, to what the server returns.
json OneServer(json server, json answers = json::object()) {
  return {{"time", "2025-01-01 10:04:58"}, {"api", {{"answers", answers}, {"servers", {server}}}}};
}

// A piece that arrives alone proves a split. A whole arriving later than the pause could just
// mean that this thread was late, so such an attempt is run again; a whole arriving sooner than
// the pause allows is a real failure. `attempt` returns the size that one receive call saw and
// the milliseconds from before the lab could send until then.
size_t FirstPieceSize(const std::function<std::pair<size_t, uint64_t>()>& attempt, size_t whole) {
  std::pair<size_t, uint64_t> seen;
  // Up to five tries. The loop stops at the first split, or at a whole that came sooner than 150
  // ms, which a pause in the lab could not explain. Only a late whole is tried again. If all five
  // come late, the whole size is returned and the caller's check fails.
  for (int i = 0; i < 5; ++i) {
    seen = attempt();
    if (seen.first != whole || seen.second < 150) break;
  }
  return seen.first;
}

TEST(LabGreeting, CarriesEachServersStatusReasonAndClientAddress) {
  // A 63-character reason, which the greeting must carry without shortening it.
  const std::string long_reason(63, 'r');
  struct Case {
    json server;
    int32_t status;
    std::string reason;
    std::string client_ip;
  } cases[] = {
      {{{"address", "127.77.1.1"}}, 200, "", "127.77.1.100"},  // the peer's own address
      {{{"address", "127.77.1.2"}, {"status", 403}, {"reason", "closed"}, {"clientIp", "10.1.2.3"}},
       403,
       "closed",
       "10.1.2.3"},
      {{{"address", "127.77.1.3"}, {"status", -1}, {"reason", long_reason}},
       -1,
       long_reason,
       "127.77.1.100"},
  };
  // Every case's server goes into one lab, so the three servers run side by side.
  json servers = json::array();
  for (const Case& c : cases) servers.push_back(c.server);
  std::unique_ptr<Lab> lab = StartLab({{"api", {{"servers", servers}}}});
  ASSERT_NE(lab, nullptr);

  for (const Case& c : cases) {
    const std::string address = c.server["address"];
    // Two connections to each server should see the same status, reason and address, but each
    // greeting must carry its own key.
    RawClient first, second;
    // The second argument is the local address the client connects from. The first case has no
    // clientIp, so it expects this address back.
    ASSERT_TRUE(first.Connect(address, "127.77.1.100")) << address;
    ASSERT_TRUE(second.Connect(address, "127.77.1.100")) << address;
    std::optional<api::Greeting> greeting = first.Greet();
    std::optional<api::Greeting> other = second.Greet();
    ASSERT_TRUE(greeting && other) << address;
    EXPECT_EQ(greeting->status, c.status) << address;
    EXPECT_EQ(greeting->reason, c.reason) << address;
    EXPECT_EQ(greeting->client_address_net, Address(c.client_ip)) << address;
    EXPECT_NE(greeting->key.value(), 0u) << address;
    EXPECT_NE(greeting->key.value(), other->key.value())
        << address << ": a fresh key per connection";
  }
}

// Fixed bytes, worked out apart from our code: with a fixed traffic key the greeting, the masked
// request and the masked answer are known byte for byte.
TEST(LabGreeting, GreetingRequestAndAnswerMatchFixedBytes) {
  // The fixed traffic key makes the greeting's key and every masked byte known in advance.
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.2.1"},
                                                 {"clientIp", "10.1.2.3"},
                                                 {"reason", "ok"},
                                                 {"trafficKey", 0x0123456789ABCDEFull}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.2.1"));
  EXPECT_EQ(client.ReceiveExactly(88), FromHex("00000000c43dfa7d0a010203c80000006f6b" +
                                               std::string(124, '0') + "efcdab8967452301"));

  // {"default":""} as a server-time request, masked.
  ASSERT_TRUE(client.Send(FromHex("e2def89af0da3a87cf887c73c35dbe5f545464b13468b7a436febd46d92e")));
  // {"status":200,"time":"2025-01-01 10:04:58"} as its answer, masked.
  EXPECT_EQ(client.ReceiveExactly(59),
            FromHex("ffdef89af0da3a87cf887c73c35dbe5f545473c02f7bb7abe416b554e7dde78434f36c1ffa7d7b"
                    "19e765b805fb32fdf2df0b3ee8e3e38acfe0a60f"));
  // There is only one record: the server-time request, under command 10006, with its unmasked
  // body.
  std::vector<Record> records = lab->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].command, 10006u);
  EXPECT_EQ(records[0].body, R"({"default":""})");
}

TEST(LabGreeting, BadChecksumBreaksOnlyTheChecksum) {
  std::unique_ptr<Lab> lab =
      StartLab(OneServer({{"address", "127.77.3.1"}, {"badChecksum", true}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.3.1"));
  std::vector<uint8_t> bytes = client.ReceiveExactly(88);
  ASSERT_EQ(bytes.size(), 88u);
  std::span<uint8_t, 88> greeting(bytes.data(), 88);
  // The greeting fails only on its checksum. Writing the right checksum into bytes 4..7 makes it
  // decode, with the ordinary status 200.
  EXPECT_FALSE(api::DecodeGreeting(greeting));
  StoreLe32(bytes.data() + 4, api::GreetingChecksum(greeting));
  ASSERT_TRUE(api::DecodeGreeting(greeting));
  EXPECT_EQ(api::DecodeGreeting(greeting)->status, 200);
}

TEST(LabGreeting, SplitGreetingComesAsFortyBytesThenTheRest) {
  std::unique_ptr<Lab> lab =
      StartLab(OneServer({{"address", "127.77.4.1"}, {"splitGreeting", true}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  // Each attempt reconnects from scratch, and the clock starts before connecting, so the
  // greeting's pause falls inside the measurement.
  size_t first = FirstPieceSize(
      [&] {
        client = RawClient();
        const uint64_t start = platform::MonotonicMs();
        if (!client.Connect("127.77.4.1")) return std::pair<size_t, uint64_t>{0, 0};
        size_t size = client.ReceiveOnce(88).size();
        return std::pair<size_t, uint64_t>{size, platform::MonotonicMs() - start};
      },
      88);
  // The lab sends the first 40 of the 88 bytes alone, then the remaining 48.
  ASSERT_EQ(first, 40u);
  EXPECT_EQ(client.ReceiveExactly(48).size(), 48u);
}

TEST(LabGreeting, SilentServerSaysNothingUntilTheClientCloses) {
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.5.1"}, {"silent", true}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.5.1"));
  // Closing the sending side is what lets the lab close. An empty result, as opposed to a missing
  // one, shows that it said nothing and then closed.
  client.ShutdownSend();
  std::optional<std::vector<uint8_t>> received = client.ReceiveUntilClosed();
  ASSERT_TRUE(received) << "the lab did not close after the client";
  EXPECT_TRUE(received->empty());
}

TEST(LabGreeting, DelaysHoldTheGreetingAndTheAnswerBack) {
  std::unique_ptr<Lab> lab = StartLab(
      OneServer({{"address", "127.77.6.1"}, {"greetingDelayMs", 200}, {"answerDelayMs", 300}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  uint64_t start = platform::MonotonicMs();
  ASSERT_TRUE(client.Connect("127.77.6.1"));
  ASSERT_TRUE(client.Greet());
  // The greeting was held for 200 ms, checked with 5 ms of slack in the bound. The answer's 300 ms
  // below is checked the same way.
  EXPECT_GE(platform::MonotonicMs() - start, 195u);

  start = platform::MonotonicMs();
  ASSERT_TRUE(client.SendMessage(api::kServerTime, R"({"default":""})"));
  ASSERT_TRUE(client.ReceiveMessage());
  EXPECT_GE(platform::MonotonicMs() - start, 295u);
}

TEST(LabExchange, AnswersComeFromTheLabFileOrTheDefaults) {
  // The 10005 answer is JSON and comes back re-serialized, with members sorted and spaces dropped.
  // The 30001 answer is raw text and is sent byte for byte, newline included.
  const json answers = {
      {"10005", {{"status", 200}, {"appInfo", {{"sourceServers", json::array()}}}}},
      {"30001", {{"raw", "{ \"status\" : 200 }\n"}}},
  };
  struct Case {
    std::string address;
    json file;
    uint32_t command;
    std::string expected;
  } cases[] = {
      {"127.77.7.1", OneServer({{"address", "127.77.7.1"}}, answers), api::kAppConfig,
       R"({"appInfo":{"sourceServers":[]},"status":200})"},
      {"127.77.7.1", {}, api::kNodeAllocation, "{ \"status\" : 200 }\n"},
      {"127.77.7.1", {}, api::kServerTime, R"({"status":200,"time":"2025-01-01 10:04:58"})"},
      {"127.77.7.1", {}, api::kUpdateQuery, R"({"status":200,"isNeedUpdate":0})"},
      {"127.77.7.2",
       {{"api", {{"servers", {{{"address", "127.77.7.2"}}}}}}},
       api::kAppConfig,
       R"({"status":200})"},
  };
  std::unique_ptr<Lab> lab;
  for (const Case& c : cases) {
    // A case with no file reuses the lab of the case before it. Commands with no configured answer
    // get the lab's default bodies. Only the last case starts a lab without answers, and its app
    // configuration falls back to a bare status 200.
    if (!c.file.is_null()) {
      lab.reset();
      lab = StartLab(c.file);
      ASSERT_NE(lab, nullptr) << c.address;
    }
    RawClient client;
    ASSERT_TRUE(client.Connect(c.address)) << c.command;
    ASSERT_TRUE(client.Greet()) << c.command;
    // The request body "{}" plays no part in these answers.
    ASSERT_TRUE(client.SendMessage(c.command, "{}")) << c.command;
    std::optional<std::vector<uint8_t>> answer = client.ReceiveMessage();
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(CommandOf(*answer), c.command);
    EXPECT_EQ(BodyOf(*answer), c.expected) << c.command;
  }
}

// An update in the lab file: offered to every client whose digest is not the file's, and served
// by the lab's HTTP server.
TEST(LabExchange, UpdateIsOfferedToClientsThatDoNotRunItAndServed) {
  orvanel::testing::Sandbox sandbox;
  const std::string newer(70000, 'n');
  orvanel::testing::WriteFile(sandbox.Path("newer-client"), newer);
  // The digest of the served file decides whether a client is offered the update.
  const std::string newer_md5 = config::Md5Hex(
      {reinterpret_cast<const uint8_t*>(newer.data()), newer.size()});
  json file = OneServer({{"address", "127.77.7.3"}});
  file["update"] = {{"listen", "127.77.7.3"},
                    {"port", 18080},
                    {"path", "/orvanel/client"},
                    {"file", sandbox.Path("newer-client")}};
  std::unique_ptr<Lab> lab = StartLab(file);
  ASSERT_NE(lab, nullptr);
  // The update's HTTP server is listed last among the lab's servers.
  EXPECT_EQ(lab->Servers().back(), "update 127.77.7.3:18080");

  const std::string offer =
      R"({"status":200,"isNeedUpdate":1,"updateListUrl":"http://127.77.7.3:18080/orvanel/client",)"
      R"("spareUpdateListUrl":""})";
  const std::string none = R"({"status":200,"isNeedUpdate":0})";
  // A different digest, and a query that is not JSON at all, both get the offer. Only the file's
  // own digest gets none.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"appId":7,"clientId":9,"clientMD5":"0123456789abcdef0123456789abcdef"})", offer},
      {"not json", offer},
      {R"({"appId":7,"clientId":9,"clientMD5":")" + newer_md5 + R"("})", none},
  };
  for (const auto& [query, expected] : cases) {
    RawClient client;
    ASSERT_TRUE(client.Connect("127.77.7.3"));
    ASSERT_TRUE(client.Greet());
    ASSERT_TRUE(client.SendMessage(api::kUpdateQuery, query));
    std::optional<std::vector<uint8_t>> answer = client.ReceiveMessage();
    ASSERT_TRUE(answer) << query;
    EXPECT_EQ(BodyOf(*answer), expected) << query;
  }

  RawClient http;
  ASSERT_TRUE(http.Connect("127.77.7.3", "", 18080));
  // A plain HTTP/1.1 GET. The response is read until the lab closes, and its body is the file's
  // bytes after the blank line.
  const std::string request = "GET /orvanel/client HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(http.Send({request.begin(), request.end()}));
  std::optional<std::vector<uint8_t>> response = http.ReceiveUntilClosed();
  ASSERT_TRUE(response);
  const std::string text(response->begin(), response->end());
  EXPECT_TRUE(text.starts_with("HTTP/1.1 200")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("\r\n\r\n" + newer)) << text.size();

  std::string error;
  // An unreadable update file keeps the lab from starting, and the error names the key and the
  // path.
  file["update"]["file"] = sandbox.Path("missing");
  EXPECT_EQ(Lab::Start(file, "", &error), nullptr);
  EXPECT_EQ(error, "update.file: cannot read " + sandbox.Path("missing"));
}

// The application configuration and the node allocation made from the lab file's sources and
// rooms (the bodies themselves are checked in lab_file_test.cpp).
TEST(LabExchange, SourcesAndRoomsMakeTheConfigurationAndTheAllocation) {
  const json file = {
      {"api", {{"servers", {{{"address", "127.77.17.1"}}}}}},
      {"maxConnections", 2},
      {"rooms",
       {{{"id", 3},
         {"level", 1},
         {"routeNodes", {"10.9.0.1"}},
         {"defenseNodes", {{{"address", "127.77.17.11"}}}}}}},
      {"sources",
       {{{"virtualIp", "127.77.18.1"},
         {"sourcePort", "7001"},
         {"listen", "127.77.19.1"},
         {"kind", "game"}}}},
  };
  std::unique_ptr<Lab> lab = StartLab(file);
  ASSERT_NE(lab, nullptr);
  // The expected bodies come from parsing the lab file directly, so this test checks only that the
  // server sends them.
  const std::map<uint32_t, std::string> expected = AnswersOf(*ParseLabFile(file, nullptr));
  for (uint32_t command : {api::kAppConfig, api::kNodeAllocation}) {
    RawClient client;
    ASSERT_TRUE(client.Connect("127.77.17.1")) << command;
    ASSERT_TRUE(client.Greet()) << command;
    ASSERT_TRUE(client.SendMessage(command, "{}")) << command;
    std::optional<std::vector<uint8_t>> answer = client.ReceiveMessage();
    ASSERT_TRUE(answer) << command;
    EXPECT_EQ(BodyOf(*answer), expected.at(command)) << command;
  }
  json configuration = json::parse(expected.at(api::kAppConfig));
  // maxConnections in the lab file becomes the configuration's MaximumConnectionsPerDevice.
  EXPECT_EQ(configuration["appInfo"]["appConfig"]["MaximumConnectionsPerDevice"], 2);
  EXPECT_EQ(configuration["appInfo"]["sourceServers"][0]["virtualIp"], "127.77.18.1");
  json allocation = json::parse(expected.at(api::kNodeAllocation));
  EXPECT_EQ(allocation["data"][0]["defenseNodes"], json({"127.77.17.11"}));
}

TEST(LabExchange, ServerTimeIsTheLocalTimeWhenTheFileFixesNone) {
  // This lab file has no "time", so the answer carries the lab's local clock. It is checked only
  // for its shape and a plausible year.
  std::unique_ptr<Lab> lab = StartLab({{"api", {{"servers", {{{"address", "127.77.8.1"}}}}}}});
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.8.1"));
  ASSERT_TRUE(client.Greet());
  ASSERT_TRUE(client.SendMessage(api::kServerTime, R"({"default":""})"));
  std::optional<std::vector<uint8_t>> answer = client.ReceiveMessage();
  ASSERT_TRUE(answer);
  json body = json::parse(BodyOf(*answer));
  EXPECT_EQ(body["status"], 200);
  int parts[6];
  EXPECT_EQ(std::sscanf(body["time"].get<std::string>().c_str(), "%4d-%2d-%2d %2d:%2d:%2d",
                        &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]),
            6)
      << body;
  EXPECT_GE(parts[0], 2024);
}

// Send-only messages, and an exchange without a configured answer, are recorded and left
// unanswered: the first answer on the connection belongs to the exchange that follows them.
TEST(LabExchange, SendOnlyMessagesAreRecordedFieldByFieldAndNotAnswered) {
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.9.1"}}));
  ASSERT_NE(lab, nullptr);
  // Six messages, and only the last gets an answer. Node allocation goes unanswered here because
  // this file configures no answer for it.
  const std::vector<std::pair<uint32_t, std::string>> sent = {
      {api::kClientReport, R"({"appId":7,"machineSign":"01-02","connectCount":"3"})"},
      {api::kPresenceReport, R"({"appId":7})"},
      {api::kLogRecord, "not JSON at all"},
      {api::kUpdateComplete, R"({"appId":7,"clientId":9,"clientMD5":"abc"})"},
      {api::kNodeAllocation, R"({"appId":7})"},
      {api::kServerTime, R"({"default":""})"},
  };
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.9.1"));
  ASSERT_TRUE(client.Greet());
  // All six are sent before anything is read, so the one answer that arrives must be the
  // server-time one.
  for (const auto& [command, body] : sent)
    ASSERT_TRUE(client.SendMessage(command, body)) << command;
  std::optional<std::vector<uint8_t>> answer = client.ReceiveMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(CommandOf(*answer), api::kServerTime);

  std::vector<Record> records = lab->Records();
  // Each message is recorded in sending order with its body as sent, even "not JSON at all".
  ASSERT_EQ(records.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(records[i].server, "127.77.9.1") << i;
    EXPECT_EQ(records[i].kind, "api") << i;
    EXPECT_EQ(records[i].command, sent[i].first) << i;
    EXPECT_EQ(records[i].body, sent[i].second) << i;
  }
  // After the sending side closes, nothing more arrives: there is no late answer to the unanswered
  // messages.
  client.ShutdownSend();
  std::optional<std::vector<uint8_t>> rest = client.ReceiveUntilClosed();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
}

TEST(LabExchange, AnswerOptionsShapeWhatFollowsTheRequest) {
  struct Case {
    json server;
    size_t expected_bytes;  // everything received until the lab closes
  } cases[] = {
      {{{"address", "127.77.10.1"}, {"noAnswer", true}}, 0},
      {{{"address", "127.77.10.2"}, {"extraBytes", 5}}, 59 + 5},
      {{{"address", "127.77.10.3"}, {"extraBytes", 1}, {"splitAnswer", true}}, 59 + 1},
  };
  json servers = json::array();
  for (const Case& c : cases) servers.push_back(c.server);
  std::unique_ptr<Lab> lab =
      StartLab({{"time", "2025-01-01 10:04:58"}, {"api", {{"servers", servers}}}});
  ASSERT_NE(lab, nullptr);
  for (const Case& c : cases) {
    const std::string address = c.server["address"];
    RawClient client;
    ASSERT_TRUE(client.Connect(address)) << address;
    ASSERT_TRUE(client.Greet()) << address;
    ASSERT_TRUE(client.SendMessage(api::kServerTime, R"({"default":""})")) << address;
    // Shutting the sending side lets the lab close once it is done, so the count covers everything
    // it sent.
    client.ShutdownSend();
    std::optional<std::vector<uint8_t>> received = client.ReceiveUntilClosed();
    ASSERT_TRUE(received) << address;
    // The plain answer is 59 bytes: the 43-byte time body behind the 16-byte header. noAnswer
    // sends nothing. extraBytes appends that many bytes after the answer. splitAnswer leaves the
    // total unchanged.
    ASSERT_EQ(received->size(), c.expected_bytes) << address;
    if (c.expected_bytes == 0) continue;
    std::vector<uint8_t> answer(received->begin(), received->begin() + 59);
    // Only the first 59 bytes are unmasked; the extra bytes are left as they came.
    ASSERT_TRUE(api::Unmask(answer.data(), answer.size(), client.key()));
    EXPECT_EQ(BodyOf(answer), R"({"status":200,"time":"2025-01-01 10:04:58"})") << address;
  }
  // Every request is recorded, including the one that went unanswered.
  EXPECT_EQ(lab->Records().size(), std::size(cases));
}

TEST(LabExchange, WrongKeyMasksTheAnswerWithTheNextKey) {
  std::unique_ptr<Lab> lab = StartLab(
      {{"time", "2025-01-01 10:04:58"},
       {"api", {{"servers", {{{"address", "127.148.3.1"}, {"trafficKey", 1000u}, {"wrongKey", true}}}}}}});
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.148.3.1"));
  ASSERT_TRUE(client.Greet());
  ASSERT_TRUE(client.SendMessage(api::kServerTime, R"({"default":""})"));
  std::vector<uint8_t> answer = client.ReceiveExactly(59);
  ASSERT_EQ(answer.size(), 59u);
  std::vector<uint8_t> as_greeted = answer;
  ASSERT_TRUE(api::Unmask(as_greeted.data(), as_greeted.size(), client.key()));
  // Unmasked with the greeting's key, the leading length field is not 59, so the answer was not
  // masked with that key.
  EXPECT_NE(LoadLe32(as_greeted.data()), 59u) << "the greeting's key unmasks garbage";
  // The key one above the configured 1000 recovers the answer.
  ASSERT_TRUE(api::Unmask(answer.data(), answer.size(), {1001, 0}));
  EXPECT_EQ(BodyOf(answer), R"({"status":200,"time":"2025-01-01 10:04:58"})");
}

TEST(LabExchange, SplitAnswerComesAsTwoBytesThenTheRest) {
  std::unique_ptr<Lab> lab =
      StartLab(OneServer({{"address", "127.77.11.1"}, {"splitAnswer", true}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  // Here the clock starts after the greeting, just before the request, so only the answer's pause
  // is measured.
  size_t first = FirstPieceSize(
      [&] {
        client = RawClient();
        if (!client.Connect("127.77.11.1") || !client.Greet())
          return std::pair<size_t, uint64_t>{0, 0};
        const uint64_t start = platform::MonotonicMs();
        if (!client.SendMessage(api::kServerTime, "{}")) return std::pair<size_t, uint64_t>{0, 0};
        size_t size = client.ReceiveOnce(59).size();
        return std::pair<size_t, uint64_t>{size, platform::MonotonicMs() - start};
      },
      59);
  // Two bytes arrive alone, then the remaining 57 of the 59.
  ASSERT_EQ(first, 2u);
  EXPECT_EQ(client.ReceiveExactly(57).size(), 57u);
}

TEST(LabExchange, LengthOutOfBoundsClosesWithoutARecord) {
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.12.1"}}));
  ASSERT_NE(lab, nullptr);
  // Four totals the lab refuses: zero, a bare 16-byte header with no body, and two beyond any
  // message it takes. Each one closes the connection and leaves no record.
  for (uint32_t total : {0u, 16u, 65537u, 0xFFFFFFFFu}) {
    RawClient client;
    ASSERT_TRUE(client.Connect("127.77.12.1")) << total;
    ASSERT_TRUE(client.Greet()) << total;
    std::vector<uint8_t> header(16, 0);
    StoreLe32(header.data(), total);
    StoreLe32(header.data() + 4, api::kClientReport);
    // The header is masked like any message, so it is the length, not the masking, that gets
    // refused.
    ASSERT_TRUE(api::Mask(header.data(), header.size(), client.key()));
    ASSERT_TRUE(client.Send(header)) << total;
    std::optional<std::vector<uint8_t>> received = client.ReceiveUntilClosed();
    ASSERT_TRUE(received) << total << ": the lab did not close";
    EXPECT_TRUE(received->empty()) << total;
  }
  EXPECT_TRUE(lab->Records().empty());
}

// The longest message is read whole, masked across several pieces of the cipher.
TEST(LabExchange, ReadsTheLongestMessage) {
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.13.1"}}));
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.13.1"));
  ASSERT_TRUE(client.Greet());
  // The body fills kMaxApiMessage together with the header.
  std::string body(kMaxApiMessage - api::kHeaderSize, 'x');
  // A letter every 97 bytes, a step that does not divide the cipher's pieces, so a dropped,
  // repeated or misplaced piece changes the body.
  for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> message = api::BuildMessage(api::kLogRecord, body);
  // Masked here with the connection's key and sent as raw bytes.
  ASSERT_TRUE(ApplyTrafficCipher(message, client.key().value(), true));
  ASSERT_TRUE(client.Send(message));
  // The lab records this message without answering it, so the test waits for the record instead.
  ASSERT_TRUE(WaitForCount(*lab, 1));
  EXPECT_EQ(lab->Records()[0].body, body);
}

TEST(LabExchange, LongMessagesAreMaskedWithTheKeystreamOfTheirBlock) {
  const uint64_t key = 0x0123456789ABCDEFull;
  // Three pieces of the cipher and a short last block of 2 bytes.
  std::vector<uint8_t> bytes(3 * api::kCipherMaxLength + 6, 0);
  ASSERT_TRUE(ApplyTrafficCipher(bytes, key, true));
  // The buffer holds 24582 bytes, which is three pieces of 8192 bytes (2048 words each) plus 6. So
  // word 2048 begins the second piece and word 4096 the third, and their keystream words carry on
  // the overall word count instead of restarting at 0.
  for (uint64_t block : {0ull, 2047ull, 2048ull, 4096ull, 6144ull}) {
    EXPECT_EQ(LoadLe32(bytes.data() + block * 4), api::KeystreamWord(key, block)) << block;
  }
  // Word 6145 covers only bytes 24580 and 24581, which take the low two bytes of its keystream
  // word.
  const uint32_t last = api::KeystreamWord(key, 6145);
  EXPECT_EQ(bytes[6145 * 4], static_cast<uint8_t>(last));
  EXPECT_EQ(bytes[6145 * 4 + 1], static_cast<uint8_t>(last >> 8));
  // Applying the cipher with false undoes it, so the zeros come back.
  ASSERT_TRUE(ApplyTrafficCipher(bytes, key, false));
  EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
}

TEST(LabServers, ServesManyConnectionsAtOnce) {
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.14.1"}}));
  ASSERT_NE(lab, nullptr);
  // All 60 connections are open before any is greeted, so the lab must hold them at once.
  std::vector<RawClient> clients(60);
  for (RawClient& client : clients) ASSERT_TRUE(client.Connect("127.77.14.1"));
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i].Greet()) << i;
    ASSERT_TRUE(clients[i].SendMessage(api::kPresenceReport, std::to_string(i))) << i;
  }
  // Waits for one record per presence report.
  ASSERT_TRUE(WaitForCount(*lab, clients.size()));
}

TEST(LabServers, RecordFileHoldsOneJsonLinePerMessage) {
  orvanel::testing::Sandbox sandbox;
  const std::string path = sandbox.Path("records.jsonl");
  std::unique_ptr<Lab> lab = StartLab(OneServer({{"address", "127.77.15.1"}}), path);
  ASSERT_NE(lab, nullptr);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.77.15.1"));
  ASSERT_TRUE(client.Greet());
  ASSERT_TRUE(client.SendMessage(api::kClientReport, R"({"appId":7,"machineIp":"0.0.0.0"})"));
  ASSERT_TRUE(client.SendMessage(api::kLogRecord, "plain text"));
  ASSERT_TRUE(client.SendMessage(api::kLogRecord, "\xff\xfe"));  // not UTF-8
  ASSERT_TRUE(WaitForCount(*lab, 3));

  std::vector<json> lines;
  std::string text = orvanel::testing::ReadFile(path);
  // Splits the file at each newline. A body that broke a line would make the parse of its pieces
  // fail.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(json::parse(text.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_TRUE(lines[0]["time"].is_number_unsigned());
  EXPECT_EQ(lines[0]["server"], "127.77.15.1");
  EXPECT_EQ(lines[0]["kind"], "api");
  EXPECT_EQ(lines[0]["command"], 20001);
  // A JSON body is stored as a JSON value, and any other text as a string.
  EXPECT_EQ(lines[0]["body"], json({{"appId", 7}, {"machineIp", "0.0.0.0"}}));
  EXPECT_EQ(lines[1]["command"], 40008);
  EXPECT_EQ(lines[1]["body"], "plain text");
  EXPECT_EQ(lines[2]["body"], "\xEF\xBF\xBD\xEF\xBF\xBD");  // replaced, still one line
  // Members in a fixed order, so that a reader can diff the lines.
  EXPECT_EQ(text.substr(0, text.find(',')), R"({"time":)" + lines[0]["time"].dump());
}

TEST(LabServers, AnAddressAlreadyServedIsAnError) {
  std::unique_ptr<Lab> first = StartLab(OneServer({{"address", "127.77.16.1"}}));
  ASSERT_NE(first, nullptr);
  std::string error;
  // A second lab cannot listen on an address the first one serves. The error names the server by
  // its index in the file.
  EXPECT_EQ(Lab::Start(OneServer({{"address", "127.77.16.1"}}), "", &error), nullptr);
  EXPECT_EQ(error, "api.servers[0]: cannot listen on 127.77.16.1:65521");
}

}  // namespace
}  // namespace orvanel::lab::testing
