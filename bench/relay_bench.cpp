// The relay benchmark: the shield (game side -> client -> lab defense node -> echo server) beside
// its peers, all against the same echo server of the lab, in one run on one machine:
//
//   direct    the game side talks to the echo server itself (the physical limit)
//   socat     socat -> socat -> echo server
//   haproxy   haproxy -> haproxy -> echo server (tcp mode, two instances)
//   shield    orvanel --SDK (packed with orvanel-pack) -> lab defense node -> echo server
//
//   orvanel-relay-bench --build BUILD_DIR [--net N] [--quick] [--only SECTIONS]
//
// SECTIONS, comma-separated, picks parts of the run: idle, pinned, sizes, sessions, split.
//
// socat and haproxy are taken from PATH; a missing one is named and its row left out. Every
// process of the run (the lab, the client, the peers and this program) is first pinned to one
// core, as `taskset -a -p` does, for the figures that the targets are checked against; then the
// same measurements are made with the game side (this program) on one core and everything else
// on the other. One-way figures go to the lab's "discard" source. The first connection through
// the shield, which probes the rooms, is made before anything is measured.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/machine_identity.h"
#include "platform/clock.h"
#include "platform/socket.h"

// Starts a throwaway lab under /tmp, packs and launches the client, adds socat and haproxy chains
// where found, then measures every path and prints Markdown tables to stdout. main turns each path
// into a Run (endpoints plus the pids it passes through); MeasureAll repeats Measure over rounds,
// and Measure calls RoundTrips, ManyRoundTrips, OneWay, Echoed and ConnectToFirstByte in that
// order. Bulk bytes come from Pattern, so a receiver checks any byte from its stream offset alone.
// g_children is the shared list of spawned pids: Spawn adds to it, and StopChildren and OnSignal
// end them. environ is declared here so that posix_spawn hands children the HOME and lock
// directory that main sets.
extern char** environ;

namespace {

using orvanel::platform::IoResult;
using orvanel::platform::NetStatus;
using orvanel::platform::Socket;
using Clock = std::chrono::steady_clock;

// Both ports are used unchanged at every hop, so each relay forwards 7001 to 7001 and 7002 to
// 7002.
constexpr uint16_t kEchoPort = 7001;
constexpr uint16_t kDiscardPort = 7002;
// The client's listener table holds 2000: two real sources and 1998 ports nobody dials.
constexpr int kIdleListenerPorts = 1998;
// With 1998 ports, the idle range runs from 10001 to 11998 inclusive.
constexpr uint16_t kIdleFirstPort = 10001;
// Matches MaximumConnectionsPerDevice in the lab configuration that main writes.
constexpr int kSessions = 500;        // the per-device limit
constexpr int kNoProgressMs = 10000;  // a measurement that moves nothing this long has failed
constexpr double kStallMs = 500;      // a pause this long inside a bulk transfer is a stall

// Elapsed time in microseconds as a double, so sub-microsecond parts survive into the percentiles.
double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Progress divides bytes by this value; bytes per microsecond is the same as MB/s.
double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// ---------------------------------------------------------------------------------------------
// The bytes every bulk transfer carries: a fixed pseudo-random sequence with a prime period, so
// that any offset's next 64 KiB can be compared in one piece.

constexpr size_t kPatternPeriod = 65521;
constexpr size_t kMaxChunk = 65536;

// A xorshift generator fills one period. The first kMaxChunk bytes are then copied after it, so a
// read of up to 64 KiB starting anywhere in the period never has to wrap around. The static is
// built once, on first use.
const std::vector<uint8_t>& Pattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(kPatternPeriod + kMaxChunk);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < kPatternPeriod; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      bytes[i] = static_cast<uint8_t>(x);
    }
    for (size_t i = kPatternPeriod; i < bytes.size(); ++i) bytes[i] = bytes[i - kPatternPeriod];
    return bytes;
  }();
  return pattern;
}

// Reduces a stream offset to its place in the period. For example, offset 70000 maps to 70000 −
// 65521 = 4479. Callers never ask for more than kMaxChunk bytes from the returned pointer.
const uint8_t* PatternAt(uint64_t offset) { return Pattern().data() + offset % kPatternPeriod; }

// ---------------------------------------------------------------------------------------------
// Connections of the game side.

struct Endpoint {
  // A dotted quad; Open needs it to parse, because it calls value() on the parse result.
  std::string address;
  uint16_t port = 0;
};

