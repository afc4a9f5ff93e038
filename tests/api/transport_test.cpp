// The transport over real loopback sockets against the lab's control-API servers. Each test
// has its own addresses (127.66.N.x); where timing decides, rivals are 300 ms or more apart.

#include "api/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/control_api.h"
#include "api/message.h"
#include "config/machine_identity.h"
#include "lab/lab.h"

namespace orvanel::api {
namespace {

using nlohmann::json;

// This bounds how long a test waits for the lab to record the requests it has received.
constexpr int kRecordWaitMs = 5000;

uint32_t Net(const std::string& dotted) { return config::ParseDottedQuad(dotted).value(); }

json Server(const std::string& address, json options = json::object()) {
  // The address is written last, so it overrides any address key in options.
  options["address"] = address;
  return options;
}

std::unique_ptr<lab::Lab> StartLab(const std::vector<json>& servers,
                                   const json& answers = json::object()) {
  const json file = {{"time", "2025-01-01 10:04:58"},
                     {"api", {{"answers", answers}, {"servers", servers}}}};
  std::string error;
  // On failure Start returns null and fills error. The caller asserts on the returned pointer.
  std::unique_ptr<lab::Lab> lab = lab::Lab::Start(file, "", &error);
  EXPECT_NE(lab, nullptr) << error;
  return lab;
}

// The records of one command at one server.
std::vector<lab::Record> RecordsOf(const lab::Lab& lab, const std::string& server,
                                   uint32_t command) {
  std::vector<lab::Record> found;
  for (const lab::Record& record : lab.Records()) {
    if (record.server == server && record.command == command) found.push_back(record);
  }
  return found;
}

bool WaitForCount(const lab::Lab& lab, size_t count) {
  // The wait succeeds once at least count records exist in total, across all servers and commands.
  return lab.WaitForRecords(
      [count](const std::vector<lab::Record>& records) { return records.size() >= count; },
      kRecordWaitMs);
}

// Waits until the socket has something to read (a greeting), at most 2000 ms.
bool WaitReadable(const platform::Socket& socket) {
  platform::WaitEntry entry{&socket, platform::kReadable, 0};
  // The call reports how many entries became ready, so 1 means the single socket is readable.
  return platform::WaitForSockets(std::span(&entry, 1), 2000) == 1;
}

TEST(GreetingRace, LowerSlotWinsWhenBothGreetedInOnePass) {
  auto lab = StartLab({Server("127.66.1.1", {{"clientIp", "10.1.1.1"}}),
                       Server("127.66.1.2", {{"clientIp", "10.1.1.2"}})});
  ASSERT_TRUE(lab);
  Transport transport;
  const std::vector<std::vector<std::string>> orders = {{"127.66.1.1", "127.66.1.2"},
                                                        {"127.66.1.2", "127.66.1.1"}};
  for (const auto& order : orders) {
    const std::vector<uint32_t> slots = {Net(order[0]), Net(order[1])};
    std::vector<platform::Socket> sockets;
    for (uint32_t address : slots) sockets.push_back(OpenApiConnection(address));
    // Both greetings are already waiting, so the race sees them in the same pass and must break
    // the tie.
    ASSERT_TRUE(WaitReadable(sockets[0]) && WaitReadable(sockets[1])) << order[0];

    std::optional<ApiConnection> winner = transport.RaceForGreeting(slots, sockets);
    ASSERT_TRUE(winner) << order[0];
    // The winner is always slot 0, whichever address sits there, so slot order decides the tie and
    // not the address.
    EXPECT_EQ(winner->server_net, slots[0]) << order[0];
    EXPECT_TRUE(winner->socket.valid());
    EXPECT_FALSE(sockets[1].valid()) << "the loser is closed";
  }
  // The machine address comes from the first accepted greeting and stays.
  EXPECT_EQ(transport.machine_address(), Net("10.1.1.1"));
}

TEST(GreetingRace, BadChecksumAndRefusalLeaveTheRaceToALaterGoodGreeting) {
  auto lab = StartLab(
      {Server("127.66.2.1", {{"badChecksum", true}, {"clientIp", "10.2.2.1"}}),
       Server("127.66.2.2", {{"status", 403}, {"reason", "维护中"}, {"clientIp", "10.2.2.2"}}),
       Server("127.66.2.3", {{"greetingDelayMs", 400}, {"clientIp", "10.2.2.3"}})});
  ASSERT_TRUE(lab);
  Transport transport;
  const std::vector<uint32_t> slots = {Net("127.66.2.1"), Net("127.66.2.2"), Net("127.66.2.3")};
  ::testing::internal::CaptureStdout();
  // Connect opens the sockets itself, unlike RaceForGreeting, which was handed sockets that were
  // already open.
  std::optional<ApiConnection> winner = transport.Connect(slots);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->server_net, Net("127.66.2.3"));
  // Only the refusal is logged, with its reason text. The bad checksum drops its server without a
  // line.
  EXPECT_EQ(lines, "[DEBUG][连接API服务器失败:127.66.2.2]维护中\n");
  EXPECT_EQ(transport.machine_address(), Net("10.2.2.3"));
}

TEST(GreetingRace, SplitGreetingClosesThatServer) {
  auto lab = StartLab({Server("127.66.3.1", {{"splitGreeting", true}}),
                       Server("127.66.3.2", {{"greetingDelayMs", 500}})});
  ASSERT_TRUE(lab);
  Transport transport;
  // Whole, the split greeting would be in at 150 ms, long before the other.
  std::optional<ApiConnection> winner =
      transport.Connect(std::vector<uint32_t>{Net("127.66.3.1"), Net("127.66.3.2")});
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->server_net, Net("127.66.3.2"));

