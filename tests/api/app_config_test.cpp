// The application configuration and server time answers, the server text conversion and the
// file-time scale.

#include "api/app_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/file_time.h"
#include "api/server_text.h"

namespace orvanel::api {
namespace {

using nlohmann::json;

// One expected source-server slot; the default (empty address, empty port text, type 0) is what a
// slot holds when its server was rejected or never given.
struct Entry {
  std::string address;
  std::string ports;
  uint16_t type = 0;
};

// A null address leaves out "virtualIp" altogether, and the parser still fills the slot with an
// empty address (entry 2 of the mixed case).
json Server(const char* address, const std::string& ports, int type) {
  json server = {{"sourcePort", ports}, {"serverType", type}};
  if (address != nullptr) server["virtualIp"] = address;
  return server;
}

std::string Answer(const json& servers, const json& keywords, const json& client = json::object()) {
  json answer = {
      {"status", 200},
      {"appInfo",
       {{"appConfig", {{"MaximumConnectionsPerDevice", 12.9}}}, {"sourceServers", servers}}},
      {"appClientConfig", client}};
  // Keywords are added into the client object after it is built, so a client object passed in,
  // such as the one from WithTip, keeps its own keys beside them.
  answer["appClientConfig"]["keywords"] = keywords;
  return answer.dump();
}

// An answer with no servers and no keywords whose client configuration holds only IsPassShowTip,
// in whatever JSON type the case needs.
std::string WithTip(const json& tip) {
  return Answer(json::array(), json::array(), {{"IsPassShowTip", tip}});
}

TEST(AppConfig, AnswersFillTheRecord) {
  // 4096 digits fill the port field exactly and are kept; one more digit empties that entry's
  // ports and type but keeps its address, and the following server is still read.
  const std::string ports4096(4096, '7');
  // Surplus servers and keywords: the case reads entry 499 and keyword 29 to see that filling went
  // on that far.
  json surplus_servers = json::array();
  for (int i = 0; i < 501; ++i)
    surplus_servers.push_back(Server("127.0.0.9", std::to_string(i), 1));
  json surplus_keywords = json::array();
  for (int i = 0; i < 31; ++i) surplus_keywords.push_back("k" + std::to_string(i));
  // The slots expected: a non-loopback address and a non-object both leave an empty slot in place,
  // a 100-byte address does not fit, and types 2, 3 and 4 are kept when the address is good.
  const json mixed_servers = json::array(
      {Server("127.0.0.2", "7000,7100-7110", 1), Server("10.0.0.1", "80", 1),
       Server(nullptr, "81", 2), "not an object",
       Server(("127." + std::string(96, '1')).c_str(), "82", 3), Server("127.0.0.3", "83", 4)});
  // A leading "/" or "\" is dropped and "/" becomes "\" ("/Game/bin/" gives "Game\bin\"); the
  // number 5 and the 600-byte text give empty keywords.
  const json mixed_keywords =
      json::array({"/Game/bin/", "\\Data", 5, "a/b", std::string(600, 'k')});

  // Only the listed indices are checked. Of the tip cases, only the text "1" sets pass_show_tip;
  // "11", "0", the number 1 and a missing key leave it false.
  const struct {
    const char* label;
    std::string body;
    bool parsed;
    bool tip;
    std::vector<std::pair<size_t, Entry>> entries;  // index, expected entry
    std::vector<std::pair<size_t, std::string>> keywords;
  } cases[] = {
      {"servers and keywords",
       Answer(mixed_servers, mixed_keywords),
       true,
       false,
       {{0, {"127.0.0.2", "7000,7100-7110", 1}},
        {1, {}},  // not a loopback address: empty, and the next one keeps its place
        {2, {"", "81", 2}},
        {3, {}},
        {4, {}},  // an address of 100 bytes does not fit
        {5, {"127.0.0.3", "83", 4}},
        {6, {}}},
       {{0, "Game\\bin\\"}, {1, "Data"}, {2, ""}, {3, "a\\b"}, {4, ""}}},
      {"byte-order mark",
       "\xEF\xBB\xBF" + Answer(json::array({Server("127.0.0.2", "7000", 1)}), json::array({"x"})),
       true,
       false,
       {{0, {"127.0.0.2", "7000", 1}}},
       {{0, "x"}}},
      {"port text filling its field",
       Answer(json::array({Server("127.0.0.2", ports4096, 1)}), json::array()),
       true,
       false,
       {{0, {"127.0.0.2", ports4096, 1}}},
       {}},
      {"port text too long",
       Answer(json::array({Server("127.0.0.2", ports4096 + "7", 1), Server("127.0.0.3", "1", 1)}),
              json::array()),
       true,
       false,
       {{0, {"127.0.0.2", "", 0}}, {1, {"127.0.0.3", "1", 1}}},
       {}},
      {"surplus",
       Answer(surplus_servers, surplus_keywords),
       true,
       false,
       {{499, {"127.0.0.9", "499", 1}}},
       {{29, "k29"}}},
      {"tip 1", WithTip("1"), true, true, {}, {}},
      {"tip 11", WithTip("11"), true, false, {}, {}},
      {"tip 0", WithTip("0"), true, false, {}, {}},
      {"tip as a number", WithTip(1), true, false, {}, {}},
      {"no tip", Answer(json::array(), json::array()), true, false, {}, {}},
      {"not JSON", "{\"status\":200", false, false, {}, {}},
      {"no status", "{}", false, false, {}, {}},
  };
  // Parsing prints debug lines, so stdout is captured and thrown away to keep the test output
  // quiet.
  for (const auto& c : cases) {
    AppConfigRecord record;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ParseAppConfig(c.body, record), c.parsed) << c.label;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(record.pass_show_tip, c.tip) << c.label;
    for (const auto& [index, entry] : c.entries) {
      const SourceServer& got = record.source_servers[index];
      EXPECT_EQ(got.virtual_address.view(), entry.address) << c.label << " entry " << index;
      EXPECT_EQ(got.source_port_text(), entry.ports) << c.label << " entry " << index;
      EXPECT_EQ(got.server_type, entry.type) << c.label << " entry " << index;
    }
    for (const auto& [index, keyword] : c.keywords) {
      EXPECT_EQ(record.keywords[index].view(), keyword) << c.label << " keyword " << index;
    }
  }
}

// 12.9 gives 12 and -3.7 gives -3, 1e12 is clamped to 2147483647, the text "5" counts as 0, and a
// status of 200.7 is still accepted as success.
TEST(AppConfig, NumbersAreTruncatedTowardZero) {
  const std::string body = R"({"status":200.7,
      "appInfo":{"appConfig":{"MaximumConnectionsPerDevice":12.9,"NewConnectionsPerSecondPerDevice":"5"}},
      "nodeConfig":{"ClientConnectCountLimit":-3.7,"TerminalBandwidthDownlinkLimit":1e12,
                    "TerminalBandwidthUplinkLimit":4,"TerminalPacketForwardingRateDownlinkLimit":5,
                    "EndpointPacketForwardingRateUplinkLimit":6,"IdleTimeout":7},
      "appClientConfig":{"releaseType":2}})";
  AppConfigRecord record;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(ParseAppConfig(body, record));
  // Of all the fields, only the per-device connection limit is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DEBUG][每设备最大连接数:12]\n");
  EXPECT_EQ(record.max_connections_per_device, 12);
  EXPECT_EQ(record.new_connections_per_second_per_device, 0);
  EXPECT_EQ(record.client_connect_count_limit, -3);
  EXPECT_EQ(record.terminal_bandwidth_downlink_limit, 2147483647);
  EXPECT_EQ(record.terminal_bandwidth_uplink_limit, 4);
  EXPECT_EQ(record.terminal_packet_forwarding_rate_downlink_limit, 5);
  EXPECT_EQ(record.endpoint_packet_forwarding_rate_uplink_limit, 6);
  EXPECT_EQ(record.idle_timeout, 7);
  EXPECT_EQ(record.release_type, 2);
}

