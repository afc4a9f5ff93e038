/*
 * Builds report bodies as ordered_json, so members go out in insertion order. Each body is
 * serialised under a length limit, framed by BuildMessage and handed to ControlApi::Enqueue; a
 * body that fails any step is dropped without a word. The update query is different: its body is
 * formatted by snprintf and sent through ControlApi::Request, retried until an answer comes or the
 * loop bound passes, and its answer is then parsed.
 */
#include "api/reports.h"

#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/file_time.h"
#include "api/json_fields.h"
#include "api/message.h"
#include "base/debug_line.h"
#include "config/machine_identity.h"
#include "platform/text.h"

namespace orvanel::api {
namespace {

using Body = nlohmann::ordered_json;

constexpr size_t kBodyMin = 10;
constexpr int kClientTypeValue = 1;
constexpr int kLogTypeValue = 3;
// Sixty seconds in file-time units, subtracted to step back one minute.
constexpr uint64_t kReportLagUnits = 60 * kFileTimeUnitsPerSecond;
constexpr int32_t kStatusOk = 200;
constexpr size_t kUpdateCapacity = 2048;
constexpr size_t kUpdateBodyLimit = 4096;

std::string Printf(const char* format, ...) ORVANEL_PRINTF_FORMAT(1, 2);
std::string Printf(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Text longer than 127 characters is truncated. A formatting error gives an empty string.
  return n < 0 ? std::string() : std::string(text);
}

std::string TimeStamp(const platform::CalendarTime& t, int seconds) {
  // The seconds come from the caller, so one minute yields both a :00 start and a :59 end.
  return Printf("%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, seconds);
}

// "appId", "machineSign", "macAddress", "machineIp": how every report but the last begins.
Body MachineBody(const ClientIdentity& identity, uint32_t machine_address_net) {
  Body body;
  body["appId"] = identity.app_id;
  body["machineSign"] = config::MachineSignText(identity.machine_sign);
  body["macAddress"] = config::MacAddressText(identity.mac);
  body["machineIp"] = config::MachineIpText(machine_address_net);
  return body;
}

std::optional<std::string> Serialise(const Body& body, size_t limit) {
  std::string text;
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
  // Both bounds apply to the serialised text. With a limit of 512, a text of 512 bytes is refused,
  // and so is any text under 10 bytes.
  if (text.size() < kBodyMin || text.size() >= limit) return std::nullopt;
  return text;
}

void Send(ControlApi& api, uint32_t command, const std::optional<std::string>& body) {
  // A body that could not be built produces no message at all.
  if (!body) return;
  std::vector<uint8_t> message = BuildMessage(command, *body);
  api.Enqueue(message);
}

}  // namespace

platform::CalendarTime ReportedMinute(const platform::CalendarTime& now) {
  const uint64_t file_time = ToFileTime(now);
  // When the file time is not past 60 s, `now` itself is used. Example: now 10:05:37 steps back to
  // 10:04:37, then becomes 10:04:00 below, so the report covers 10:04:00 to 10:04:59.
  platform::CalendarTime minute =
      file_time > kReportLagUnits ? FromFileTime(file_time - kReportLagUnits) : now;
  minute.second = 0;
  minute.millisecond = 0;
  return minute;
}

std::optional<std::string> ClientReportBody(const ClientIdentity& identity,
                                            uint32_t machine_address_net,
                                            const ClientCounters& counters,
                                            const platform::CalendarTime& now) {
  const platform::CalendarTime minute = ReportedMinute(now);
  Body body = MachineBody(identity, machine_address_net);
  body["connectCount"] = Printf("%d", counters.connect_count);
  body["upstreamPacketRate"] = Printf("%d", counters.upstream_packet_rate);
  body["downstreamPacketRate"] = Printf("%d", counters.downstream_packet_rate);
  body["totalTraffic"] = Printf("%lld", static_cast<long long>(counters.total_traffic));
  body["minTraffic"] = Printf("%lld", static_cast<long long>(counters.min_traffic));
  body["averageLatency"] = Printf("%d", counters.latency_ms);
  body["maxLatency"] = Printf("%d", counters.latency_ms);
  body["timeOnline"] = Printf("%lld", static_cast<long long>(counters.time_online_ms));
  body["startTimeStamp"] = TimeStamp(minute, 0);
  body["endTimeStamp"] = TimeStamp(minute, 59);
  return Serialise(body, kClientReportLimit);
}

std::optional<std::string> PresenceReportBody(const ClientIdentity& identity,
                                              uint32_t machine_address_net) {
  return Serialise(MachineBody(identity, machine_address_net), kPresenceReportLimit);
}

std::optional<std::string> LogRecordBody(const ClientIdentity& identity,
                                         uint32_t machine_address_net, std::string_view text,
                                         const platform::CalendarTime& now) {
  // The log text is in the narrow native encoding; the body is UTF-8.
  const std::optional<std::string> utf8 = platform::NarrowToUtf8(text);
  // When the text cannot be converted to UTF-8, no record is built.
  if (!utf8) return std::nullopt;
  Body body = MachineBody(identity, machine_address_net);
  body["clientMD5"] = identity.client_md5;
  body["clientType"] = kClientTypeValue;
  body["logType"] = kLogTypeValue;
  // Unlike the client report, this carries the current second.
  body["createDt"] = TimeStamp(now, now.second);
  body["Log"] = *utf8;
  return Serialise(body, kLogRecordLimit);
}

std::optional<std::string> UpdateCompleteBody(const ClientIdentity& identity,
                                              std::string_view md5_text) {
  Body body;
  body["appId"] = identity.app_id;
  body["clientId"] = identity.client_id;
  body["clientMD5"] = std::string(md5_text);
  return Serialise(body, kUpdateCompleteLimit);
}

void SendClientReport(ControlApi& api, const ClientCounters& counters) {
  Send(api, kClientReport,
       ClientReportBody(api.identity(), api.machine_address(), counters, platform::LocalTimeNow()));
}

void SendPresenceReport(ControlApi& api) {
  Send(api, kPresenceReport, PresenceReportBody(api.identity(), api.machine_address()));
}

void SendUpdateComplete(ControlApi& api, std::string_view md5_text) {
  Send(api, kUpdateComplete, UpdateCompleteBody(api.identity(), md5_text));
}

void Log(ControlApi& api, const char* format, ...) {
  char text[kLogTextMax + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // An n above 511 means vsnprintf truncated the text; the whole entry is then dropped rather than
  // logged cut short.
  if (n < 0 || static_cast<size_t>(n) > kLogTextMax) return;
  // The debug line is written even when LogRecordBody later refuses the record for its length.
  DebugLine("%s", text);
  Send(api, kLogRecord,
       LogRecordBody(api.identity(), api.machine_address(), text, platform::LocalTimeNow()));
}

std::string UpdateQueryBody(const ClientIdentity& identity) {
  // The ids are unsigned: an id of 2^63 or more goes out as it is, not as a negative number.
  char body[256];
  const int n = std::snprintf(
      body, sizeof body, R"({"appId":%llu,"clientId":%llu,"clientMD5":"%s"})",
      static_cast<unsigned long long>(identity.app_id),
      static_cast<unsigned long long>(identity.client_id), identity.client_md5.c_str());
  // Output that would not fit 256 bytes, or a formatting error, gives an empty string.
  return n < 0 || static_cast<size_t>(n) >= sizeof body ? std::string() : std::string(body);
}

bool ReadUpdateAnswer(std::string_view body, FixedText<600>& url, FixedText<600>& spare_url) {
  const nlohmann::json root = ParseDocument(body);
  // A discarded document, or a status other than 200 (IntMember gives 0 when it is absent),
  // returns false and leaves both buffers untouched.
  if (root.is_discarded() || IntMember(root, "status") != kStatusOk) return false;
  // An absent or zero isNeedUpdate means no update.
  if (IntMember(root, "isNeedUpdate") == 0) return false;
  // An empty address is skipped, so the buffer keeps what it held before.
  if (const std::string* first = StringMember(root, "updateListUrl"); first && !first->empty()) {
    url.Assign(*first);
  }
  if (const std::string* second = StringMember(root, "spareUpdateListUrl");
      second && !second->empty()) {
    spare_url.Assign(*second);
  }
  return true;
}

bool QueryUpdate(ControlApi& api, FixedText<600>& url, FixedText<600>& spare_url) {
  platform::Clock& clock = api.clock();
  const uint64_t start = clock.NowMs();
  const std::string body = UpdateQueryBody(api.identity());
  std::string answer;
  // Tries follow one another without a pause; each try is bounded only by Request itself.
  for (;;) {
    DebugLine("[DEBUG][开始验证程序是否需要更新]\r\n");
    if (std::optional<std::string> response =
            api.Request(kUpdateQuery, body, kUpdateCapacity, kUpdateBodyLimit)) {
      DebugLine("[DEBUG][验证程序是否需要更新成功][%lld]\r\n",
                static_cast<long long>(clock.NowMs() - start));
      answer = std::move(*response);
      break;
    }
    // The bound is checked only after a failed try. Leaving here keeps the answer empty, so
    // ReadUpdateAnswer gets text that is not JSON and returns false.
    if (clock.NowMs() - start > kRequestLoopBoundMs) break;
  }
  return ReadUpdateAnswer(answer, url, spare_url);
}

}  // namespace orvanel::api