  // Alone, it leaves no server to wait for: the race ends without running out its time.
  ::testing::internal::CaptureStdout();
  // With its only server closed, Connect returns nothing at once and prints no timeout line.
  EXPECT_FALSE(transport.Connect(std::vector<uint32_t>{Net("127.66.3.1")}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Exchange, LastGoodServerComesFirstAndIsForgottenWhenSilent) {
  Transport transport;
  const std::string a = "127.66.4.1";
  const std::string b = "127.66.4.2";
  const std::string c = "127.66.4.3";
  {
    auto lab = StartLab({Server(a)});
    ASSERT_TRUE(lab);
    std::vector<uint8_t> request = BuildMessage(kPresenceReport, R"({"appId":1})");
    // An empty response buffer means the request is sent without waiting for an answer. A server
    // that greeted becomes the last good server.
    EXPECT_EQ(transport.Exchange(request, {}, std::vector<uint32_t>{Net(a)}), kSentNoResponse);
    EXPECT_EQ(transport.last_good_server(), Net(a));
  }

  // Now a is silent. Waiting for its greeting uses up the budget: the request still goes to
  // b, but its answer is not awaited.
  auto lab =
      StartLab({Server(a, {{"silent", true}}), Server(b, {{"answerDelayMs", 300}}), Server(c)});
  ASSERT_TRUE(lab);
  std::vector<uint8_t> request = BuildMessage(kServerTime, R"({"default":""})");
  std::vector<uint8_t> response(512);
  ::testing::internal::CaptureStdout();
  // Only b is in the list, but the remembered a is tried first, and its missing greeting prints
  // the timeout line. The request still reaches b, but no answer is awaited.
  EXPECT_EQ(transport.Exchange(request, response, std::vector<uint32_t>{Net(b)}), kSentNoResponse);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DEBUG][连接API服务器超时]\n");
  EXPECT_EQ(transport.last_good_server(), Net(b));
  ASSERT_TRUE(WaitForCount(*lab, 1));
  EXPECT_EQ(RecordsOf(*lab, b, kServerTime).size(), 1u);

  // b, now the last good server, is asked before the list's c.
  request = BuildMessage(kServerTime, R"({"default":""})");
  // The result is the answer's length, so a value above 16 shows a full answer came back from b.
  EXPECT_GT(transport.Exchange(request, response, std::vector<uint32_t>{Net(c)}), 16);
  EXPECT_EQ(RecordsOf(*lab, b, kServerTime).size(), 2u);
  EXPECT_TRUE(RecordsOf(*lab, c, kServerTime).empty());
}

TEST(Exchange, RequestsOfAtMost1440BytesAreSentAndZeroCapacityDoesNotWait) {
  const std::string server = "127.66.5.1";
  auto lab = StartLab({Server(server)});
  ASSERT_TRUE(lab);
  Transport transport;
  const std::vector<uint32_t> list = {Net(server)};

  // A 1441-byte message is refused before anything is sent, and 1440 bytes is the longest
  // accepted.
  std::vector<uint8_t> too_long = BuildMessage(kLogRecord, std::string(1441 - kHeaderSize, 'x'));
  EXPECT_EQ(transport.Exchange(too_long, {}, list), kNothingSent);
  std::vector<uint8_t> longest = BuildMessage(kLogRecord, std::string(1440 - kHeaderSize, 'x'));
  EXPECT_EQ(transport.Exchange(longest, {}, list), kSentNoResponse);
  // The lab answers the server time; with no room for the answer the exchange does not wait.
  std::vector<uint8_t> asked = BuildMessage(kServerTime, R"({"default":""})");
  // The lab does answer the server-time command, but with no room for the answer the call returns
  // as soon as the request is sent.
  EXPECT_EQ(transport.Exchange(asked, {}, list), kSentNoResponse);

  ASSERT_TRUE(WaitForCount(*lab, 2));
  const std::vector<lab::Record> records = lab->Records();
  // Exactly two records arrive: the over-long message never reached the lab.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].command, static_cast<uint32_t>(kLogRecord));
  EXPECT_EQ(records[0].body.size(), 1440 - kHeaderSize);
  EXPECT_EQ(records[1].command, static_cast<uint32_t>(kServerTime));
}

TEST(Exchange, ResponseMustArriveWholeAndAlone) {
  const std::string time_body = R"({"status":200,"time":"2025-01-01 10:04:58"})";
  const size_t time_length = kHeaderSize + time_body.size();
  const struct {
    const char* label;
    json options;
    uint32_t command;
    size_t capacity;
    int expected;
  } cases[] = {
      {"in one piece", json::object(), kServerTime, 512, static_cast<int>(time_length)},
      {"exactly the capacity", json::object(), kServerTime, time_length,
       static_cast<int>(time_length)},
      {"in two pieces, the first of 2 bytes",
       {{"splitAnswer", true}},
       kServerTime,
       512,
       static_cast<int>(time_length)},
      {"with extra bytes behind it", {{"extraBytes", 5}}, kServerTime, 512, kSentNoResponse},
      {"longer than the capacity", json::object(), kServerTime, time_length - 1, kSentNoResponse},
      {"a header alone", json::object(), kUpdateQuery, 512, kSentNoResponse},
      {"no answer", {{"noAnswer", true}}, kServerTime, 512, kSentNoResponse},
  };
  std::vector<json> servers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    servers.push_back(Server("127.66.6." + std::to_string(i + 1), cases[i].options));
  }
  // Each case gets its own server at 127.66.6.(i+1), with that case's options.
  auto lab = StartLab(servers, {{"60001", {{"raw", ""}}}});
  ASSERT_TRUE(lab);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A fresh Transport per case keeps a last good server from one case steering the next.
    Transport transport;
    std::vector<uint8_t> request = BuildMessage(c.command, R"({"default":""})");
    std::vector<uint8_t> response(c.capacity);
    const int length = transport.Exchange(
        request, response, std::vector<uint32_t>{Net("127.66.6." + std::to_string(i + 1))});
    EXPECT_EQ(length, c.expected) << c.label;
    if (length > 0) {
      // The body after the header must match byte for byte, and the answer's header must carry the
      // command of the request.
      EXPECT_EQ(std::string(response.begin() + kHeaderSize, response.begin() + length), time_body)
          << c.label;
      EXPECT_EQ(ReadHeader(response)->command, c.command) << c.label;
    }
  }
}

TEST(Exchange, NothingIsSentWithoutAServer) {
  Transport transport;
  std::vector<uint8_t> request = BuildMessage(kServerTime, R"({"default":""})");
  // 127.66.7.1 has no server: its connection is refused at once.
  EXPECT_EQ(transport.Exchange(request, {}, std::vector<uint32_t>{0, Net("127.66.7.1"), 0}),
            kNothingSent);
  // An all-zero list has no server at all, so nothing is sent.
  EXPECT_EQ(transport.Exchange(request, {}, ServerList{}), kNothingSent);
}

}  // namespace
}  // namespace orvanel::api