TEST(AppConfig, RefusalWritesTheServiceText) {
  AppConfigRecord record;
  ::testing::internal::CaptureStdout();
  // A refusal with a message returns false, prints the message in the failure line and keeps it in
  // server_message.
  EXPECT_FALSE(ParseAppConfig(R"({"status":403,"message":"应用已停用"})", record));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[DEBUG][读取应用配置信息失败][应用已停用]\n");
  EXPECT_EQ(record.server_message.view(), "应用已停用");
}

TEST(AppConfig, RequestBodyCarriesExactIds) {
  ClientIdentity identity;
  // The largest uint64 and 2^53+1 (which no double can hold) must reach the body digit for digit,
  // so the ids are not to pass through a floating-point number.
  identity.app_id = 18446744073709551615ull;
  identity.client_id = 9007199254740993ull;
  EXPECT_EQ(AppConfigRequestBody(identity),
            R"({"appId":18446744073709551615,"clientId":9007199254740993})");
}

// Fields without leading zeros are accepted. Anything less than six valid numbers, a non-text
// time, a status other than 200 or a non-JSON body gives 0.
TEST(ServerTime, TimeTextBecomesAFileTime) {
  const struct {
    const char* label;
    std::string body;
    uint64_t file_time;
  } cases[] = {
      {"short fields", R"({"status":200,"time":"2024-3-5 7:8:9"})", 133540960890000000ull},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"status":200,"time":"2025-01-01 10:04:58"})",
       133801994980000000ull},
      {"five numbers", R"({"status":200,"time":"2024-3-5 7:8"})", 0},
      {"no such month", R"({"status":200,"time":"2024-13-5 7:8:9"})", 0},
      {"empty", R"({"status":200,"time":""})", 0},
      {"a number", R"({"status":200,"time":20240305})", 0},
      {"refused", R"({"status":500,"time":"2024-3-5 7:8:9"})", 0},
      {"not JSON", "2024-3-5 7:8:9", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseServerTime(c.body), c.file_time) << c.label;

  // Reading the file time back gives the same fields with 0 ms, so the conversion holds both ways.
  const platform::CalendarTime t = FromFileTime(133540960890000000ull);
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
            (std::vector<int>{2024, 3, 5, 7, 8, 9, 0}));
}

