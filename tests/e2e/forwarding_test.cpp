// A packed client against the lab, end to end: real processes, real sockets.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <string>

#include "config/machine_identity.h"
#include "e2e/shield.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "relay/socket_factory.h"

namespace orvanel::testing {
namespace {

// This single bound is used for every wait, and it is well above the 6000 ms handshake wait that
// the no-reply case relies on.
constexpr int kWaitMs = 20000;

// The mt19937 output is cut down to char. A given seed always yields the same bytes, so a failing
// payload can be reproduced.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search restarts at pos + 1, so overlapping matches are each counted.
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(Forwarding, BytesArriveIntactBothWaysAndTheNodeSeesWhoAsks) {
  // Every test in this file uses a different net number, so no two tests share an address.
  Shield shield(111);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // This asks the lab to record each frame, which the frame checks below read.
  lab_file["recordFrames"] = true;
  ASSERT_TRUE(shield.StartLab(lab_file));
  std::string client = shield.PackClient(4242, 77);
  // RunReady waits until the client's listeners are up. Without that wait, the game's connect
  // could reach a port nobody listens on yet.
  auto process = shield.RunReady(client);

  // The game dials the virtual address, not the source's listen address. The packed client listens
  // there and forwards the bytes through the node.
  GameConnection game(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(game.connected());
  std::string payload = RandomBytes(3000, 1);
  ASSERT_TRUE(game.Send(payload));
  EXPECT_EQ(game.Receive(3000, kWaitMs), payload);

  // The game's one write of 3000 bytes reached the node as frames of at most 1020 bytes.
  ASSERT_TRUE(shield.WaitFor("frame", 3, kWaitMs));
  size_t total = 0;
  for (const nlohmann::json& frame : shield.Bodies("frame")) {
    EXPECT_LE(frame["length"].get<int>(), 1024);
    total += frame["payload"].get<size_t>();
  }
  EXPECT_EQ(total, 3000u);

  std::vector<nlohmann::json> sessions = shield.Bodies("session");
  // One game connection yields exactly one session record. Its route and node values come from the
  // single room that BasicLab defines.
  ASSERT_EQ(sessions.size(), 1u);
  const nlohmann::json& s = sessions[0];
  EXPECT_EQ(s["virtualIp"], shield.VirtualAddress());
  EXPECT_EQ(s["virtualPort"], 7001);
  EXPECT_EQ(s["routeNode"], "10.9.0.1");
  EXPECT_EQ(s["defenseNode"], shield.NodeAddress(1, 1));
  EXPECT_EQ(s["appId"], 77);
  EXPECT_EQ(s["clientId"], 4242);
  EXPECT_EQ(s["buildVersion"], "2024.07.2001");
  // An MD5 digest written in hex is 32 characters long.
  EXPECT_EQ(s["clientMD5"].get<std::string>().size(), 32u);

  // Each of these markers is one step of the launch and must appear in the client's output. The
  // last one names the virtual endpoint the game used.
  std::string out = process->OutputSoFar();
  EXPECT_NE(out.find("[DEBUG][读取应用配置信息成功]"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEBUG][当前服务器时间:"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEBUG][分配IP成功]"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEBUG][连接成功:" + shield.VirtualAddress() + ":7001]"), std::string::npos) << out;
}

TEST(Forwarding, RoomThatAnswersLongAfterTheFirstIsNotConsidered) {
  Shield shield(112);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // Both rooms have ordinary levels, but room 2's node delays its greeting by 600 ms. Room 1
  // therefore answers first, and the session must name room 1's node and route.
  lab_file["rooms"] = {
      {{"id", 1}, {"level", 1}, {"routeNodes", {"10.9.0.1"}}, {"defenseNodes", {{{"address", shield.NodeAddress(1, 1)}}}}},
      {{"id", 2},
       {"level", 2},
       {"routeNodes", {"10.9.0.2"}},
       {"defenseNodes", {{{"address", shield.NodeAddress(2, 1)}, {"greetingDelayMs", 600}}}}},
  };
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(4243, 78));
  GameConnection game(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(game.Send("hello"));
  EXPECT_EQ(game.Receive(5, kWaitMs), "hello");
  std::vector<nlohmann::json> sessions = shield.Bodies("session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["defenseNode"], shield.NodeAddress(1, 1));
  EXPECT_EQ(sessions[0]["routeNode"], "10.9.0.1");
}

TEST(Forwarding, OnlyNegativeLevelsGiveNoRoom) {
  Shield shield(113);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // The only room gets a negative level, which leaves no room to choose.
  lab_file["rooms"][0]["level"] = -1;
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(4244, 79));
  GameConnection game(shield.VirtualAddress(), 7001);
  // The listener still accepts the game. The close that follows shows that no session could be set
  // up, and no session record appears.
  ASSERT_TRUE(game.connected());
  EXPECT_TRUE(game.ClosedWithin(kWaitMs));
  EXPECT_TRUE(shield.Bodies("session").empty());
  // The output still carries a marker that names room 1's node.
  EXPECT_NE(process->OutputSoFar().find("[DEBUG][开始检测机房:" + shield.NodeAddress(1, 1) + "]"), std::string::npos);
}

TEST(Forwarding, NodeFrameLengthsOutsideFiveToThousandTwentyFourEndTheSession) {
  struct Case {
    int frame_length;
    bool ends;
  } cases[] = {{4, true}, {1025, true}, {5, false}, {1024, false}};
  // The four cases take nets 114 to 117, which is why the next test starts at 118.
  int net = 114;
  for (const auto& c : cases) {
    // A new Shield in each iteration destroys the previous lab and client at the end of the loop
    // body.
    Shield shield(net++);
    nlohmann::json lab_file = shield.BasicLab(7001);
    lab_file["rooms"][0]["defenseNodes"][0]["frameLength"] = c.frame_length;
    ASSERT_TRUE(shield.StartLab(lab_file));
    auto process = shield.RunReady(shield.PackClient(4245, 80));
    GameConnection game(shield.VirtualAddress(), 7001);
    ASSERT_TRUE(game.connected());
    if (c.ends) {
      EXPECT_TRUE(game.ClosedWithin(kWaitMs)) << c.frame_length;
    } else {
      EXPECT_EQ(game.Receive(static_cast<size_t>(c.frame_length - 4), kWaitMs),
                std::string(static_cast<size_t>(c.frame_length - 4), 'x'))
          << c.frame_length;
      // The "after" round trip shows that the session survived the edge-sized frame.
      ASSERT_TRUE(game.Send("after"));
      EXPECT_EQ(game.Receive(5, kWaitMs), "after") << c.frame_length;
    }
  }
}

TEST(Forwarding, FrameInTwoPiecesIsSentOnWhole) {
  Shield shield(118);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // With splitFrames set, the node sends each frame in two pieces. The 11-byte echo must still
  // arrive whole.
  lab_file["rooms"][0]["defenseNodes"][0]["splitFrames"] = true;
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(4246, 81));
  GameConnection game(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(game.Send("split frame"));
  EXPECT_EQ(game.Receive(11, kWaitMs), "split frame");
}

TEST(Forwarding, RefusedAndUnansweredHandshakesCloseTheGameConnection) {
  {
    Shield shield(119);
    nlohmann::json lab_file = shield.BasicLab(7001);
    lab_file["rooms"][0]["defenseNodes"][0]["replyStatus"] = 403;
    lab_file["rooms"][0]["defenseNodes"][0]["replyMessage"] = "denied";
    ASSERT_TRUE(shield.StartLab(lab_file));
    auto process = shield.RunReady(shield.PackClient(4247, 82));
    GameConnection game(shield.VirtualAddress(), 7001);
    EXPECT_TRUE(game.ClosedWithin(kWaitMs));
    // The failure marker ends with the node's replyMessage, so the refusal reason is shown to the
    // user.
    EXPECT_TRUE(process->WaitForOutput("[DEBUG][连接失败:" + shield.VirtualAddress() + ":7001]denied", kWaitMs))
        << process->OutputSoFar();
  }
  {
    // No reply: the session gives up after its 6000 ms wait.
    Shield shield(120);
    nlohmann::json lab_file = shield.BasicLab(7001);
    lab_file["rooms"][0]["defenseNodes"][0]["noReply"] = true;
    ASSERT_TRUE(shield.StartLab(lab_file));
    auto process = shield.RunReady(shield.PackClient(4248, 83));
    GameConnection game(shield.VirtualAddress(), 7001);
    // The connection is still open after 3000 ms, so the close comes from the session's wait
    // running out rather than from an immediate failure.
    EXPECT_FALSE(game.ClosedWithin(3000));
    EXPECT_TRUE(game.ClosedWithin(kWaitMs));
    EXPECT_TRUE(process->WaitForOutput("[DEBUG][关闭连接:", kWaitMs));
  }
}

TEST(Forwarding, ConnectionsBeyondTheLimitAreClosed) {
  Shield shield(121);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // With a limit of 2, the third simultaneous connection is refused.
  lab_file["maxConnections"] = 2;
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(4249, 84));
  // This connection is held through unique_ptr so that it can be closed in the middle of the test
  // with reset.
  auto first = std::make_unique<GameConnection>(shield.VirtualAddress(), 7001);
  GameConnection second(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(first->Send("one") && second.Send("two"));
  ASSERT_EQ(first->Receive(3, kWaitMs), "one");
  ASSERT_EQ(second.Receive(3, kWaitMs), "two");

  GameConnection third(shield.VirtualAddress(), 7001);
  EXPECT_TRUE(third.ClosedWithin(kWaitMs));
  EXPECT_TRUE(process->WaitForOutput("[DEBUG][关闭连接:", kWaitMs));
  // There is one start marker per accepted connection, so three here. The third connection was
  // accepted and counted before it was closed.
  EXPECT_EQ(Count(process->OutputSoFar(), "[DEBUG][开始连接:"), 3u);

  // The counter went back to 2: once one closes, a new connection is served again.
  first.reset();
  // The third connection's close marker is already present, so this can return at once. The loop
  // that follows polls up to 200 × 50 ms = 10 s until a second close marker appears.
  ASSERT_TRUE(process->WaitForOutput("[DEBUG][关闭连接:", kWaitMs));
  for (int tries = 0; tries < 200 && Count(process->OutputSoFar(), "[DEBUG][关闭连接:") < 2; ++tries) {
    platform::SleepMs(50);
  }
  GameConnection fourth(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(fourth.Send("four"));
  EXPECT_EQ(fourth.Receive(4, kWaitMs), "four");
}

TEST(Forwarding, PortConflictEndsTheLaunchUnlessTheConfigurationPassesOverIt) {
  for (bool pass_show_tip : {false, true}) {
    Shield shield(pass_show_tip ? 123 : 122);
    nlohmann::json lab_file = shield.BasicLab(7001);
    // The source now spans two ports, and the squatter takes the second one.
    lab_file["sources"][0]["sourcePort"] = "7001,7002";
    lab_file["passShowTip"] = pass_show_tip;
    ASSERT_TRUE(shield.StartLab(lab_file));
    // Somebody else already listens on one of the virtual endpoints.
    platform::Socket squatter = relay::CreateTcpSocket({config::ParseDottedQuad(shield.VirtualAddress()).value(), 7002});
    ASSERT_TRUE(squatter.valid() && squatter.Listen(1));

    // Run is used instead of RunReady because, without passShowTip, the listeners never come up
    // and the launch ends.
    auto process = shield.Run(shield.PackClient(4250, 85));
    std::string conflict = "[IP地址:" + shield.VirtualAddress() + "][端口号:7002]";
    if (!pass_show_tip) {
      ChildResult result = process->Wait(kWaitMs);
      // Even a failed launch exits with code 0. The conflict shows up on both stderr and stdout.
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_NE(result.err.find("[启动监听服务失败][端口冲突]" + conflict), std::string::npos) << result.err;
      EXPECT_NE(result.out.find("[游戏盾][SDK][启动监听服务失败][端口冲突]" + conflict), std::string::npos);
    } else {
      ASSERT_TRUE(process->WaitForOutput("[DEBUG][启动端口监听服务完成][成功:1][失败:1]", kWaitMs))
          << process->OutputSoFar();
      // With passShowTip set, the conflict is reported through API command 40008, whose Log field
      // names the conflicting endpoint, and port 7001 is still served.
      ASSERT_TRUE(shield.WaitFor("api", 1, kWaitMs, 40008));
      EXPECT_NE(shield.Bodies("api", 40008)[0]["Log"].get<std::string>().find(conflict), std::string::npos);
      GameConnection game(shield.VirtualAddress(), 7001);
      ASSERT_TRUE(game.Send("ok"));
      EXPECT_EQ(game.Receive(2, kWaitMs), "ok");
    }
  }
}

TEST(Forwarding, SecondBuildOfTheApplicationLeavesTheServicesToTheFirst) {
  Shield shield(124);
  ASSERT_TRUE(shield.StartLab(shield.BasicLab(7001)));
  auto first = shield.RunReady(shield.PackClient(4251, 86, "first"));
  // Both builds share app 86 but have different client ids and names. This one is started with no
  // arguments, unlike the default "--SDK".
  auto second = shield.Run(shield.PackClient(4252, 86, "second"), {});
  ASSERT_TRUE(second->WaitForOutput("[DEBUG][当前服务器时间:", kWaitMs)) << second->OutputSoFar();
  // The half-second pause gives the second instance time to print the address request and listener
  // steps, if it were going to.
  platform::SleepMs(500);
  std::string out = second->OutputSoFar();
  EXPECT_EQ(out.find("[DEBUG][开始请求分配IP]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[DEBUG][开始启动端口监听服务]"), std::string::npos) << out;
  // It lives on, as a launched client does; the first instance serves the game.
  second->Kill(SIGTERM);
  // After SIGTERM, the second instance exits with code 0.
  EXPECT_EQ(second->Wait(kWaitMs).exit_code, 0);
  GameConnection game(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(game.Send("via first"));
  EXPECT_EQ(game.Receive(9, kWaitMs), "via first");
}

TEST(Forwarding, LaunchFailuresShowTheirMessage) {
  struct Case {
    const char* command;
    nlohmann::json answer;
    const char* message;
  } cases[] = {
      {"10005", {{"raw", "no json here"}}, "[游戏盾][启动过程出错](ERROR:读取应用配置失败)。"},
      {"10006", {{"status", 500}}, "[游戏盾][启动过程出错](ERROR:获取服务器时间失败)。"},
      {"30001", {{"status", 200}, {"data", nlohmann::json::array()}}, "[游戏盾][启动过程出错](ERROR:获取可用节点失败)。"},
  };
  // The three cases take nets 125 to 127.
  int net = 125;
  for (const auto& c : cases) {
    Shield shield(net++);
    nlohmann::json lab_file = shield.BasicLab(7001);
    lab_file["api"]["answers"][c.command] = c.answer;
    ASSERT_TRUE(shield.StartLab(lab_file));
    ChildResult result = shield.Run(shield.PackClient(4253, 87))->Wait(kWaitMs);
    EXPECT_EQ(result.exit_code, 0) << c.command;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.command << ": " << result.err;
  }
}

TEST(Forwarding, ReportsCarryTheMinutesCountersAndPresenceComesEveryFourSeconds) {
  Shield shield(128);
  nlohmann::json lab_file = shield.BasicLab(7001);
  // This fixes the server time that the client reads at launch.
  lab_file["time"] = "2025-01-01 10:04:48";
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(4254, 88));

  // 30 exchanges, 1024 bytes each way: rates 30/60 -> 1, minute traffic 2048 bytes -> 2 KiB.
  GameConnection game(shield.VirtualAddress(), 7001);
  for (int i = 0; i < 30; ++i) {
    // The first 29 messages are 34 bytes each and the last is 1024 − 986 = 38 bytes, so each
    // direction totals exactly 1024 bytes.
    std::string message(i < 29 ? 34 : 1024 - 29 * 34, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(game.Send(message));
    ASSERT_EQ(game.Receive(message.size(), kWaitMs), message);
  }
  // The report of command 20001 may take up to 30 s to arrive. Its counters are compared as
  // strings.
  ASSERT_TRUE(shield.WaitFor("api", 1, 30000, 20001)) << process->OutputSoFar();
  nlohmann::json report = shield.Bodies("api", 20001)[0];
  EXPECT_EQ(report["connectCount"], "1");
  EXPECT_EQ(report["upstreamPacketRate"], "1");
  EXPECT_EQ(report["downstreamPacketRate"], "1");
  EXPECT_EQ(report["minTraffic"], "2");
  EXPECT_EQ(report["totalTraffic"], "2");
  EXPECT_EQ(report["appId"], 88);

  ASSERT_TRUE(shield.WaitFor("api", 3, 30000, 40007));
  std::vector<uint64_t> times;
  // Raw records are read here because Bodies drops the time each record arrived.
  for (const lab::Record& record : shield.lab().Records()) {
    if (record.command == 40007) times.push_back(record.time_ms);
  }
  for (size_t i = 1; i < times.size(); ++i) {
    // Consecutive presence messages must be between 3000 and 5000 ms apart, which is four seconds
    // give or take one.
    EXPECT_GE(times[i] - times[i - 1], 3000u);
    EXPECT_LE(times[i] - times[i - 1], 5000u);
  }
}

}  // namespace
}  // namespace orvanel::testing

namespace orvanel::testing {
namespace {

TEST(Forwarding, ChosenRoomThatDiesIsForgottenAndAnotherRoomServes) {
  Shield shield(129);
  nlohmann::json lab_file = shield.BasicLab(7001);
  nlohmann::json room1 = {{"id", 1},
                          {"level", 1},
                          {"routeNodes", {"10.9.0.1"}},
                          {"defenseNodes", {{{"address", shield.NodeAddress(1, 1)}}}}};
  nlohmann::json room2 = {{"id", 2},
                          {"level", 1},
                          {"routeNodes", {"10.9.0.2"}},
                          {"defenseNodes", {{{"address", shield.NodeAddress(2, 1)}, {"greetingDelayMs", 600}}}}};
  lab_file["rooms"] = {room1, room2};
  ASSERT_TRUE(shield.StartLab(lab_file));
  auto process = shield.RunReady(shield.PackClient(4255, 89));
  {
    GameConnection game(shield.VirtualAddress(), 7001);
    ASSERT_TRUE(game.Send("room one"));
    ASSERT_EQ(game.Receive(8, kWaitMs), "room one");
    ASSERT_EQ(shield.Bodies("session").at(0)["defenseNode"], shield.NodeAddress(1, 1));
  }

  // Room 1 is knocked offline; the rest of the network lives on.
  nlohmann::json survivors = lab_file;
  survivors["rooms"] = {room2};
  // Command 30001 now answers with an empty data list, the answer that ended a launch in the
  // launch-failure test. The game must still be served, this time through room 2.
  survivors["api"]["answers"]["30001"] = {{"status", 200}, {"data", nlohmann::json::array()}};
  // StartLab destroys the running lab first. Room 1's node address is then left unserved while the
  // other addresses are bound again.
  ASSERT_TRUE(shield.StartLab(survivors));

  GameConnection game(shield.VirtualAddress(), 7001);
  ASSERT_TRUE(game.Send("room two"));
  EXPECT_EQ(game.Receive(8, kWaitMs), "room two");
  // After the restart only one session is seen, and it names room 2's node.
  ASSERT_EQ(shield.Bodies("session").size(), 1u);
  EXPECT_EQ(shield.Bodies("session")[0]["defenseNode"], shield.NodeAddress(2, 1));
  // The output carries a marker that names room 1 as the room to be chosen again.
  EXPECT_NE(process->OutputSoFar().find("[DEBUG][机房无响应,重新选择机房:1]"), std::string::npos);
}

}  // namespace
}  // namespace orvanel::testing