// A non-blocking connection whose waits are bounded by poll.
class Connection {
 public:
  // `buffer_bytes` > 0 sets both socket buffers before connecting, as a game might.
  bool Open(const Endpoint& to, int buffer_bytes = 0) {
    // Each Open replaces the socket, so a Connection is used for one connection at a time.
    socket_ = Socket::Tcp();
    if (!socket_.valid()) return false;
    // Nagle's algorithm is turned off so that a 64-byte round trip is not held back waiting for
    // more data.
    socket_.SetNoDelay(true);
    socket_.SetNonBlocking(true);
    if (buffer_bytes > 0) {
      socket_.SetReceiveBuffer(buffer_bytes);
      socket_.SetSendBuffer(buffer_bytes);
    }
    // A non-blocking connect normally answers kWouldBlock. The socket then becoming writable,
    // within 5 s, marks the end of the attempt, and ConnectResult gives its outcome.
    NetStatus status = socket_.Connect({orvanel::config::ParseDottedQuad(to.address).value(), to.port});
    if (status == NetStatus::kWouldBlock) {
      if (!Wait(orvanel::platform::kWritable, 5000)) return false;
      status = socket_.ConnectResult();
    }
    return status == NetStatus::kOk;
  }
  // Returns true only if poll reports the requested readiness before the timeout; zero means it
  // timed out.
  bool Wait(uint32_t what, int timeout_ms) {
    orvanel::platform::WaitEntry entry{&socket_, what, 0};
    return orvanel::platform::WaitForSockets({&entry, 1}, timeout_ms) > 0;
  }
  // Bytes sent (waiting at most `timeout_ms` for room), 0 on a time-out, -1 on failure.
  long SendSome(const uint8_t* data, size_t size, int timeout_ms) {
    // Two passes: try to send, and if the kernel buffer is full, wait once for room and try again.
    // A second kWouldBlock after a successful wait also counts as a time-out (0).
    for (int pass = 0; pass < 2; ++pass) {
      IoResult sent = socket_.Send({data, size});
      if (sent.status == NetStatus::kOk) return static_cast<long>(sent.bytes);
      if (sent.status != NetStatus::kWouldBlock) return -1;
      if (pass == 0 && !Wait(orvanel::platform::kWritable, timeout_ms)) return 0;
    }
    return 0;
  }
  // Bytes received (waiting at most `timeout_ms`), 0 on a time-out, -1 on failure or close.
  long ReceiveSome(uint8_t* data, size_t size, int timeout_ms) {
    // Same two-pass shape as SendSome. Any status other than kOk or kWouldBlock, which includes
    // the peer closing, gives −1.
    for (int pass = 0; pass < 2; ++pass) {
      IoResult got = socket_.Receive({data, size});
      if (got.status == NetStatus::kOk) return static_cast<long>(got.bytes);
      if (got.status != NetStatus::kWouldBlock) return -1;
      if (pass == 0 && !Wait(orvanel::platform::kReadable, timeout_ms)) return 0;
    }
    return 0;
  }
  // Gives up if any single wait passes kNoProgressMs without room. A slow but moving peer is still
  // followed to the end.
  bool SendAll(const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
      long n = SendSome(data + done, size - done, kNoProgressMs);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool ReceiveAll(uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
      long n = ReceiveSome(data + done, size - done, kNoProgressMs);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The same buffer is sent and then overwritten by the echo. Callers that compare bytes therefore
  // use Echoed or EchoOnEvery rather than this.
  bool RoundTrip(uint8_t* buffer, size_t size) { return SendAll(buffer, size) && ReceiveAll(buffer, size); }
  // Used by EchoOnEvery to poll and send on the raw descriptor directly.
  int fd() const { return static_cast<int>(socket_.handle()); }
  // Wakes a thread that waits on this connection; its next call fails.
  void Shutdown() { socket_.ShutdownBoth(); }

 private:
  Socket socket_;
};

// Nearest-rank from below, with no interpolation: index = p × (n − 1), truncated. With 3 values, p
// = 0.5 gives index 1, the median. With 10000 values, p = 0.99 gives 9899.01, so index 9899. The
// vector is taken by value, so sorting leaves the caller's copy alone.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// ---------------------------------------------------------------------------------------------
// The measurements.

struct Path {
  // The table label. The haproxy path is labelled "haproxy", and the pinned targets look it up by
  // that name, not by the Run label.
  std::string label;
  Endpoint echo;
  Endpoint discard;
};

// The run's length settings. round_trips and connects are sample counts; the *_seconds fields are
// durations; session_bytes is the amount each of the sessions echoes. main fills these as an
// aggregate, so their order matters.
struct Durations {
  int round_trips;
  double rps_seconds;
  double bulk_seconds;
  double warm_seconds;
  int connects;
  size_t session_bytes;
  double idle_seconds;
};

// A default-constructed Bulk has ok false. OneWay and Echoed return it on any failure.
struct Bulk {
  double mbps = 0;
  double longest_pause_ms = 0;
  uint64_t bytes = 0;  // moved in all, warm-up included
  bool ok = false;
};

// ok starts true. Measure's fail lambda clears it and names the step that failed.
struct Figures {
  double rtt_p50 = 0, rtt_p99 = 0;          // µs, 64-byte round trips on one connection
  double rps_50 = 0;                        // round trips per second over 50 connections
  Bulk one_way;                             // to the discard source
  Bulk echoed;                              // written and read back at once, every byte compared
  double connect_p50 = 0, connect_p99 = 0;  // µs, connect to first echoed byte
  bool ok = true;
  std::string failure;
};

// The 200 warm-up round trips are not timed, so connection setup and first-use effects stay out of
// the percentiles.
bool RoundTrips(const Endpoint& to, int count, Figures* f) {
  Connection c;
  if (!c.Open(to)) return false;
  uint8_t buffer[64] = {};
  for (int i = 0; i < 200; ++i) {
    if (!c.RoundTrip(buffer, sizeof buffer)) return false;  // warm up
  }
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!c.RoundTrip(buffer, sizeof buffer)) return false;
    samples.push_back(MicrosSince(start));
  }
  f->rtt_p50 = Percentile(samples, 0.50);
  f->rtt_p99 = Percentile(samples, 0.99);
  return true;
}

// All 50 connections are opened before the clock starts. Each thread then runs round trips on its
// own connection until the shared deadline.
bool ManyRoundTrips(const Endpoint& to, double seconds, Figures* f) {
  const int connections = 50;
  std::vector<Connection> open(connections);
  for (Connection& c : open) {
    if (!c.Open(to)) return false;
  }
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  // The fractional seconds are converted to the clock's own tick type so they can be added to a
  // time_point.
  auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (Connection& c : open) {
    threads.emplace_back([&c, &total, &failed, until] {
      uint8_t buffer[64] = {};
      long n = 0;
      while (Clock::now() < until) {
        if (!c.RoundTrip(buffer, sizeof buffer)) {
          failed = true;
          return;
        }
        ++n;
      }
      // A thread that fails returns before this line. Its round trips are left out, and the whole
      // measurement is reported as failed.
      total += n;
    });
  }
  for (auto& t : threads) t.join();
  // The rate is total round trips over the elapsed time including the joins. For example, 150000
  // round trips over 3.0 s gives 50000 per second.
  f->rps_50 = static_cast<double>(total.load()) / (MicrosSince(start) / 1e6);
  return !failed;
}

