// Faults the shield must survive, end to end: a packed client against the lab, whose nodes die
// or misbehave, whose configuration names more listeners than the client holds, and which
// carries many sessions in rounds without keeping anything of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/shield.h"
#include "platform/clock.h"

namespace orvanel::testing {
namespace {

constexpr int kWaitMs = 20000;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Sends `text` and expects it back.
void ExpectEcho(GameConnection& game, const std::string& text) {
  ASSERT_TRUE(game.Send(text)) << text;
  EXPECT_EQ(game.Receive(text.size(), kWaitMs), text);
}

std::vector<nlohmann::json> SessionsAt(Shield& shield, const std::string& node) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& session : shield.Bodies("session")) {
    if (session["defenseNode"] == node) found.push_back(session);
  }
  return found;
}

TEST(Faults, NodeThatDiesEndsItsOwnSessionsOnly) {
  Shield shield(140);
  const std::string a = shield.NodeAddress(1, 1);
  const std::string b = shield.NodeAddress(1, 2);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // A greets first whenever it runs; B is the room's slower node.
  lab_file["rooms"][0]["defenseNodes"] = {{{"address", a}}, {{"address", b}, {"greetingDelayMs", 600}}};
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(UniqueClientId(), 140));

  // While A is down the game's first connection goes through B; once A is back, the next
  // through A.
  ASSERT_TRUE(shield.lab().StopNode(a));
  GameConnection via_b(shield.VirtualAddress(), 7001);
  ExpectEcho(via_b, "through b");
  ASSERT_EQ(SessionsAt(shield, b).size(), 1u);
  ASSERT_TRUE(shield.lab().RestartNode(a));
  GameConnection via_a(shield.VirtualAddress(), 7001);
  ExpectEcho(via_a, "through a");
  ASSERT_EQ(SessionsAt(shield, a).size(), 1u);

  // A dies in the middle of its session: that game connection closes, B's goes on, and a new
  // connection finds B.
  ASSERT_TRUE(shield.lab().StopNode(a));
  EXPECT_TRUE(via_a.ClosedWithin(kWaitMs));
  ExpectEcho(via_b, "b goes on");
  GameConnection after(shield.VirtualAddress(), 7001);
  ExpectEcho(after, "after a died");
  EXPECT_EQ(SessionsAt(shield, b).size(), 2u);
  EXPECT_TRUE(process->WaitForOutput("[DEBUG][关闭连接:", kWaitMs));
  EXPECT_EQ(Count(process->OutputSoFar(), "[DEBUG][关闭连接:"), 1u);
}

TEST(Faults, NodeFrameOfABadLengthEndsThatSessionOnly) {
  int net = 141;
  for (int length : {4, 1025}) {
    Shield shield(net++);
    nlohmann::json lab_file = shield.BasicLab(7001);
    lab_file["rooms"][0]["defenseNodes"][0]["frameLength"] = length;
    lab_file["rooms"][0]["defenseNodes"][0]["frameLengthOn"] = "BAD FRAME PLEASE";
    ASSERT_TRUE(shield.StartLab(lab_file));
    auto process = shield.RunReady(shield.PackClient(UniqueClientId(), 141));

    std::vector<std::unique_ptr<GameConnection>> games;
    for (int i = 0; i < 3; ++i) {
      games.push_back(std::make_unique<GameConnection>(shield.VirtualAddress(), 7001));
      ExpectEcho(*games.back(), "hello " + std::to_string(i));
    }
    ASSERT_TRUE(games[1]->Send("BAD FRAME PLEASE"));
    EXPECT_TRUE(games[1]->ClosedWithin(kWaitMs)) << length;
    ExpectEcho(*games[0], "still here 0");
    ExpectEcho(*games[2], "still here 2");
    GameConnection fresh(shield.VirtualAddress(), 7001);
    ExpectEcho(fresh, "a new one");
    EXPECT_EQ(Count(process->OutputSoFar(), "[DEBUG][关闭连接:"), 1u) << length;
  }
}

