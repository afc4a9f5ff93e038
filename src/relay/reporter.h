#pragma once
// The report thread's work: once a minute of server time, the relay counters become a client
// report; every 4000 ms while connections are open, a presence report.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "relay/counters.h"

namespace orvanel::relay {

struct ClientReportValues {
  int32_t connections = 0;
  int32_t upstream_rate = 0;    // packets per second over the minute
  int32_t downstream_rate = 0;
  int64_t total_kib = 0;        // since the start
  int64_t minute_kib = 0;       // this minute
  int32_t latency_ms = 0;
  int64_t time_online_ms = 0;
};

// Where the reporter gets the time and sends its reports; production wires the server clock,
// the node selector and the control-API reports, tests wire recorders.
struct ReportSinks {
  std::function<std::optional<platform::CalendarTime>()> server_time;
  std::function<int32_t()> measure_latency;
  std::function<void(const ClientReportValues&)> send_client_report;
  std::function<void()> send_presence;
};

class Reporter {
 public:
  Reporter(RelayCounters& counters, platform::Clock& clock, uint64_t service_start_ms, ReportSinks sinks)
      : counters_(counters), clock_(clock), service_start_ms_(service_start_ms), sinks_(std::move(sinks)) {}

  // One pass of each check, as the thread runs them.
  void MinuteCheck();
  void PresenceCheck();

  // The thread: both checks, then a sleep until the next one can be due (at most 200 ms, so
  // that a change of minute and `stopping` are seen quickly). A faulty pass is caught.
  void Run(const std::atomic<bool>& stopping);

 private:
  RelayCounters& counters_;
  platform::Clock& clock_;
  const uint64_t service_start_ms_;
  ReportSinks sinks_;
  platform::CalendarTime last_report_{};  // server time at the last change of minute
  uint64_t last_presence_ms_ = 0;
};

}  // namespace orvanel::relay
