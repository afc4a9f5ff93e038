/*
 * Turns the shared relay counters into reports on the report thread. Run repeats both checks with
 * sleeps of at most 200 ms. MinuteCheck acts when the server clock's minute changes and resets the
 * per-minute counters; PresenceCheck runs on the local millisecond clock and sends only while
 * connections are open.
 */
#include "relay/reporter.h"

#include <algorithm>
#include <exception>

#include "base/debug_line.h"

namespace orvanel::relay {
namespace {

constexpr uint64_t kPresenceIntervalMs = 5000;
constexpr uint64_t kPresenceRewindMs = 1000;  // the next check fires 4000 ms later
constexpr uint32_t kLongestSleepMs = 200;

// Any activity shows as at least 1.
int64_t RaisedToOne(int64_t value, int64_t counter) { return value < 1 && counter > 0 ? 1 : value; }

}  // namespace

void Reporter::MinuteCheck() {
  platform::CalendarTime now{};
  // If there is no server_time sink, or it yields nothing, the time stays zeroed; its minute then
  // equals the zeroed last_report_ minute, so no report is made.
  if (sinks_.server_time) now = sinks_.server_time().value_or(platform::CalendarTime{});
  if (now.minute == last_report_.minute) return;
  last_report_ = now;

  uint32_t upstream = counters_.upstream_packets.load();
  // Rates are per second over the minute: 90 packets give 90/60 = 1, and 30 packets give 0, which
  // RaisedToOne lifts to 1.
  int32_t upstream_rate = static_cast<int32_t>(RaisedToOne(upstream / 60, upstream));
  int64_t time_online = static_cast<int64_t>(clock_.NowMs() - service_start_ms_);
  uint32_t downstream = counters_.downstream_packets.load();
  int32_t downstream_rate = static_cast<int32_t>(RaisedToOne(downstream / 60, downstream));
  int64_t total = counters_.total_bytes.load();
  int64_t total_kib = RaisedToOne(total / 1024, total);
  int32_t minute = counters_.minute_bytes.load();
  int64_t minute_kib = RaisedToOne(minute / 1024, minute);
  counters_.upstream_packets.exchange(0);
  counters_.downstream_packets.exchange(0);
  counters_.minute_bytes.exchange(0);

  int32_t latency = sinks_.measure_latency ? sinks_.measure_latency() : 0;

  int32_t connections = counters_.connections.load();
  // By this point last_report_ has moved on and the per-minute counters are zeroed, so an idle
  // minute that is skipped here is never reported later.
  if (connections <= 0 && minute_kib <= 0 && downstream_rate <= 0 && upstream_rate <= 0) return;
  DebugLine(
      "[DEBUG][%04d.%02d.%02d %02d:%02d:%02d][客户端信息上报][连接数:%d][上行包速率:%d][下行包速率:%d]"
      "[流量A:%lld][流量B:%lld][延迟:%d][总时间:%lld秒]\n",
      now.year, now.month, now.day, now.hour, now.minute, now.second, connections, upstream_rate,
      downstream_rate, static_cast<long long>(total_kib), static_cast<long long>(minute_kib), latency,
      static_cast<long long>(time_online / 1000));
  if (sinks_.send_client_report) {
    sinks_.send_client_report(
        {connections, upstream_rate, downstream_rate, total_kib, minute_kib, latency, time_online});
  }
}

void Reporter::PresenceCheck() {
  uint64_t now = clock_.NowMs();
  if (last_presence_ms_ == 0) last_presence_ms_ = now;
  // If the clock went backwards, the check is skipped until the clock passes the stored time
  // again.
  if (now < last_presence_ms_ || now - last_presence_ms_ < kPresenceIntervalMs) return;
  last_presence_ms_ = now - kPresenceRewindMs;
  if (counters_.connections.load() > 0 && sinks_.send_presence) sinks_.send_presence();
}

void Reporter::Run(const std::atomic<bool>& stopping) {
  while (!stopping.load(std::memory_order_acquire)) {
    try {
      MinuteCheck();
      PresenceCheck();
    } catch (const std::exception&) {
      // The next pass tries again.
    }
    // Sleep until the next presence check is due, but look at the server minute (a clock read)
    // five times a second: a change of minute is seen within 200 ms.
    uint64_t now = clock_.NowMs();
    uint64_t presence_due = last_presence_ms_ + kPresenceIntervalMs;
    // Example: if presence is due at 10000 and now is 9950, the sleep is 50 ms; if now is 9000,
    // the gap is 1000, capped to 200; if the due time has passed, the sleep is 1.
    uint64_t wait = std::min<uint64_t>(presence_due > now ? presence_due - now : 1, kLongestSleepMs);
    clock_.SleepMs(static_cast<uint32_t>(std::max<uint64_t>(wait, 1)));
  }
}

}  // namespace orvanel::relay