TEST(FileTime, ConvertsCalendarFieldsBothWays) {
  // File time counts 100 ns ticks from 1601-01-01: 1970-01-01 is 11644473600 s later, that is
  // 116444736000000000 ticks.
  EXPECT_EQ(ToFileTime({1601, 1, 1, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(ToFileTime({1970, 1, 1, 0, 0, 0, 0}), 116444736000000000ull);
  // Covers the first tick after the epoch, a non-leap century (1700), a leap day, the day after
  // February in 2100 and the last millisecond of year 30827.
  const platform::CalendarTime times[] = {
      {1601, 1, 1, 0, 0, 1, 0},   {1700, 2, 28, 23, 59, 59, 999},
      {2000, 2, 29, 12, 0, 0, 1}, {2024, 12, 31, 23, 59, 59, 0},
      {2100, 3, 1, 0, 0, 0, 0},   {30827, 12, 31, 23, 59, 59, 999},
  };
  for (const platform::CalendarTime& t : times) {
    const uint64_t file_time = ToFileTime(t);
    const platform::CalendarTime back = FromFileTime(file_time);
    EXPECT_EQ((std::vector<int>{back.year, back.month, back.day, back.hour, back.minute,
                                back.second, back.millisecond}),
              (std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}))
        << file_time;
  }
  // An invalid date (2023-02-29, a year before 1601, hour 24) also gives 0, the same value as the
  // epoch itself.
  EXPECT_EQ(ToFileTime({2023, 2, 29, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(ToFileTime({1600, 12, 31, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(ToFileTime({2024, 1, 1, 24, 0, 0, 0}), 0u);
}

TEST(ServerText, KeepsTextsThatFitWithTheirTerminator) {
  const std::string han33 = [] {
    std::string text;
    for (int i = 0; i < 33; ++i) text += "拒";
    return text;
  }();
  const std::string emoji24 = [] {
    std::string text;
    for (int i = 0; i < 24; ++i) text += "\xF0\x9F\x98\x80";
    return text;
  }();
  // In these cases the bytes plus terminator must fit 100: 33 three-byte characters (99 bytes)
  // pass but 34 (102 bytes) fail, and 24 four-byte characters (96 bytes) pass but 25 (100 bytes)
  // fail.
  const struct {
    const char* label;
    std::string text;
    bool converted;
  } cases[] = {
      {"99 bytes", std::string(99, 'a'), true},
      {"100 bytes", std::string(100, 'a'), false},
      {"101 units", std::string(101, 'a'), false},
      {"33 characters of 3 bytes", han33, true},
      {"34 characters of 3 bytes", han33 + "拒", false},
      {"24 characters outside the basic plane", emoji24, true},
      {"25 characters outside the basic plane", emoji24 + "\xF0\x9F\x98\x80", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    FixedText<100> out;
    // A failed conversion must leave the earlier text in place, and an empty text counts as a
    // failure.
    out.Assign("before");
    EXPECT_EQ(ConvertServerText(c.text, out), c.converted) << c.label;
    EXPECT_EQ(out.view(), c.converted ? c.text : "before") << c.label;
  }
  // 'a' gives 1 unit, the four-byte character 2, 拒 1 and the lone 0xFF byte 1, so 5 in all.
  EXPECT_EQ(Utf16Units("a\xF0\x9F\x98\x80拒\xFF"), 5u);
}

}  // namespace
}  // namespace orvanel::api