// An answer that is no JSON ends its step at once with the step's message (no retry: the answer
// came); the client exits cleanly. (A configuration that is no JSON: Forwarding.LaunchFailuresShowTheirMessage.)
TEST(Faults, GarbledAnswersEndTheLaunchWithTheirStepsMessage) {
  struct Case {
    const char* command;
    const char* raw;
    const char* message;
    const char* line;  // what the client writes besides, if anything
  } cases[] = {
      {"10006", "\x01\xff garbage", "[游戏盾][启动过程出错](ERROR:获取服务器时间失败)。", ""},
      {"30001", R"({"status":200,"data":[{"roomId":1,)", "[游戏盾][启动过程出错](ERROR:获取可用节点失败)。",
       "[SDK][分配可用节点][JSON数据结构无效]"},
  };
  int net = 146;
  for (const Case& c : cases) {
    Shield shield(net++);
    nlohmann::json lab_file = shield.BasicLab(7001);
    lab_file["api"]["answers"][c.command] = {{"raw", c.raw}};
    ASSERT_TRUE(shield.StartLab(lab_file));
    ChildResult result = shield.Run(shield.PackClient(UniqueClientId(), 146))->Wait(kWaitMs);
    EXPECT_EQ(result.exit_code, 0) << c.command;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.command << ": " << result.err;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << c.command << ": " << result.out;
    EXPECT_EQ(shield.Bodies("api", static_cast<uint32_t>(std::stoul(c.command))).size(), 1u) << c.command;
  }
}

