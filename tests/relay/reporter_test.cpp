/*
 * Drives Reporter through a Harness whose fake clock, calendar time and sink lambdas the tests set
 * by hand, then checks what the sinks recorded. MinuteCheck acts once per calendar minute: it runs
 * the latency sink on each new minute and pushes a report only when there was activity, after
 * which the per-minute counters start again. PresenceCheck measures time on the fake clock and
 * calls the presence sink only while counters.connections is nonzero.
 */
#include "relay/reporter.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"

namespace orvanel::relay {
namespace {

// A reporter whose server time and reports are in the test's hands.
struct Harness {
  RelayCounters counters;
  testing::FakeClock clock;
  platform::CalendarTime time{2025, 1, 1, 10, 4, 58, 0};
  int latency_runs = 0;
  int presences = 0;
  std::vector<ClientReportValues> reports;
  // Declared last because members are initialised in declaration order and it captures all of
  // them. Its start time is the clock's current reading, so time_online_ms equals how far the
  // clock was advanced. The latency sink returns 37 / 2, which integer division makes 18.
  Reporter reporter{counters, clock, clock.NowMs(),
                    ReportSinks{[this] { return std::optional(time); },
                                [this] {
                                  ++latency_runs;
                                  return 37 / 2;
                                },
                                [this](const ClientReportValues& v) { reports.push_back(v); },
                                [this] { ++presences; }}};

  // Moves the calendar time to the start of the next minute, the change MinuteCheck looks for:
  // 10:04:58 becomes 10:05:00.
  void NextMinute() {
    time.minute += 1;
    time.second = 0;
  }
};

TEST(Reporter, RatesAndTrafficRaiseAnyActivityToOne) {
  struct Case {
    uint32_t upstream;
    int32_t minute_bytes;
    int32_t expected_rate;
    int64_t expected_kib;
  } cases[] = {{30, 1000, 1, 1}, {59, 2047, 1, 1}, {120, 2048, 2, 2}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    Harness h;
    h.reporter.MinuteCheck();  // the first look at the clock takes the minute
    h.reports.clear();
    h.counters.connections = 1;
    h.counters.upstream_packets = c.upstream;
    h.counters.minute_bytes = c.minute_bytes;
    h.counters.total_bytes = c.minute_bytes;
    h.clock.Advance(61000);
    h.NextMinute();
    h.reporter.MinuteCheck();
    ASSERT_EQ(h.reports.size(), 1u) << c.upstream;
    EXPECT_EQ(h.reports[0].upstream_rate, c.expected_rate) << c.upstream;
    EXPECT_EQ(h.reports[0].minute_kib, c.expected_kib) << c.minute_bytes;
    EXPECT_EQ(h.reports[0].total_kib, c.expected_kib) << c.minute_bytes;
    EXPECT_EQ(h.reports[0].latency_ms, 18);
    EXPECT_EQ(h.reports[0].time_online_ms, 61000);
    // The minute counters start again; the total does not.
    EXPECT_EQ(h.counters.upstream_packets.load(), 0u);
    EXPECT_EQ(h.counters.minute_bytes.load(), 0);
    EXPECT_EQ(h.counters.total_bytes.load(), c.minute_bytes);
  }
}

TEST(Reporter, QuietMinuteSendsNothingButStillMeasuresAndSameMinuteWaits) {
  Harness h;
  h.reporter.MinuteCheck();
  EXPECT_EQ(h.latency_runs, 1);
  EXPECT_TRUE(h.reports.empty());  // no connection, no traffic
  h.reporter.MinuteCheck();        // the same minute: nothing happens
  EXPECT_EQ(h.latency_runs, 1);
  h.NextMinute();
  h.reporter.MinuteCheck();
  EXPECT_EQ(h.latency_runs, 2);
  EXPECT_TRUE(h.reports.empty());
}

TEST(Reporter, PresenceEveryFourSecondsWhileConnectionsAreOpen) {
  Harness h;
  h.reporter.PresenceCheck();  // starts the timer
  h.clock.Advance(4999);
  h.reporter.PresenceCheck();
  EXPECT_EQ(h.presences, 0);
  h.counters.connections = 1;
  h.clock.Advance(1);
  h.reporter.PresenceCheck();
  EXPECT_EQ(h.presences, 1);
  // Once a presence has gone out, 3999 ms later is too soon and 4000 ms is enough.
  h.clock.Advance(3999);
  h.reporter.PresenceCheck();
  EXPECT_EQ(h.presences, 1);
  h.clock.Advance(1);
  h.reporter.PresenceCheck();
  EXPECT_EQ(h.presences, 2);
  h.counters.connections = 0;  // the timer runs on, but nothing is sent
  h.clock.Advance(4000);
  h.reporter.PresenceCheck();
  EXPECT_EQ(h.presences, 2);
}

}  // namespace
}  // namespace orvanel::relay