// Tracks the bytes moved by one side of a bulk transfer: the rate between the end of the
// warm-up and the end of the run, and the longest pause between two moves.
class Progress {
 public:
  // last_ starts at the start time, so the first pause is measured from the start of the transfer.
  Progress(Clock::time_point start, double warm_seconds, double seconds)
      : last_(start),
        warm_(start +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warm_seconds))),
        end_(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {}
  // Takes the running total, not an increment. The warm-up sample is the first move at or after
  // warm_. The end sample keeps being replaced by each move up to end_, so bytes moved after end_
  // are counted in total_ but not in the rate.
  void Moved(uint64_t total) {
    auto now = Clock::now();
    longest_ms_ = std::max(longest_ms_, Micros(last_, now) / 1000);
    last_ = now;
    total_ = total;
    if (now >= warm_ && !warmed_) {
      warmed_ = true;
      warm_bytes_ = total;
      warm_time_ = now;
    }
    if (now <= end_) {
      end_bytes_ = total;
      end_time_ = now;
    }
  }
  // Only reads the clock and a field that never changes, which lets Echoed's writer thread call it
  // while the reader calls Moved.
  bool over() const { return Clock::now() >= end_; }
  Clock::time_point last() const { return last_; }
  // The rate is (end_bytes_ − warm_bytes_) bytes over the warm-to-end microseconds, which equals
  // MB/s. For example, 300,000,000 bytes over 3,000,000 µs gives 100. If no move fell after the
  // warm-up, the rate stays 0 but ok is still true.
  Bulk Result() const {
    Bulk b;
    b.longest_pause_ms = longest_ms_;
    b.bytes = total_;
    if (warmed_ && end_time_ > warm_time_) {
      b.mbps = static_cast<double>(end_bytes_ - warm_bytes_) / Micros(warm_time_, end_time_);
    }
    b.ok = true;
    return b;
  }

 private:
  Clock::time_point last_, warm_, end_;
  bool warmed_ = false;
  uint64_t warm_bytes_ = 0, end_bytes_ = 0, total_ = 0;
  Clock::time_point warm_time_{}, end_time_{};
  double longest_ms_ = 0;
};

// Writes for `seconds` into a source that keeps nothing; the rate at which the sender gets rid
// of its bytes, once every buffer on the way is full, is the rate of the whole road.
Bulk OneWay(const Endpoint& to, const Durations& d, size_t write_size, int buffer_bytes) {
  // Any write that waits kNoProgressMs without room ends the run as failed, giving an empty Bulk.
  Connection c;
  if (!c.Open(to, buffer_bytes)) return {};
  auto start = Clock::now();
  Progress progress(start, d.warm_seconds, d.bulk_seconds);
  uint64_t sent = 0;
  while (!progress.over()) {
    // Each write sends up to write_size bytes from the pattern at the current offset. The discard
    // side does not check them; only the amount counts.
    long n = c.SendSome(PatternAt(sent), write_size, kNoProgressMs);
    if (n <= 0) return {};
    sent += static_cast<uint64_t>(n);
    progress.Moved(sent);
  }
  return progress.Result();
}

// Writes for `seconds` while reading everything back, comparing every byte.
Bulk Echoed(const Endpoint& to, const Durations& d, size_t write_size, int buffer_bytes) {
  Connection c;
  if (!c.Open(to, buffer_bytes)) return {};
  // Updated by the writer after each full write. The reader stops once the writer is done and it
  // has received exactly this many bytes.
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> writer_done{false}, failed{false};
  auto start = Clock::now();
  Progress progress(start, d.warm_seconds, d.bulk_seconds);
  // The writer sends whole write_size chunks until the deadline, so it may overshoot the end by up
  // to one chunk. The reader still drains and checks those bytes.
  std::thread writer([&] {
    uint64_t offset = 0;
    while (!progress.over() && !failed) {
      if (!c.SendAll(PatternAt(offset), write_size)) {
        failed = true;
        break;
      }
      offset += write_size;
      sent = offset;
    }
    writer_done = true;
  });
  std::vector<uint8_t> in(kMaxChunk);
  uint64_t received = 0;
  bool ok = true;
  while (!failed && !(writer_done && received == sent.load())) {
    // The 100 ms wait keeps the loop checking the writer's flags, and the no-progress deadline,
    // while the echo is quiet.
    long n = c.ReceiveSome(in.data(), in.size(), 100);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      // Measured from the last byte received. Before the first byte, that is the start of the
      // transfer.
      if (Clock::now() - progress.last() > std::chrono::milliseconds(kNoProgressMs)) {
        ok = false;
        break;
      }
      continue;
    }
    // The received chunk is compared against the pattern at the same stream offset. Any difference
    // fails the measurement, and the offset is printed.
    if (std::memcmp(in.data(), PatternAt(received), static_cast<size_t>(n)) != 0) {
      std::fprintf(stderr, "echoed bytes differ at offset %llu\n", static_cast<unsigned long long>(received));
      ok = false;
      break;
    }
    received += static_cast<uint64_t>(n);
    progress.Moved(received);
  }
  // Setting failed here also stops a writer that is between writes at its next loop check.
  failed = failed || !ok;
  c.Shutdown();  // a writer still waiting for room gives up at once
  writer.join();
  if (failed) return {};
  return progress.Result();
}

// Each sample uses a fresh connection: the time from the start of the connect until one echoed
// byte is back.
bool ConnectToFirstByte(const Endpoint& to, int count, Figures* f) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    Connection c;
    uint8_t byte = 1;
    if (!c.Open(to) || !c.RoundTrip(&byte, 1)) return false;
    samples.push_back(MicrosSince(start));
  }
  f->connect_p50 = Percentile(samples, 0.50);
  f->connect_p99 = Percentile(samples, 0.99);
  return true;
}

// Steps run in a fixed order and stop at the first failure. The returned Figures keeps the values
// already filled in, with failure naming the step that failed.
Figures Measure(const Path& path, const Durations& d) {
  Figures f;
  auto fail = [&f](const char* what) {
    f.ok = false;
    f.failure = what;
    return f;
  };
  if (!RoundTrips(path.echo, d.round_trips, &f)) return fail("64-byte round trips");
  if (!ManyRoundTrips(path.echo, d.rps_seconds, &f)) return fail("50 connections");
  // Both bulk steps use 64 KiB writes and the system's default socket buffers; the sizes section
  // varies these.
  f.one_way = OneWay(path.discard, d, kMaxChunk, 0);
  if (!f.one_way.ok) return fail("one-way bulk");
  f.echoed = Echoed(path.echo, d, kMaxChunk, 0);
  if (!f.echoed.ok) return fail("echoed bulk");
  if (!ConnectToFirstByte(path.echo, d.connects, &f)) return fail("connect to first byte");
  return f;
}

// ---------------------------------------------------------------------------------------------
// Many sessions at once: every connection opened (one byte there and back, so that its session
// stands), then each echoes `bytes`, all at the same time, every byte compared.

struct Sessions {
  // Each connection keeps its session open for as long as the vector holds it.
  std::vector<Connection> connections;
  bool ok = false;
};

// Stops at the first connection that fails to open or to echo its byte. The connections made so
// far stay in the result, with ok false.
Sessions OpenSessions(const Endpoint& to, int count) {
  Sessions s;
  s.connections.resize(static_cast<size_t>(count));
  for (Connection& c : s.connections) {
    uint8_t byte = 7;
    if (!c.Open(to) || !c.RoundTrip(&byte, 1)) return s;
  }
  s.ok = true;
  return s;
}