// More address and port pairs than the listener table's 2000 slots: the 2001st cannot listen.
// With the pass-show-tip flag the launch goes on and the 2000 serve; without it the launch ends
// with the listener message.
TEST(Faults, ListenerTableFullRefusesTheRest) {
  for (bool pass_show_tip : {true, false}) {
    Shield shield(pass_show_tip ? 143 : 144);
    const std::string beyond = shield.Address(8, 2);
    nlohmann::json lab_file = shield.BasicLab(20001);
    lab_file["sources"][0]["sourcePort"] = "20001,22000";  // the lab serves the two we dial
    lab_file["api"]["answers"]["10005"] = {
        {"status", 200},
        {"appInfo",
         {{"sourceServers",
           {{{"virtualIp", shield.VirtualAddress()}, {"sourcePort", "20001-22000"}, {"serverType", 1}},
            {{"virtualIp", beyond}, {"sourcePort", "7001"}, {"serverType", 1}}}}}},
        {"appClientConfig", {{"IsPassShowTip", pass_show_tip ? "1" : "0"}}},
    };
    ASSERT_TRUE(shield.StartLab(lab_file));
    auto process = shield.Run(shield.PackClient(UniqueClientId(), 143));
    const std::string refused = "[启动监听服务失败][端口冲突][IP地址:" + beyond + "][端口号:7001]";

    if (!pass_show_tip) {
      ChildResult result = process->Wait(60000);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_NE(result.err.find(refused), std::string::npos) << result.err;
      EXPECT_EQ(result.out.find("[DEBUG][启动端口监听服务完成]"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(process->WaitForOutput("[DEBUG][启动端口监听服务完成][成功:2000][失败:1]", 60000))
        << process->OutputSoFar().substr(0, 4000);
    EXPECT_NE(process->OutputSoFar().find("[游戏盾][SDK]" + refused), std::string::npos);
    for (uint16_t port : {20001, 22000}) {
      GameConnection game(shield.VirtualAddress(), port);
      ExpectEcho(game, "port " + std::to_string(port));
    }
    GameConnection nobody(beyond, 7001);
    EXPECT_FALSE(nobody.connected());
  }
}

// Reads the client's output as it comes, so that its debug lines never fill the pipe, and
// counts the sessions it has closed.
class OutputPump {
 public:
  explicit OutputPump(ChildProcess& process) : thread_([this, &process] { Run(process); }) {}
  ~OutputPump() {
    stop_.store(true);
    thread_.join();
  }
  size_t closed() const { return closed_.load(); }
  // Waits until at least `count` sessions have closed.
  bool WaitClosed(size_t count, int timeout_ms) const {
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
    while (closed() < count) {
      if (platform::MonotonicMs() > deadline) return false;
      platform::SleepMs(20);
    }
    return true;
  }

 private:
  void Run(ChildProcess& process) {
    const std::string line = "[DEBUG][关闭连接:";
    size_t next = 0;  // where the next line may begin
    size_t seen = 0;
    while (!stop_.load()) {
      const std::string out = process.OutputSoFar();  // one piece more each time
      for (size_t pos = out.find(line, next); pos != std::string::npos; pos = out.find(line, next)) {
        closed_.fetch_add(1);
        next = pos + line.size();
      }
      if (out.size() >= line.size()) next = std::max(next, out.size() - line.size() + 1);
      if (out.size() == seen) platform::SleepMs(10);
      seen = out.size();
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<size_t> closed_{0};
  std::thread thread_;
};

size_t EntriesIn(const std::string& folder) {
  std::error_code error;
  size_t n = 0;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it(folder, error); !error && it != end; it.increment(error)) {
    ++n;
  }
  return n;
}

struct Usage {
  size_t fds = 0;
  size_t threads = 0;
};

Usage UsageOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {EntriesIn(proc + "/fd"), EntriesIn(proc + "/task")};
}

TEST(Faults, FiveHundredSessionsInRoundsLeaveNoSocketOrThreadBehind) {
  constexpr size_t kSessions = 500;
  constexpr int kRounds = 3;
  Shield shield(145);
  ASSERT_TRUE(shield.StartLab(shield.BasicLab(7001)));
  auto process = shield.RunReady(shield.PackClient(UniqueClientId(), 145));
  OutputPump pump(*process);

  // A first session chooses the room; what the client holds at rest is measured after it, as
  // the least of a few looks (a report may hold a connection for a moment).
  {
    GameConnection first(shield.VirtualAddress(), 7001);
    ExpectEcho(first, "first");
  }
  ASSERT_TRUE(pump.WaitClosed(1, kWaitMs));
  Usage rest = UsageOf(process->pid());
  for (int i = 0; i < 12; ++i) {
    platform::SleepMs(100);
    Usage now = UsageOf(process->pid());
    rest = {std::min(rest.fds, now.fds), std::min(rest.threads, now.threads)};
  }

  for (int round = 0; round < kRounds; ++round) {
    // One at a time in, each echoing before the next comes (a burst would only meet the
    // listener's backlog of 30); then all 500 at once, all open together.
    std::vector<std::unique_ptr<GameConnection>> games;
    for (size_t i = 0; i < kSessions; ++i) {
      games.push_back(std::make_unique<GameConnection>(shield.VirtualAddress(), 7001));
      const std::string payload = RandomBytes(1500, static_cast<unsigned>(round * kSessions + i));
      ASSERT_TRUE(games.back()->Send(payload)) << round << "/" << i;
      ASSERT_EQ(games.back()->Receive(payload.size(), kWaitMs), payload) << round << "/" << i;
    }
    for (size_t i = 0; i < kSessions; ++i) {
      ASSERT_TRUE(games[i]->Send(RandomBytes(700, static_cast<unsigned>(i)))) << round << "/" << i;
    }
    for (size_t i = 0; i < kSessions; ++i) {
      ASSERT_EQ(games[i]->Receive(700, kWaitMs), RandomBytes(700, static_cast<unsigned>(i))) << round << "/" << i;
    }
    // Every session is open now: each holds a thread and two sockets in the client.
    Usage busy = UsageOf(process->pid());
    EXPECT_GE(busy.threads, rest.threads + kSessions) << round;
    EXPECT_GE(busy.fds, rest.fds + 2 * kSessions) << round;
    games.clear();
    ASSERT_TRUE(pump.WaitClosed(1 + (round + 1) * kSessions, 60000)) << round << ": " << pump.closed();
  }

  // Everything the sessions held is given back.
  Usage after = UsageOf(process->pid());
  const uint64_t deadline = platform::MonotonicMs() + 30000;
  while ((after.fds > rest.fds || after.threads > rest.threads) && platform::MonotonicMs() < deadline) {
    platform::SleepMs(100);
    after = UsageOf(process->pid());
  }
  EXPECT_LE(after.fds, rest.fds);
  EXPECT_LE(after.threads, rest.threads);
  EXPECT_EQ(pump.closed(), 1 + kRounds * kSessions);
}

}  // namespace
}  // namespace orvanel::testing
