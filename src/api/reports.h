#pragma once
// The send-only reports (client report, presence report, log record, update-complete report),
// the log writer, and the update query. Reports leave through the outbound queue; nothing of
// them is retried and no answer is expected.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/control_api.h"
#include "base/fixed_text.h"
#include "base/printf_format.h"
#include "platform/local_time.h"

namespace orvanel::api {

// Bodies must be shorter than these.
inline constexpr size_t kClientReportLimit = 1024;
inline constexpr size_t kPresenceReportLimit = 512;
inline constexpr size_t kLogRecordLimit = 512;
inline constexpr size_t kUpdateCompleteLimit = 256;
inline constexpr size_t kLogTextMax = 511;

// One minute of traffic, from the report thread.
struct ClientCounters {
  int connect_count = 0;
  int upstream_packet_rate = 0;
  int downstream_packet_rate = 0;
  int64_t total_traffic = 0;
  int64_t min_traffic = 0;
  int latency_ms = 0;  // sent as both the average and the maximum latency
  int64_t time_online_ms = 0;
};

// The minute a client report built at `now` covers: the one before `now` minus 60 seconds
// began. Its seconds and milliseconds are 0.
platform::CalendarTime ReportedMinute(const platform::CalendarTime& now);

// The bodies, members in the order the control API expects, without whitespace; nullopt when
// the body cannot be built, is shorter than 10 bytes or reaches its limit.
// `machine_address_net` is the reported machine address (0 before any greeting).
std::optional<std::string> ClientReportBody(const ClientIdentity& identity,
                                            uint32_t machine_address_net,
                                            const ClientCounters& counters,
                                            const platform::CalendarTime& now);
std::optional<std::string> PresenceReportBody(const ClientIdentity& identity,
                                              uint32_t machine_address_net);
std::optional<std::string> LogRecordBody(const ClientIdentity& identity,
                                         uint32_t machine_address_net, std::string_view text,
                                         const platform::CalendarTime& now);
std::optional<std::string> UpdateCompleteBody(const ClientIdentity& identity,
                                              std::string_view md5_text);

// Built at the local time now and enqueued with their headers; dropped without a word when
// they cannot be.
void SendClientReport(ControlApi& api, const ClientCounters& counters);
void SendPresenceReport(ControlApi& api);
void SendUpdateComplete(ControlApi& api, std::string_view md5_text);

// The log writer: a text of at most 511 characters is written as a debug line and sent as a
// log record (when the record stays under its limit); a longer one is neither.
void Log(ControlApi& api, const char* format, ...) ORVANEL_PRINTF_FORMAT(2, 3);

// The update query's body, formatted directly.
std::string UpdateQueryBody(const ClientIdentity& identity);

// Reads an update answer: true when a newer client exists. Each address of 1..599 bytes
// replaces its buffer; otherwise that buffer stays as it was.
bool ReadUpdateAnswer(std::string_view body, FixedText<600>& url, FixedText<600>& spare_url);

// Asks until an answer comes (no pause, 30 s at most), then reads it.
bool QueryUpdate(ControlApi& api, FixedText<600>& url, FixedText<600>& spare_url);

}  // namespace orvanel::api
