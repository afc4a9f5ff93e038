// The relay benchmark: round trips, throughput and connection set-up through the shield (game
// side -> client -> lab defense node -> echo server), beside the same measurements made
// directly against the echo server, in one run on the same machine.
//
//   orvanel-relay-bench --build BUILD_DIR [--net N] [--quick]
//
// It starts the lab and a packed client as child processes on 127.N.x.y, measures, prints a
// Markdown table and stops everything. The first connection through the shield (which
// chooses the room) is made before any measurement.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/machine_identity.h"
#include "platform/clock.h"
#include "platform/socket.h"

extern char** environ;

namespace {

using orvanel::platform::IoResult;
using orvanel::platform::NetStatus;
using orvanel::platform::Socket;
using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Target {
  std::string label;
  std::string address;
  uint16_t port;
};

// A blocking connection (waits bounded by poll) with no delay.
class Connection {
 public:
  bool Open(const Target& target) {
    socket_ = Socket::Tcp();
    socket_.SetNoDelay(true);
    socket_.SetNonBlocking(true);
    NetStatus status = socket_.Connect({orvanel::config::ParseDottedQuad(target.address).value(), target.port});
    if (status == NetStatus::kWouldBlock) {
      orvanel::platform::WaitEntry entry{&socket_, orvanel::platform::kWritable, 0};
      orvanel::platform::WaitForSockets({&entry, 1}, 5000);
      status = socket_.ConnectResult();
    }
    return status == NetStatus::kOk;
  }
  bool SendAll(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      IoResult sent = socket_.Send({data + done, size - done});
      if (sent.status == NetStatus::kOk) {
        done += sent.bytes;
      } else if (sent.status == NetStatus::kWouldBlock) {
        orvanel::platform::WaitEntry entry{&socket_, orvanel::platform::kWritable, 0};
        if (orvanel::platform::WaitForSockets({&entry, 1}, 10000) <= 0) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  bool ReceiveAll(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      IoResult got = socket_.Receive({data + done, size - done});
      if (got.status == NetStatus::kOk) {
        done += got.bytes;
      } else if (got.status == NetStatus::kWouldBlock) {
        orvanel::platform::WaitEntry entry{&socket_, orvanel::platform::kReadable, 0};
        if (orvanel::platform::WaitForSockets({&entry, 1}, 10000) <= 0) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  bool RoundTrip(uint8_t* buffer, size_t size) { return SendAll(buffer, size) && ReceiveAll(buffer, size); }

 private:
  Socket socket_;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

struct Figures {
  double rtt_p50 = 0, rtt_p99 = 0;  // µs, 64-byte round trips
  double rps_50 = 0;                // round trips per second over 50 connections
  double bulk_mbps = 0;             // MB/s echoed (sent and received concurrently)
  double connect_p50 = 0, connect_p99 = 0;  // µs, connect to first echoed byte
  bool ok = true;
};

Figures Measure(const Target& target, bool quick) {
  Figures f;
  const int round_trips = quick ? 2000 : 20000;
  {
    Connection c;
    if (!c.Open(target)) return {.ok = false};
    uint8_t buffer[64] = {};
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) c.RoundTrip(buffer, sizeof buffer);  // warm up
    for (int i = 0; i < round_trips; ++i) {
      auto start = Clock::now();
      if (!c.RoundTrip(buffer, sizeof buffer)) return {.ok = false};
      samples.push_back(MicrosSince(start));
    }
    f.rtt_p50 = Percentile(samples, 0.50);
    f.rtt_p99 = Percentile(samples, 0.99);
  }
  {
    const int connections = 50;
    const auto duration = std::chrono::milliseconds(quick ? 1000 : 3000);
    std::atomic<long> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    auto until = Clock::now() + duration;
    for (int t = 0; t < connections; ++t) {
      threads.emplace_back([&] {
        Connection c;
        if (!c.Open(target)) {
          failed = true;
          return;
        }
        uint8_t buffer[64] = {};
        long n = 0;
        while (Clock::now() < until) {
          if (!c.RoundTrip(buffer, sizeof buffer)) {
            failed = true;
            return;
          }
          ++n;
        }
        total += n;
      });
    }
    auto start = Clock::now();
    for (auto& t : threads) t.join();
    f.rps_50 = static_cast<double>(total.load()) / (MicrosSince(start) / 1e6);
    if (failed) f.ok = false;
  }
  {
    const size_t bytes = quick ? (16u << 20) : (128u << 20);
    Connection c;
    if (!c.Open(target)) return {.ok = false};
    std::atomic<bool> failed{false};
    auto start = Clock::now();
    std::thread writer([&] {
      std::vector<uint8_t> chunk(65536, 0x5a);
      for (size_t sent = 0; sent < bytes; sent += chunk.size()) {
        if (!c.SendAll(chunk.data(), std::min(chunk.size(), bytes - sent))) {
          failed = true;
          return;
        }
      }
    });
    std::vector<uint8_t> in(65536);
    size_t received = 0;
    while (received < bytes && !failed) {
      size_t want = std::min(in.size(), bytes - received);
      if (!c.ReceiveAll(in.data(), want)) {
        failed = true;
        break;
      }
      received += want;
    }
    writer.join();
    f.bulk_mbps = static_cast<double>(bytes) / (MicrosSince(start));
    if (failed) f.ok = false;
  }
  {
    std::vector<double> samples;
    for (int i = 0; i < (quick ? 100 : 500); ++i) {
      auto start = Clock::now();
      Connection c;
      uint8_t byte = 1;
      if (!c.Open(target) || !c.RoundTrip(&byte, 1)) return {.ok = false};
      samples.push_back(MicrosSince(start));
    }
    f.connect_p50 = Percentile(samples, 0.50);
    f.connect_p99 = Percentile(samples, 0.99);
  }
  return f;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool WaitForText(const std::string& file, const std::string& text, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
    orvanel::platform::SleepMs(50);
  }
  return false;
}

void Row(const char* label, const Figures& f) {
  if (!f.ok) {
    std::printf("| %s | failed | | | | | |\n", label);
    return;
  }
  std::printf("| %s | %.1f | %.1f | %.0f | %.1f | %.1f | %.1f |\n", label, f.rtt_p50, f.rtt_p99, f.rps_50, f.bulk_mbps,
              f.connect_p50, f.connect_p99);
}

}  // namespace

int main(int argc, char** argv) {
  std::string build;
  int net = 240;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--build") && i + 1 < argc) build = argv[++i];
    else if (!std::strcmp(argv[i], "--net") && i + 1 < argc) net = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--quick")) quick = true;
    else {
      std::fprintf(stderr, "usage: orvanel-relay-bench --build BUILD_DIR [--net N] [--quick]\n");
      return 2;
    }
  }
  if (build.empty()) return 2;
  char resolved[4096];
  if (realpath(build.c_str(), resolved) == nullptr) {
    std::fprintf(stderr, "no build directory at %s\n", build.c_str());
    return 2;
  }
  build = resolved;
  signal(SIGPIPE, SIG_IGN);
  std::string prefix = "127." + std::to_string(net) + ".";
  char dir_template[] = "/tmp/orvanel-bench-XXXXXX";
  std::string work = mkdtemp(dir_template);
  setenv("HOME", work.c_str(), 1);
  setenv("ORVANEL_LOCK_DIR", work.c_str(), 1);

  std::ofstream(work + "/lab.json") << R"({"api":{"servers":[{"address":")" << prefix << R"(0.11"}]},)"
      << R"("rooms":[{"id":1,"level":1,"routeNodes":["10.9.0.1"],"defenseNodes":[{"address":")" << prefix << R"(1.1"}]}],)"
      << R"("sources":[{"virtualIp":")" << prefix << R"(8.1","sourcePort":"7001","serverType":1,"listen":")" << prefix
      << R"(9.1","kind":"echo","name":"echo"}]})";
  std::ofstream(work + "/manifest.json")
      << R"({"client":")" << build << R"(/src/orvanel","config":{"name":"Bench","app":"game","ext":"exe","id":9001},)"
      << R"("appId":9001,"apiGroups":[[")" << prefix << R"(0.11"]]})";

  pid_t lab = Spawn({build + "/tools/lab/orvanel-lab", "run", work + "/lab.json"}, work + "/lab.log");
  if (lab < 0 || !WaitForText(work + "/lab.log", "ready", 10000)) {
    std::fprintf(stderr, "the lab did not start (see %s/lab.log)\n", work.c_str());
    return 1;
  }
  pid_t pack = Spawn({build + "/tools/pack/orvanel-pack", "build", "--manifest", work + "/manifest.json", "--out",
                      work + "/client"},
                     work + "/pack.log");
  int status = 0;
  waitpid(pack, &status, 0);
  pid_t client = Spawn({work + "/client", "--SDK"}, work + "/client.log");
  if (!WaitForText(work + "/client.log", "启动端口监听服务完成", 30000)) {
    std::fprintf(stderr, "the client did not get ready (see %s/client.log)\n", work.c_str());
    kill(lab, SIGTERM);
    return 1;
  }

  Target shield{"shield", prefix + "8.1", 7001};
  Target direct{"direct", prefix + "9.1", 7001};
  {
    Connection first;  // chooses the room
    uint8_t byte = 0;
    if (!first.Open(shield) || !first.RoundTrip(&byte, 1)) std::fprintf(stderr, "first connection failed\n");
  }

  std::printf("| path | 64 B RTT p50 (µs) | 64 B RTT p99 (µs) | round trips/s, 50 conns | bulk echoed (MB/s) | "
              "connect to first byte p50 (µs) | p99 (µs) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  Row("direct", Measure(direct, quick));
  Row("shield", Measure(shield, quick));

  kill(client, SIGTERM);
  kill(lab, SIGTERM);
  waitpid(client, &status, 0);
  waitpid(lab, &status, 0);
  return 0;
}