struct SessionsRun {
  // For example, 500 sessions × 1 MiB = 524,288,000 bytes in 2 s is reported as about 262 MB/s.
  double mbps = 0;  // each byte counted once, though it went both ways
  double seconds = 0;
  bool verified = false;
};

// One thread drives every connection through a single poll set. Each connection sends and reads
// back `bytes` bytes, and all of them are checked against the pattern.
SessionsRun EchoOnEvery(Sessions& s, size_t bytes) {
  const size_t n = s.connections.size();
  std::vector<uint64_t> sent(n, 0), received(n, 0), base(n);
  // Offsets connection i into the pattern by i × 4099 (connection 2 starts at 8198), so
  // neighbouring sessions carry different bytes.
  for (size_t i = 0; i < n; ++i) base[i] = i * 4099;
  std::vector<pollfd> fds(n);
  std::vector<uint8_t> in(kMaxChunk);
  size_t done = 0;
  auto start = Clock::now();
  auto last_progress = start;
  while (done < n) {
    for (size_t i = 0; i < n; ++i) {
      // A finished connection gets fd −1, which poll skips. It also asks for POLLOUT only while
      // bytes remain to be sent, so done connections cost nothing.
      fds[i].fd = received[i] == bytes ? -1 : s.connections[i].fd();
      fds[i].events = static_cast<short>(POLLIN | (sent[i] < bytes ? POLLOUT : 0));
      fds[i].revents = 0;
    }
    int ready = poll(fds.data(), fds.size(), 1000);
    if (ready < 0) return {};
    // An idle poll fails the run only after kNoProgressMs without a byte received on any
    // connection.
    if (ready == 0 && Clock::now() - last_progress > std::chrono::milliseconds(kNoProgressMs)) return {};
    for (size_t i = 0; i < n; ++i) {
      if (fds[i].revents & POLLOUT) {
        // Writes are capped at 16 KiB so no single connection hogs a pass. EAGAIN just waits for
        // the next poll.
        size_t size = std::min<size_t>(16384, bytes - sent[i]);
        ssize_t w = send(fds[i].fd, PatternAt(base[i] + sent[i]), size, MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN) return {};
        if (w > 0) sent[i] += static_cast<uint64_t>(w);
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        // Reads are capped at what this connection still owes, so they never take more than
        // `bytes`. A close before that fails the run.
        ssize_t r = recv(fds[i].fd, in.data(), std::min<size_t>(in.size(), bytes - received[i]), 0);
        if (r == 0 || (r < 0 && errno != EAGAIN)) return {};
        if (r > 0) {
          if (std::memcmp(in.data(), PatternAt(base[i] + received[i]), static_cast<size_t>(r)) != 0)
            return {};
          received[i] += static_cast<uint64_t>(r);
          last_progress = Clock::now();
          if (received[i] == bytes) ++done;
        }
      }
    }
  }
  SessionsRun run;
  run.seconds = MicrosSince(start) / 1e6;
  run.mbps = static_cast<double>(bytes * n) / (run.seconds * 1e6);
  run.verified = true;
  return run;
}

// ---------------------------------------------------------------------------------------------
// Child processes, their placement and their cost.

std::vector<pid_t> g_children;

// Sends SIGTERM to every child, then polls each for up to about 3 s in 10 ms steps. Any child
// still running after that gets SIGKILL and is reaped. The list is then emptied.
void StopChildren() {
  for (pid_t pid : g_children) kill(pid, SIGTERM);
  for (pid_t pid : g_children) {
    int status = 0;
    for (int waited = 0; waited < 3000; waited += 10) {
      // A reaped child returns its pid and an error returns −1. Either ends the wait; only 0 means
      // the child is still running.
      if (waitpid(pid, &status, WNOHANG) != 0) break;
      usleep(10000);
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  g_children.clear();
}

// Terminates the children without waiting for them and exits at once with 130. The lab directory
// is left in place.
void OnSignal(int) {
  for (pid_t pid : g_children) kill(pid, SIGTERM);
  _exit(130);
}

// posix_spawn does not search PATH, so argv[0] must be a path; FindInPath supplies one for socat
// and haproxy. stdin is /dev/null, and stdout and stderr both append to `log`. The strings are
// copied because argv needs non-const char pointers.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Only successful spawns are recorded for StopChildren. On failure, the caller sees −1.
  if (pid > 0) g_children.push_back(pid);
  return pid;
}

// Takes the first executable match in PATH order. Empty entries are skipped rather than treated as
// the current directory.
std::optional<std::string> FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Rereads the whole log every 50 ms, so text written in pieces is still found once complete.
bool WaitForText(const std::string& file, const std::string& text, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
    orvanel::platform::SleepMs(50);
  }
  return false;
}

// A port counts as listening once a full connect succeeds.
bool WaitListening(const Endpoint& at, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    Connection c;
    if (c.Open(at)) return true;
    orvanel::platform::SleepMs(50);
  }
  return false;
}

// Every thread of `pid` (0: this program's calling thread) on `cpu`; threads started later
// inherit it from their creator.
void Place(pid_t pid, int cpu) {
  // One CPU in the set, so every thread it is applied to runs only on that core.
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pid == 0) {
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
  std::error_code error;
  // Each entry in /proc/PID/task is a thread id. Errors, such as a process that has already ended,
  // are ignored through the error_code.
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
  }
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses can contain spaces or ')', so parsing starts after the last ')'. The
  // +2 skips ") " and lands on the state field.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::stringstream fields(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel reports these times in clock ticks; dividing by _SC_CLK_TCK converts them to
  // seconds. For example, 250 ticks at 100 per second is 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in kB ("VmRSS") or as a count ("Threads").
long StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches "Name:" only at the start of a line. atol skips the spaces and stops before " kB".
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

// Listening sockets on 127.net.third.x, from the kernel's table.
int ListenersOn(int net, int third) {
  // The first line of /proc/net/tcp is a header and is skipped.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int count = 0;
  while (std::getline(in, line)) {
    unsigned address = 0, port = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %*x:%*x %x", &address, &port, &state) != 3) continue;
    // 0x0A is the kernel's listen state. The address is the kernel's hex form, read here as if its
    // lowest byte holds the first octet, as it does on a little-endian host.
    if (state == 0x0A && (address & 0xff) == 127 && ((address >> 8) & 0xff) == static_cast<unsigned>(net) &&
        ((address >> 16) & 0xff) == static_cast<unsigned>(third)) {
      ++count;
    }
  }
  return count;
}

