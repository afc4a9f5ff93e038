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
  json server = {{"address", "127.77.0.1"}};
  server[name] = std::move(value);
  return {{"api", {{"servers", {server}}}}};
}

TEST(LabFile, NamesTheMemberAndTheProblem) {
  const std::string long_raw(kMaxApiMessage - 15, 'x');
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
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseLabFile(c.file, &error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

TEST(LabFile, ReadsEveryOptionAndFillsTheDefaults) {
  json file = json::parse(R"({
    "time": "2024-3-5 7:8:9",
    "api": {
      "answers": {"10005": {"status": 200}, "30001": {"raw": "x y"}},
      "servers": [
        {"address": "127.77.0.1"},
        {"address": "127.77.0.2", "status": 500, "reason": "busy", "clientIp": "10.1.2.3",
         "trafficKey": 18446744073709551615, "greetingDelayMs": 100, "badChecksum": true,
         "silent": true, "splitGreeting": true, "answerDelayMs": 200, "noAnswer": true,
         "splitAnswer": true, "extraBytes": 3}
      ]
    }
  })");
  std::string error;
  std::optional<LabFile> lab = ParseLabFile(file, &error);
  ASSERT_TRUE(lab) << error;
  EXPECT_EQ(lab->time, "2024-3-5 7:8:9");
  EXPECT_EQ(lab->api.answers.at(10005), R"({"status":200})");
  EXPECT_EQ(lab->api.answers.at(30001), "x y");
  EXPECT_EQ(lab->api.answers.size(), 2u);
  ASSERT_EQ(lab->api.servers.size(), 2u);

  const ApiServerSettings& plain = lab->api.servers[0];
  EXPECT_EQ(plain.address, "127.77.0.1");
  EXPECT_EQ(plain.address_net, testing::Address("127.77.0.1"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.reason, "");
  EXPECT_FALSE(plain.client_ip_net);
  EXPECT_FALSE(plain.traffic_key);
  EXPECT_FALSE(plain.bad_checksum || plain.silent || plain.split_greeting || plain.no_answer ||
               plain.split_answer);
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
              every.split_answer);
}

TEST(LabFile, AnEmptyFileStartsNothing) {
  std::string error;
  std::optional<LabFile> lab = ParseLabFile(json::object(), &error);
  ASSERT_TRUE(lab) << error;
  EXPECT_TRUE(lab->api.servers.empty());
}

}  // namespace
}  // namespace orvanel::lab
