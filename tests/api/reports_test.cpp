// The bodies of the send-only reports and of the update query, byte for byte.

#include "api/reports.h"

#include <gtest/gtest.h>

#include <string>

#include "api/control_api.h"

namespace orvanel::api {
namespace {

// The address is held in network byte order, so the low byte 0x0a is printed first.
constexpr uint32_t kMachineAddress = 0x0302010a;  // 10.1.2.3
constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";

ClientIdentity Identity() {
  ClientIdentity identity;
  identity.app_id = 9223372036854775815ull;  // 2^63 + 7: no double holds it
  identity.client_id = 9007199254740993ull;  // 2^53 + 1
  // The sign is printed byte by byte starting from the lowest byte, which gives 01-02-...-08 in
  // the body.
  identity.machine_sign = 0x0807060504030201ull;
  // Eight bytes are stored, but only the first six appear as macAddress in the bodies.
  identity.mac = {0x00, 0x50, 0x56, 0xc0, 0x00, 0x01, 0, 0};
  identity.client_md5 = kMd5;
  return identity;
}

// This is the shared opening of every machine-bound body. appId is a bare number, while the sign
// and the MAC are hyphenated hex text.
const std::string kMachineMembers =
    R"({"appId":9223372036854775815,"machineSign":"01-02-03-04-05-06-07-08",)"
    R"("macAddress":"00-50-56-c0-00-01",)";

TEST(Reports, ClientReportCoversTheMinuteBeforeTheLastOneAcrossAYear) {
  ClientCounters counters;
  counters.connect_count = 3;
  counters.upstream_packet_rate = 40;
  counters.downstream_packet_rate = 50;
  // The total is above 2^32 and min_traffic is negative: both are printed exactly, as quoted text.
  counters.total_traffic = 6000000000;
  counters.min_traffic = -1;
  counters.latency_ms = 25;
  counters.time_online_ms = 90000;
  const platform::CalendarTime new_year{2025, 1, 1, 0, 0, 30, 500};
  // At 00:00:30.500 on New Year's Day, the reported minute is 23:59 of the previous year. The
  // start stamp is that minute at :00 and the end stamp is the same minute at :59. maxLatency
  // repeats latency_ms.
  EXPECT_EQ(ClientReportBody(Identity(), kMachineAddress, counters, new_year),
            kMachineMembers +
                R"("machineIp":"10.1.2.3","connectCount":"3","upstreamPacketRate":"40",)"
                R"("downstreamPacketRate":"50","totalTraffic":"6000000000","minTraffic":"-1",)"
                R"("averageLatency":"25","maxLatency":"25","timeOnline":"90000",)"
                R"("startTimeStamp":"2024-12-31 23:59:00","endTimeStamp":"2024-12-31 23:59:59"})");
}

TEST(Reports, ReportedMinuteIsTheOneSixtySecondsAgo) {
  const struct {
    platform::CalendarTime now;
    // The expected minute is the time 60 s earlier with its seconds dropped. For example, 10:05:17
    // gives 10:04. Other cases cross a year, cross into 29 February of a leap year, and land
    // exactly on a minute boundary (00:01:00 gives 00:00).
    platform::CalendarTime minute;
  } cases[] = {
      {{2025, 1, 10, 10, 5, 17, 0}, {2025, 1, 10, 10, 4, 0, 0}},
      {{2025, 1, 1, 0, 0, 30, 999}, {2024, 12, 31, 23, 59, 0, 0}},
      {{2024, 3, 1, 0, 0, 59, 0}, {2024, 2, 29, 23, 59, 0, 0}},
      {{2023, 3, 1, 0, 1, 0, 0}, {2023, 3, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const platform::CalendarTime got = ReportedMinute(c.now);
    const std::string label = std::to_string(c.now.year) + "-" + std::to_string(c.now.month) + "-" +
                              std::to_string(c.now.day) + " " + std::to_string(c.now.hour) + ":" +
                              std::to_string(c.now.minute) + ":" + std::to_string(c.now.second);
    EXPECT_EQ(got.year, c.minute.year) << label;
    EXPECT_EQ(got.month, c.minute.month) << label;
    EXPECT_EQ(got.day, c.minute.day) << label;
    EXPECT_EQ(got.hour, c.minute.hour) << label;
    EXPECT_EQ(got.minute, c.minute.minute) << label;
    // Seconds are always zeroed, whatever second the input had.
    EXPECT_EQ(got.second, 0) << label;
  }
}

TEST(Reports, PresenceLogAndUpdateCompleteBodies) {
  // A machine address of 0 prints as 0.0.0.0. The presence body carries only the machine members
  // and the IP.
  EXPECT_EQ(PresenceReportBody(Identity(), 0), kMachineMembers + R"("machineIp":"0.0.0.0"})");
  EXPECT_EQ(
      LogRecordBody(Identity(), kMachineAddress, "[SDK][端口冲突]", {2025, 1, 1, 10, 4, 58, 0}),
      kMachineMembers +
          R"("machineIp":"10.1.2.3","clientMD5":"0123456789abcdef0123456789abcdef",)"
          R"("clientType":1,"logType":3,"createDt":"2025-01-01 10:04:58","Log":"[SDK][端口冲突]"})");
  // The update-complete body leaves out the machine members and carries clientId. 2^53+1 would be
  // rounded by a double, so the test proves the number is printed from the integer.
  EXPECT_EQ(UpdateCompleteBody(Identity(), "fedcba9876543210fedcba9876543210"),
            R"({"appId":9223372036854775815,"clientId":9007199254740993,)"
            R"("clientMD5":"fedcba9876543210fedcba9876543210"})");
}

// A body must stay shorter than its limit: 511 bytes for a log record, 255 for an
// update-complete report.
TEST(Reports, BodiesReachingTheirLimitAreDropped) {
  const platform::CalendarTime now{2025, 1, 1, 10, 4, 58, 0};
  // The room is measured from a body with empty text. A body of exactly 511 bytes is still
  // returned, and one more byte makes the function return nullopt.
  const size_t log_room = 511 - LogRecordBody(Identity(), 0, "", now)->size();
  EXPECT_EQ(LogRecordBody(Identity(), 0, std::string(log_room, 'x'), now)->size(), 511u);
  EXPECT_EQ(LogRecordBody(Identity(), 0, std::string(log_room + 1, 'x'), now), std::nullopt);

  // The same measurement applies to the update-complete report: exactly 255 bytes is returned, and
  // 256 gives nullopt.
  const size_t md5_room = 255 - UpdateCompleteBody(Identity(), "")->size();
  EXPECT_EQ(UpdateCompleteBody(Identity(), std::string(md5_room, 'f'))->size(), 255u);
  EXPECT_EQ(UpdateCompleteBody(Identity(), std::string(md5_room + 1, 'f')), std::nullopt);
}

TEST(Reports, LogWriterPrintsTextsOfAtMost511Characters) {
  ControlApi api;
  api.Configure(Identity(), ServerList{});
  const std::string longest(511, 'y');
  ::testing::internal::CaptureStdout();
  Log(api, "%s", longest.c_str());
  // The formatted text is 512 characters long, so nothing is printed for it.
  Log(api, "%s%s", longest.c_str(), "z");
  Log(api, "[SDK][%s:%d]", "port", 7000);
  // Log appends no newline, so the two printed texts run together in the captured output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), longest + "[SDK][port:7000]");
}

TEST(UpdateQuery, BodyIsFormattedDirectly) {
  ClientIdentity identity = Identity();
  identity.app_id = 7;
  identity.client_id = 9;
  // The update query carries appId, clientId and clientMD5 only. Small ids print without padding.
  EXPECT_EQ(UpdateQueryBody(identity),
            R"({"appId":7,"clientId":9,"clientMD5":"0123456789abcdef0123456789abcdef"})");
}

TEST(UpdateQuery, AnswerSaysWhetherAndWhereFrom) {
  const std::string url600(600, 'u');
  const std::string url599(599, 's');
  const struct {
    const char* label;
    std::string body;
    bool update;
    std::string url;
    std::string spare;
  } cases[] = {
      {"both addresses",
       R"({"status":200,"isNeedUpdate":1,"updateListUrl":"http://a/x","spareUpdateListUrl":"http://b/y"})",
       true, "http://a/x", "http://b/y"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"status":200,"isNeedUpdate":2,"updateListUrl":"http://a/x"})",
       true, "http://a/x", "old-spare"},
      {"600-byte address",
       R"({"status":200,"isNeedUpdate":1,"updateListUrl":")" + url600 +
           R"(","spareUpdateListUrl":")" + url599 + R"("})",
       true, "old", url599},
      {"no usable address",
       R"({"status":200,"isNeedUpdate":1,"updateListUrl":"","spareUpdateListUrl":7})", true, "old",
       "old-spare"},
      {"no update", R"({"status":200,"isNeedUpdate":0,"updateListUrl":"http://a/x"})", false, "old",
       "old-spare"},
      {"under one", R"({"status":200,"isNeedUpdate":0.5})", false, "old", "old-spare"},
      {"a text flag", R"({"status":200,"isNeedUpdate":"1"})", false, "old", "old-spare"},
      {"no flag", R"({"status":200})", false, "old", "old-spare"},
      {"refused", R"({"status":500,"isNeedUpdate":1,"updateListUrl":"http://a/x"})", false, "old",
       "old-spare"},
      {"no status", R"({"isNeedUpdate":1})", false, "old", "old-spare"},
      {"not JSON", "{", false, "old", "old-spare"},
      {"nothing came", "", false, "old", "old-spare"},
  };
  // ReadUpdateAnswer returns true only for status 200 with a numeric isNeedUpdate of at least 1.
  // So 2 counts, but 0.5, the text "1" or a missing flag do not. A leading byte-order mark is
  // skipped. Each address replaces its old value only when it is a non-empty string that fits, so
  // the result can be true while the old addresses stay.
  for (const auto& c : cases) {
    // Capacity 600 takes the 599-byte address but not the 600-byte one, which leaves "old"
    // unchanged.
    FixedText<600> url;
    FixedText<600> spare;
    url.Assign("old");
    spare.Assign("old-spare");
    EXPECT_EQ(ReadUpdateAnswer(c.body, url, spare), c.update) << c.label;
    EXPECT_EQ(url.view(), c.url) << c.label;
    EXPECT_EQ(spare.view(), c.spare) << c.label;
  }
}

}  // namespace
}  // namespace orvanel::api