struct IdleCost {
  double cpu_percent = 0;
  long rss_kib = 0;
  long threads = 0;
};

// Sleeps for the whole window, then takes the CPU-time difference as a share of one core. For
// example, 0.05 s of CPU over 10 s is 0.5 %. RSS and thread count are read once, at the end.
IdleCost MeasureIdle(pid_t pid, double seconds) {
  double before = CpuSeconds(pid);
  orvanel::platform::SleepMs(static_cast<uint32_t>(seconds * 1000));
  double after = CpuSeconds(pid);
  return {100.0 * (after - before) / seconds, StatusField(pid, "VmRSS"), StatusField(pid, "Threads")};
}

// ---------------------------------------------------------------------------------------------
// Output.

const char* Mark(bool met) { return met ? "met" : "NOT MET"; }

void Header() {
  std::printf(
      "| path | 64 B RTT p50 (µs) | p99 (µs) | round trips/s, 50 conns | one way (MB/s) | echoed (MB/s) | "
      "longest pause (ms) | connect to first byte p50 (µs) | p99 (µs) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
}

// A failed path prints its failing step in the second column. The pause column is the larger of
// the one-way and echoed pauses.
void Row(const std::string& label, const Figures& f) {
  if (!f.ok) {
    std::printf("| %s | failed: %s | | | | | | | |\n", label.c_str(), f.failure.c_str());
    return;
  }
  std::printf("| %s | %.1f | %.1f | %.0f | %.0f | %.0f | %.1f | %.0f | %.0f |\n", label.c_str(), f.rtt_p50,
              f.rtt_p99, f.rps_50, f.one_way.mbps, f.echoed.mbps,
              std::max(f.one_way.longest_pause_ms, f.echoed.longest_pause_ms), f.connect_p50, f.connect_p99);
  std::fflush(stdout);
}

struct Run {
  std::string label;
  Path path;
  // The lab is included in each list; main dedupes pids across runs before placing them.
  std::vector<pid_t> processes;  // everything but this program that the path runs through
};

// Every path in turn, in three rounds of a third of the work each, so that a stretch when the
// machine is busy with something else falls on every path alike; each figure is the median of
// its rounds.
std::vector<Figures> MeasureAll(const std::vector<Run>& runs, const Durations& d) {
  constexpr int kRounds = 3;
  // Counts and the measured part of each time are split three ways, but each round keeps the full
  // warm-up. In the full run, a round has 10000 round trips, 1 s of round trips per second, 0.3 +
  // 3.0 / 3 = 1.3 s of bulk and 200 connects.
  Durations round = d;
  round.round_trips = d.round_trips / kRounds;
  round.rps_seconds = d.rps_seconds / kRounds;
  round.bulk_seconds = d.warm_seconds + (d.bulk_seconds - d.warm_seconds) / kRounds;
  round.connects = d.connects / kRounds;
  std::vector<std::vector<Figures>> rounds(runs.size());
  for (int r = 0; r < kRounds; ++r) {
    // Rounds are interleaved, so path 1, 2, 3 is measured again before any path's next round.
    for (size_t i = 0; i < runs.size(); ++i) rounds[i].push_back(Measure(runs[i].path, round));
  }
  Header();
  std::vector<Figures> all;
  for (size_t i = 0; i < runs.size(); ++i) {
    Figures f;
    for (const Figures& one : rounds[i]) {
      // Any failed round makes the whole row failed; if several rounds fail, the last one's
      // message is kept.
      if (!one.ok) f = one;
    }
    if (f.ok) {
      auto median = [&rounds, i](auto field) {
        std::vector<double> values;
        for (const Figures& one : rounds[i]) values.push_back(field(one));
        return Percentile(values, 0.5);
      };
      f.rtt_p50 = median([](const Figures& x) { return x.rtt_p50; });
      f.rtt_p99 = median([](const Figures& x) { return x.rtt_p99; });
      f.rps_50 = median([](const Figures& x) { return x.rps_50; });
      f.one_way.mbps = median([](const Figures& x) { return x.one_way.mbps; });
      f.echoed.mbps = median([](const Figures& x) { return x.echoed.mbps; });
      f.connect_p50 = median([](const Figures& x) { return x.connect_p50; });
      f.connect_p99 = median([](const Figures& x) { return x.connect_p99; });
      for (const Figures& one : rounds[i]) {  // a stall in any round counts
        f.one_way.longest_pause_ms = std::max(f.one_way.longest_pause_ms, one.one_way.longest_pause_ms);
        f.echoed.longest_pause_ms = std::max(f.echoed.longest_pause_ms, one.echoed.longest_pause_ms);
      }
    }
    all.push_back(f);
    Row(runs[i].label, f);
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // The build directory is required. Tool paths under it are fixed below: tools/lab, tools/pack
  // and src.
  std::string build;
  // The second octet of every loopback address used, so several runs with different --net values
  // keep their addresses apart.
  int net = 150;
  bool quick = false;
  // The value is wrapped in commas so that wanted() matches whole section names only.
  std::string only;  // ",idle,sizes," and the like; empty: everything
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--build") && i + 1 < argc)
      build = argv[++i];
    else if (!std::strcmp(argv[i], "--net") && i + 1 < argc)
      net = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--quick"))
      quick = true;
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      only = std::string(",") + argv[++i] + ",";
    else {
      // Any unknown or incomplete argument clears build, which leads to the usage message.
      build.clear();
      break;
    }
  }
  if (build.empty() || net < 1 || net > 254) {
    std::fprintf(stderr,
                 "usage: orvanel-relay-bench --build BUILD_DIR [--net N] [--quick] [--only SECTIONS]\n"
                 "  SECTIONS: comma-separated, of idle, pinned, sizes, sessions, split (default: all)\n");
    return 2;
  }
  char resolved[4096];
  if (realpath(build.c_str(), resolved) == nullptr) {
    std::fprintf(stderr, "no build directory at %s\n", build.c_str());
    return 2;
  }
  build = resolved;
  auto wanted = [&only](const char* section) {
    return only.empty() || only.find(std::string(",") + section + ",") != std::string::npos;
  };
  // Positional order follows Durations: round trips, round-trip seconds, bulk seconds, warm
  // seconds, connects, session bytes, idle seconds.
  const Durations d = quick ? Durations{3000, 0.6, 0.8, 0.2, 150, 64 << 10, 2}
                            : Durations{30000, 3, 3.3, 0.3, 600, 1 << 20, 10};

  // Two cores: the first two this program may use.
  cpu_set_t allowed;
  // The first two CPUs allowed to this program are used: one for the pinned run, and both for the
  // split run.
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) {
    std::fprintf(stderr, "this program may use only one core; the split placement needs two\n");
    return 2;
  }
  // The soft limit on open files is raised to the hard limit. Spawned children inherit it, which
  // covers the client's 2000 listeners and the 500 sessions per path.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  // Writing to a closed socket then returns an error instead of killing the program.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  const std::string prefix = "127." + std::to_string(net) + ".";
  char dir_template[] = "/tmp/orvanel-bench-XXXXXX";
  // The work directory holds every configuration, log and the packed client. It is removed only on
  // a normal finish.
  const std::string work = mkdtemp(dir_template);
  // Both variables are set before any spawn, so the lab and the client inherit them and keep their
  // state inside the work directory.
  setenv("HOME", work.c_str(), 1);
  setenv("ORVANEL_LOCK_DIR", work.c_str(), 1);

  // The lab: one node, an echo source and a discard source. The configuration it hands out
  // also names 1998 ports that no source serves, to fill the client's listener table.
  const std::string virtual_ip = prefix + "8.1";
  // The real echo and discard sources listen here. The direct path dials this address; the shield
  // path dials virtual_ip.
  const std::string source_ip = prefix + "9.1";
  // The second source entry, on octet 8.2, declares ports 10001 to 11998. With the two ports on
  // 8.1, this gives the 2000 listeners that the idle section counts under third octet 8.
  std::ofstream(work + "/lab.json")
      << R"({"api":{"servers":[{"address":")" << prefix << R"(0.11"}],"answers":{"10005":{"status":200,)"
      << R"("appInfo":{"appConfig":{"MaximumConnectionsPerDevice":500},"sourceServers":[)"
      << R"({"virtualIp":")" << virtual_ip << R"(","sourcePort":"7001,7002","serverType":1},)"
      << R"({"virtualIp":")" << prefix << R"(8.2","sourcePort":")" << kIdleFirstPort << "-"
      << kIdleFirstPort + kIdleListenerPorts - 1 << R"(","serverType":1}]},)"
      << R"("appClientConfig":{"IsPassShowTip":"0"}}}},)"
      << R"("rooms":[{"id":1,"level":1,"routeNodes":["10.9.0.1"],"defenseNodes":[{"address":")" << prefix
      << R"(1.1"}]}],)"
      << R"("sources":[{"virtualIp":")" << virtual_ip << R"(","sourcePort":"7001","listen":")" << source_ip
      << R"(","kind":"echo"},)"
      << R"({"virtualIp":")" << virtual_ip << R"(","sourcePort":"7002","listen":")" << source_ip
      << R"(","kind":"discard"}]})";
  // The manifest points the packed client at the lab's API address (octet 0.11) and at the client
  // binary in the build.
  std::ofstream(work + "/manifest.json")
      << R"({"client":")" << build
      << R"(/src/orvanel","config":{"name":"Bench","app":"game","ext":"exe","id":9001},)"
      << R"("appId":9001,"apiGroups":[[")" << prefix << R"(0.11"]]})";

  const pid_t lab = Spawn({build + "/tools/lab/orvanel-lab", "run", work + "/lab.json"}, work + "/lab.log");
  if (lab < 0 || !WaitForText(work + "/lab.log", "ready", 10000)) {
    std::fprintf(stderr, "the lab did not start (see %s/lab.log)\n", work.c_str());
    StopChildren();
    return 1;
  }
  // Packing runs to completion before the client starts. Its exit status is not checked here; a
  // failed pack shows up as a client that does not start.
  const pid_t pack = Spawn({build + "/tools/pack/orvanel-pack", "build", "--manifest",
                            work + "/manifest.json", "--out", work + "/client"},
                           work + "/pack.log");
  int status = 0;
  waitpid(pack, &status, 0);
  // The packer has already been reaped, so it is removed from the list; StopChildren must not
  // signal that pid again.
  g_children.erase(std::find(g_children.begin(), g_children.end(), pack));
  // The client is started from the packed output in the work directory.
  const pid_t client = Spawn({work + "/client", "--SDK"}, work + "/client.log");
  // The marker is matched as given in the client's log output.
  if (client < 0 || !WaitForText(work + "/client.log", "启动端口监听服务完成", 30000)) {
    std::fprintf(stderr, "the client did not get ready (see %s/client.log)\n", work.c_str());
    StopChildren();
    return 1;
  }

  std::vector<Run> runs;
  // The direct path runs only through the lab, which serves the sources.
  runs.push_back({"direct", {"direct", {source_ip, kEchoPort}, {source_ip, kDiscardPort}}, {lab}});

  // socat: two listeners per hop (echo and discard), each forking per connection.
  if (std::optional<std::string> socat = FindInPath("socat")) {
    // The game side dials the first socat hop at octet 3.1. That hop forwards to 4.1, which
    // forwards to the sources.
    Run run{"socat chain", {"socat", {prefix + "3.1", kEchoPort}, {prefix + "3.1", kDiscardPort}}, {}};
    bool up = true;
    for (uint16_t port : {kEchoPort, kDiscardPort}) {
      const std::string p = std::to_string(port);
      const std::vector<std::pair<std::string, std::string>> hops = {{prefix + "3.1", prefix + "4.1"},
                                                                     {prefix + "4.1", source_ip}};
      for (const auto& [from, to] : hops) {
        pid_t pid =
            Spawn({*socat, "TCP4-LISTEN:" + p + ",bind=" + from + ",reuseaddr,fork,nodelay,backlog=1024",
                   "TCP4:" + to + ":" + p + ",nodelay"},
                  work + "/socat.log");
        // pid can be −1 here. up then turns false and the whole chain is dropped, but the pid is
        // already recorded in processes.
        run.processes.push_back(pid);
        // Each listener is checked by connecting to it before the next one starts.
        up = up && pid > 0 && WaitListening({from, port}, 5000);
      }
    }
    if (up) {
      run.processes.push_back(lab);
      runs.push_back(run);
    } else {
      std::fprintf(stderr, "socat did not start (see %s/socat.log); its chain is left out\n", work.c_str());
    }
  } else {
    std::fprintf(stderr,
                 "socat is not in PATH (Debian package socat; scripts/setup installs it): the socat "
                 "chain is left out\n");
  }

  // haproxy: two instances in tcp mode, one thread each.
  if (std::optional<std::string> haproxy = FindInPath("haproxy")) {
    // Same two-hop layout as socat, on octets 5.1 and 6.1.
    Run run{"haproxy chain", {"haproxy", {prefix + "5.1", kEchoPort}, {prefix + "5.1", kDiscardPort}}, {}};
    bool up = true;
    const std::vector<std::pair<std::string, std::string>> hops = {{prefix + "5.1", prefix + "6.1"},
                                                                   {prefix + "6.1", source_ip}};
    for (size_t h = 0; h < hops.size(); ++h) {
      const std::string config = work + "/haproxy-" + std::to_string(h + 1) + ".cfg";
      // Each instance gets its own configuration file: one frontend and backend pair per port,
      // forwarding to the next hop.
      std::ofstream out(config);
      out << "global\n  nbthread 1\n  maxconn 4096\n"
          << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 1h\n  timeout server 1h\n";
      for (uint16_t port : {kEchoPort, kDiscardPort}) {
        const std::string p = std::to_string(port);
        out << "frontend in" << p << "\n  bind " << hops[h].first << ":" << p << "\n  maxconn 4096\n"
            << "  default_backend out" << p << "\n"
            << "backend out" << p << "\n  server next " << hops[h].second << ":" << p << " maxconn 4096\n";
      }
      out.close();
      // One instance per hop, both appending to one log.
      pid_t pid = Spawn({*haproxy, "-db", "-f", config}, work + "/haproxy.log");
      run.processes.push_back(pid);
      up = up && pid > 0 && WaitListening({hops[h].first, kEchoPort}, 5000) &&
           WaitListening({hops[h].first, kDiscardPort}, 5000);
    }
    if (up) {
      run.processes.push_back(lab);
      runs.push_back(run);
    } else {
      std::fprintf(stderr, "haproxy did not start (see %s/haproxy.log); its chain is left out\n",
                   work.c_str());
    }
  } else {
    std::fprintf(stderr,
                 "haproxy is not in PATH (Debian package haproxy; scripts/setup installs it): the "
                 "haproxy chain is left out\n");
  }

  // The shield is reached by dialing the virtual address; it is added last, so pinned.back() is
  // its result.
  const Path shield_path{"shield", {virtual_ip, kEchoPort}, {virtual_ip, kDiscardPort}};
  runs.push_back({"shield", shield_path, {client, lab}});

  // The lab appears in several runs, so it is listed once.
  std::vector<pid_t> everyone;
  for (const Run& run : runs) {
    for (pid_t pid : run.processes) {
      if (std::find(everyone.begin(), everyone.end(), pid) == everyone.end()) everyone.push_back(pid);
    }
  }
  // Places this program's calling thread on game_cpu and every thread of the other processes on
  // others_cpu. Threads or forked children created afterwards inherit their creator's core.
  auto place = [&](int game_cpu, int others_cpu) {
    Place(0, game_cpu);
    for (pid_t pid : everyone) Place(pid, others_cpu);
  };

  std::printf("# orvanel-relay-bench%s\n\n", quick ? " --quick" : "");
  std::printf("Cores %d and %d; every hop on loopback (127.%d.x.y).\n\n", cpus[0], cpus[1], net);

  // ---- Pinned: everything on one core.
  place(cpus[0], cpus[0]);
  {
    // Scoped so that it closes before the idle measurement. The 500 ms pause below lets its
    // session end first.
    Connection first;  // chooses the room
    uint8_t byte = 0;
    if (!first.Open(shield_path.echo) || !first.RoundTrip(&byte, 1)) {
      std::fprintf(stderr, "the first connection through the shield failed (see %s/client.log)\n",
                   work.c_str());
      StopChildren();
      return 1;
    }
  }
  orvanel::platform::SleepMs(500);  // the first session's thread ends

  if (wanted("idle")) {
    std::printf("## Idle client, 2000 listeners, no traffic\n\n");
    // This count should be 2000: the two source ports plus the idle range, all on third octet 8.
    const int listeners = ListenersOn(net, 8);
    IdleCost idle_listeners = MeasureIdle(client, d.idle_seconds);
    std::printf(
        "listeners %d, CPU %.2f %% of one core over %.0f s, VmRSS %ld KiB, threads %ld (target < 1 %%: "
        "%s)\n\n",
        listeners, idle_listeners.cpu_percent, d.idle_seconds, idle_listeners.rss_kib, idle_listeners.threads,
        Mark(listeners == 2000 && idle_listeners.cpu_percent < 1.0));
  }

  if (wanted("pinned")) {
    std::printf("## Pinned: every process on core %d\n\n", cpus[0]);
    std::vector<Figures> pinned = MeasureAll(runs, d);
    std::printf("\n");

    // Relies on the shield being the last run pushed.
    const Figures& shield = pinned.back();
    const Figures* haproxy = nullptr;
    // Matches the path label "haproxy", not the Run label "haproxy chain". If the haproxy chain
    // failed, no relative targets are checked.
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].path.label == "haproxy" && pinned[i].ok) haproxy = &pinned[i];
    }
    std::printf("### Targets (pinned)\n\n");
    if (!shield.ok) {
      std::printf("- the shield failed: %s\n", shield.failure.c_str());
    } else {
      if (haproxy != nullptr) {
        std::printf("- 64 B RTT p50 %.1f <= haproxy %.1f µs: %s\n", shield.rtt_p50, haproxy->rtt_p50,
                    Mark(shield.rtt_p50 <= haproxy->rtt_p50));
        std::printf("- 64 B RTT p99 %.1f <= haproxy %.1f µs: %s\n", shield.rtt_p99, haproxy->rtt_p99,
                    Mark(shield.rtt_p99 <= haproxy->rtt_p99));
        std::printf("- round trips/s with 50 connections %.0f >= haproxy %.0f: %s\n", shield.rps_50,
                    haproxy->rps_50, Mark(shield.rps_50 >= haproxy->rps_50));
        std::printf("- connect to first byte p50 %.0f <= 3 x haproxy %.0f µs: %s\n", shield.connect_p50,
                    haproxy->connect_p50, Mark(shield.connect_p50 <= 3 * haproxy->connect_p50));
      } else {
        std::printf("- no haproxy chain: the targets relative to it are not checked\n");
      }
      std::printf("- connect to first byte p99 %.0f < 1000 µs: %s\n", shield.connect_p99,
                  Mark(shield.connect_p99 < 1000));
      std::printf("- one way %.0f >= 100 MB/s: %s\n", shield.one_way.mbps, Mark(shield.one_way.mbps >= 100));
      std::printf("- echoed %.0f >= 50 MB/s: %s\n", shield.echoed.mbps, Mark(shield.echoed.mbps >= 50));
      const double pause = std::max(shield.one_way.longest_pause_ms, shield.echoed.longest_pause_ms);
      std::printf("- no stall (longest pause %.1f ms < %.0f ms): %s\n", pause, kStallMs,
                  Mark(pause < kStallMs));
    }
    std::printf("\n");
  }

  // ---- Bulk through the shield by write size and game-side socket buffers.
  if (wanted("sizes")) {
    std::printf("## Bulk through the shield by write size and game-side buffers (pinned)\n\n");
    std::printf(
        "| write size (bytes) | game socket buffers | one way (MB/s) | longest pause (ms) | CPU µs/MB client "
        "/ "
        "lab | echoed (MB/s) | longest pause (ms) | CPU µs/MB client / lab "
        "|\n|---|---|---|---|---|---|---|---|\n");
    {
      const std::vector<size_t> sizes =
          quick ? std::vector<size_t>{65536, 1020} : std::vector<size_t>{65536, 8192, 1020, 100};
      // A shorter transfer for each cell, keeping the same warm-up.
      Durations short_run = d;
      short_run.bulk_seconds = quick ? 0.4 : 1.5;
      for (size_t size : sizes) {
        for (int buffers : {0, 8192}) {
          // What the client and the node spend per megabyte carried.
          auto cost = [&](const Bulk& b, double client_s, double lab_s) {
            const double mb = static_cast<double>(b.bytes) / 1e6;
            char text[64];
            std::snprintf(text, sizeof text, "%.0f / %.0f", mb > 0 ? client_s * 1e6 / mb : 0,
                          mb > 0 ? lab_s * 1e6 / mb : 0);
            return std::string(text);
          };
          // CPU counters are read before and after each transfer, so each cost covers that
          // transfer alone, connection setup included.
          double client_cpu = CpuSeconds(client), lab_cpu = CpuSeconds(lab);
          Bulk one = OneWay(shield_path.discard, short_run, size, buffers);
          const std::string one_cost = cost(one, CpuSeconds(client) - client_cpu, CpuSeconds(lab) - lab_cpu);
          client_cpu = CpuSeconds(client);
          lab_cpu = CpuSeconds(lab);
          Bulk back = Echoed(shield_path.echo, short_run, size, buffers);
          const std::string back_cost =
              cost(back, CpuSeconds(client) - client_cpu, CpuSeconds(lab) - lab_cpu);
          std::printf("| %zu | %s | %s%.0f | %.1f | %s | %s%.0f | %.1f | %s |\n", size,
                      buffers ? "8 KiB" : "system default", one.ok ? "" : "failed ", one.mbps,
                      one.longest_pause_ms, one_cost.c_str(), back.ok ? "" : "failed ", back.mbps,
                      back.longest_pause_ms, back_cost.c_str());
          std::fflush(stdout);
        }
      }
    }
    std::printf("\n");
  }

  // ---- 500 sessions: idle, then all echoing at once.
  if (wanted("sessions")) {
    std::printf("## %d sessions (pinned)\n\n", kSessions);
    {
      // These shield sessions are held open through the idle measurement and then reused for the
      // shield's echo run.
      Sessions s = OpenSessions(shield_path.echo, kSessions);
      if (!s.ok) {
        std::printf("opening %d sessions through the shield failed\n\n", kSessions);
      } else {
        // Gives the client time to settle after the sessions open, before CPU is sampled.
        orvanel::platform::SleepMs(500);
        IdleCost idle = MeasureIdle(client, d.idle_seconds);
        std::printf(
            "Idle client with %d sessions open: CPU %.2f %% of one core over %.0f s, VmRSS %ld KiB, threads "
            "%ld (targets < 2 %% and < 65536 KiB: %s)\n\n",
            kSessions, idle.cpu_percent, d.idle_seconds, idle.rss_kib, idle.threads,
            Mark(idle.cpu_percent < 2.0 && idle.rss_kib < 65536));
      }
      std::printf(
          "| path | bytes echoed per session | verified | seconds | aggregate (MB/s, each byte once) |\n");
      std::printf("|---|---|---|---|---|\n");
      for (const Run& run : runs) {
        // Only the shield reuses the already-open sessions, and only if they opened. Every other
        // path opens its own 500.
        Sessions mine =
            run.path.label == "shield" && s.ok ? std::move(s) : OpenSessions(run.path.echo, kSessions);
        if (!mine.ok) {
          std::printf("| %s | %zu | could not open %d sessions | | |\n", run.label.c_str(), d.session_bytes,
                      kSessions);
          continue;
        }
        SessionsRun result = EchoOnEvery(mine, d.session_bytes);
        std::printf("| %s | %zu | %s | %.2f | %.0f |\n", run.label.c_str(), d.session_bytes,
                    result.verified ? "every byte" : "FAILED", result.seconds, result.mbps);
        std::fflush(stdout);
        // Closes this path's sessions before the next path starts. The pause gives them time to
        // end.
        mine.connections.clear();
        orvanel::platform::SleepMs(300);  // the sessions end
      }
    }
    std::printf("\n");
  }

  // ---- Split: the game side on one core, everything else on the other.
  if (wanted("split")) {
    std::printf("## Split: this program (the game side) on core %d, every other process on core %d\n\n",
                cpus[0], cpus[1]);
    // Moves the game side and every other process; the placement stays for the rest of the run.
    place(cpus[0], cpus[1]);
    // Prints its own table; the returned figures are not checked against targets.
    MeasureAll(runs, d);
    std::printf("\n");
  }

  // Children are stopped before the directory is removed, while they may still be writing their
  // logs into it.
  StopChildren();
  std::filesystem::remove_all(work);
  return 0;
}
