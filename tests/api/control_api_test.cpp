// The control-API client as the launch and the services use it, against the lab: the sender
// thread, the configuration and time fetches with their loops, the update query.

#include "api/control_api.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/app_config.h"
#include "api/message.h"
#include "api/reports.h"
#include "config/machine_identity.h"
#include "lab/lab.h"
#include "nodes/allocation.h"
#include "support/fake_clock.h"

namespace orvanel::api {
namespace {

using nlohmann::json;

constexpr int kRecordWaitMs = 5000;

uint32_t Net(const std::string& dotted) { return config::ParseDottedQuad(dotted).value(); }

ClientIdentity Identity() {
  ClientIdentity identity;
  identity.app_id = 9223372036854775815ull;
  identity.client_id = 42;
  identity.machine_sign = 0x0807060504030201ull;
  identity.mac = {0x00, 0x50, 0x56, 0xc0, 0x00, 0x01, 0, 0};
  identity.client_md5 = "0123456789abcdef0123456789abcdef";
  return identity;
}

ServerList ListOf(const std::string& address) {
  ServerList list{};
  list[0] = Net(address);
  return list;
}

std::unique_ptr<lab::Lab> StartLab(const std::string& address,
                                   const json& answers = json::object()) {
  const json file = {
      {"time", "2025-01-01 10:04:58"},
      {"api", {{"answers", answers}, {"servers", json::array({json{{"address", address}}})}}}};
  std::string error;
  std::unique_ptr<lab::Lab> lab = lab::Lab::Start(file, "", &error);
  EXPECT_NE(lab, nullptr) << error;
  return lab;
}

// A clock that moves on by `step` milliseconds every time it is read.
class TickingClock final : public platform::Clock {
 public:
  explicit TickingClock(uint64_t step) : step_(step) {}
  uint64_t NowMs() override { return now_.fetch_add(step_) + step_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  const uint64_t step_;
  std::atomic<uint64_t> now_{1000};
};

TEST(Sender, DeliversQueuedMessagesOnceEach) {
  const std::string server = "127.66.20.1";
  auto lab = StartLab(server);
  ASSERT_TRUE(lab);
  ControlApi api;
  api.Configure(Identity(), ListOf(server));
  EXPECT_FALSE(api.Enqueue(BuildMessage(kLogRecord, R"({"Log":"early"})")));  // no sender yet

  ASSERT_TRUE(api.StartSender());
  ASSERT_TRUE(api.StartSender());  // ends at once: one sender per process
  ::testing::internal::CaptureStdout();
  SendPresenceReport(api);
  Log(api, "[SDK][%s]", "first");
  Log(api, "%s", std::string(511, 'y').c_str());  // written, but its record would be too long
  Log(api, "[SDK][%s]", "last");
  ::testing::internal::GetCapturedStdout();

  // Each message travels on its own connection, so the lab may record two of them in either
  // order when its threads are slow; the sender's order shows in the send times instead.
  ASSERT_TRUE(lab->WaitForRecords([](const std::vector<lab::Record>& records) { return records.size() >= 3; },
                                  kRecordWaitMs));
  EXPECT_TRUE(api.Flush());
  api.StopSender();

  std::vector<lab::Record> records = lab->Records();
  ASSERT_EQ(records.size(), 3u);
  auto rank = [](const lab::Record& r) {
    if (r.command == kPresenceReport) return 0;
    return r.body.find("[SDK][first]") != std::string::npos ? 1 : 2;
  };
  std::sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  EXPECT_EQ(records[0].command, static_cast<uint32_t>(kPresenceReport));
  EXPECT_EQ(records[0].body,
            R"({"appId":9223372036854775815,"machineSign":"01-02-03-04-05-06-07-08",)"
            R"("macAddress":"00-50-56-c0-00-01","machineIp":"0.0.0.0"})");
  EXPECT_EQ(records[1].command, static_cast<uint32_t>(kLogRecord));
  EXPECT_NE(records[1].body.find(R"("Log":"[SDK][first]")"), std::string::npos);
  EXPECT_NE(records[2].body.find(R"("Log":"[SDK][last]")"), std::string::npos);
}

TEST(Requests, FetchConfigurationTimeAndUpdateFromTheLab) {
  const std::string server = "127.66.21.1";
  const json answers = {
      {"10005",
       {{"status", 200},
        {"appInfo",
         {{"appConfig", {{"MaximumConnectionsPerDevice", 64}}},
          {"sourceServers",
           {{{"virtualIp", "127.10.0.1"}, {"sourcePort", "7000-7002"}, {"serverType", 1}}}}}},
        {"appClientConfig", {{"releaseType", 1}, {"keywords", {"/Game/"}}}}}},
      {"60001",
       {{"status", 200}, {"isNeedUpdate", 1}, {"updateListUrl", "http://127.66.21.9/client"}}},
  };
  auto lab = StartLab(server, answers);
  ASSERT_TRUE(lab);
  ControlApi api;
  api.Configure(Identity(), ListOf(server));

  AppConfigRecord record;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(FetchAppConfig(api, record));
  const uint64_t server_time = FetchServerTime(api);
  FixedText<600> url;
  FixedText<600> spare;
  const bool update = QueryUpdate(api, url, spare);
  const std::string lines = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(record.max_connections_per_device, 64);
  EXPECT_EQ(record.source_servers[0].virtual_address.view(), "127.10.0.1");
  EXPECT_EQ(record.source_servers[0].source_port_text(), "7000-7002");
  EXPECT_EQ(record.keywords[0].view(), "Game\\");
  EXPECT_EQ(server_time, 133801994980000000ull);  // 2025-01-01 10:04:58
  EXPECT_TRUE(update);
  EXPECT_EQ(url.view(), "http://127.66.21.9/client");
  EXPECT_EQ(api.machine_address(), Net("127.0.0.1"));  // the lab greets with the peer's address

  EXPECT_EQ(lines.rfind("[DEBUG][开始读取应用配置信息]\n[DEBUG][读取应用配置信息成功][", 0), 0u)
      << lines;
  EXPECT_NE(lines.find("[DEBUG][每设备最大连接数:64]\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[DEBUG][开始验证程序是否需要更新]\n[DEBUG][验证程序是否需要更新成功]["),
            std::string::npos)
      << lines;

  const std::vector<lab::Record> records = lab->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].command, static_cast<uint32_t>(kAppConfig));
  EXPECT_EQ(records[0].body, R"({"appId":9223372036854775815,"clientId":42})");
  EXPECT_EQ(records[1].command, static_cast<uint32_t>(kServerTime));
  EXPECT_EQ(records[1].body, R"({"default":""})");
  EXPECT_EQ(records[2].command, static_cast<uint32_t>(kUpdateQuery));
  EXPECT_EQ(
      records[2].body,
      R"({"appId":9223372036854775815,"clientId":42,"clientMD5":"0123456789abcdef0123456789abcdef"})");
}

TEST(Requests, LoopsGiveUpAfter30SecondsOnTheirClock) {
  // Nothing listens on this address: each attempt fails at once.
  const ServerList nowhere = ListOf("127.66.22.1");

  testing::FakeClock config_clock;
  ControlApi config_api(config_clock);
  config_api.Configure(Identity(), nowhere);
  AppConfigRecord record;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(FetchAppConfig(config_api, record));
  const std::string lines = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(config_clock.sleeps(), std::vector<uint32_t>(31, 1000));  // 31 s is the first beyond 30
  std::string expected;
  for (int i = 0; i < 31; ++i) expected += "[DEBUG][开始读取应用配置信息]\n";
  EXPECT_EQ(lines, expected);

  // The time loop and the update query retry without a pause.
  TickingClock time_clock(1000);
  ControlApi time_api(time_clock);
  time_api.Configure(Identity(), nowhere);
  EXPECT_EQ(FetchServerTime(time_api), 0u);

  TickingClock update_clock(1000);
  ControlApi update_api(update_clock);
  update_api.Configure(Identity(), nowhere);
  FixedText<600> url;
  FixedText<600> spare;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(QueryUpdate(update_api, url, spare));
  ::testing::internal::GetCapturedStdout();
}

TEST(Requests, RefusedConfigurationIsNotRetried) {
  const std::string server = "127.66.23.1";
  auto lab = StartLab(server, {{"10005", {{"status", 403}, {"message", "应用已停用"}}}});
  ASSERT_TRUE(lab);
  testing::FakeClock clock;
  ControlApi api(clock);
  api.Configure(Identity(), ListOf(server));
  AppConfigRecord record;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(FetchAppConfig(api, record));
  const std::string lines = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_NE(lines.find("[DEBUG][读取应用配置信息失败][应用已停用]\n"), std::string::npos) << lines;
}

// An answer that cannot be read is no answer: the configuration is asked for again until the
// 30 s are up, all from the server that keeps greeting well; a body that is no JSON ends its
// step at once. Nothing crashes, and the launch shows its message for the step that failed.
TEST(Requests, GarbledAnswersFailTheirStep) {
  struct Case {
    json server;    // options of the one server
    json answers;   // configured answers
    uint32_t command;
    size_t requests;  // how many reach the server
  } cases[] = {
      {{{"wrongKey", true}}, json::object(), kAppConfig, 31},
      {json::object(), {{"10005", {{"raw", R"({"status":200,"appInfo":)"}}}}, kAppConfig, 1},
      {json::object(), {{"10006", {{"raw", "\x01\x02 not json"}}}}, kServerTime, 1},
      {json::object(), {{"30001", {{"raw", R"({"status":200,"data":[)"}}}}, kNodeAllocation, 1},
  };
  int n = 1;
  for (const Case& c : cases) {
    const std::string address = "127.148.4." + std::to_string(n++);
    json server = c.server;
    server["address"] = address;
    std::string error;
    auto lab = lab::Lab::Start({{"api", {{"answers", c.answers}, {"servers", {server}}}}}, "", &error);
    ASSERT_NE(lab, nullptr) << error;
    testing::FakeClock clock;
    ControlApi api(clock);
    api.Configure(Identity(), ListOf(address));

    ::testing::internal::CaptureStdout();
    if (c.command == kAppConfig) {
      AppConfigRecord record;
      EXPECT_FALSE(FetchAppConfig(api, record));
    } else if (c.command == kServerTime) {
      EXPECT_EQ(FetchServerTime(api), 0u);
    } else {
      nodes::RoomTable rooms{};
      EXPECT_FALSE(nodes::AllocateNodes(api, rooms));
    }
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(lab->Records().size(), c.requests) << address;
    if (c.requests > 1) {
      EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(31, 1000));
      EXPECT_EQ(api.last_good_server(), Net(address)) << "it greets well, so it is kept";
    }
    if (c.command == kNodeAllocation) {
      EXPECT_NE(lines.find("[SDK][分配可用节点][JSON数据结构无效]"), std::string::npos) << lines;
    }
  }
}

}  // namespace
}  // namespace orvanel::api
