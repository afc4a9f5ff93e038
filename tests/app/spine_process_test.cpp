// The client as a process: start-up failures, "--DEL", the single-instance decision across
// real processes, and the ways the process ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "app/mutexes.h"
#include "platform/named_mutex.h"
#include "platform/resources.h"
#include "support/child_process.h"
#include "support/client_fixture.h"
#include "support/sandbox.h"

namespace orvanel::app {
namespace {

using testing::ChildProcess;
using testing::ChildResult;

// Limit in milliseconds for every child run and output wait below; the slowest case, a directory
// given to "--DEL", spends about 30 × 100 ms = 3 s in deletion rounds, well inside it.
constexpr int kTimeoutMs = 30000;

// The client as built, used where the real configuration path must run without any test hooks.
std::string Client() { return testing::BuildPath("src/orvanel"); }
// A test build of the client that the tests below steer through ORVANEL_FAKE_* environment
// variables and observe through its "[TEST]" output lines.
std::string SpineClient() { return testing::BuildPath("tests/app/orvanel_spine_client"); }

// Each case fails while the configuration is read: no document, JSON cut off inside the object, a
// key of 120 "A" characters, and an id of 0. Every one must end with code 0 and the configuration
// error on stderr.
TEST(StartupFailure, ConfigurationProblemsShowTheirMessageAndExitZero) {
  struct Case {
    const char* label;
    std::string document;  // empty: no ".json" file at all
  } cases[] = {
      {"no document", ""},
      {"not json", "{\"id\": 4"},
      {"broken key", R"({"id": 42, "key": ")" + std::string(120, 'A') + "\"}"},
      {"id zero", R"({"id": 0, "key": ")" + std::string(120, 'A') + "\"}"},
  };
  for (const auto& c : cases) {
    testing::Sandbox sandbox;
    std::string path =
        testing::InstallClient(sandbox, Client(), "bin", "client", c.document.empty() ? "x" : c.document);
    // InstallClient always writes path + ".json", so the empty case writes a placeholder and then
    // deletes it.
    if (c.document.empty()) std::filesystem::remove(path + ".json");
    ChildResult result = testing::RunChild({path}, {}, kTimeoutMs);
    EXPECT_EQ(result.exit_code, 0) << c.label;
    EXPECT_NE(result.err.find("[游戏盾][启动过程出错](ERROR:初始化配置文件失败)。"), std::string::npos)
        << c.label << ": " << result.err;
  }
}

// A packed client whose embedded key was damaged after packing.
TEST(StartupFailure, PackedClientWithABrokenKeyShowsTheConfigurationMessage) {
  testing::Sandbox sandbox;
  // The manifest gives the packer the client binary, a configuration, application id 7 and one API
  // group.
  std::string manifest = sandbox.Write(
      "manifest.json", R"({"client": ")" + Client() +
                           R"(", "config": {"name": "Demo", "id": 42}, "appId": 7, "apiGroups": [["127.0.0.1"]]})");
  std::string packed = sandbox.Path("client");
  ChildResult pack = testing::RunChild({testing::BuildPath("tools/pack/orvanel-pack"), "build", "--manifest", manifest,
                                        "--out", packed});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  std::string document = R"({"name": "Demo", "id": 42, "key": "KVQ)" + std::string(200, 'Q') + "\"}";
  std::string error;
  // Overwrites the TEXT resource 132 of the packed binary with a document whose key text cannot be
  // used.
  ASSERT_TRUE(platform::UpdateResources(
      packed, {{"TEXT", 132, std::vector<uint8_t>(document.begin(), document.end())}}, &error))
      << error;
  ChildResult result = testing::RunChild({packed}, {}, kTimeoutMs);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("[游戏盾][启动过程出错](ERROR:初始化配置文件失败)。"), std::string::npos) << result.err;
}

// Switches match ignoring case, so "--del" counts, but only the path after the first one is
// deleted. ORVANEL_FAKE_LAUNCH=fail makes the launch fail, so the process ends once start-up is
// done.
TEST(StartupDelete, FirstDelPathIsDeletedAndALockedOneIsGivenUpOn) {
  testing::Sandbox sandbox;
  std::string client = testing::InstallClient(sandbox, SpineClient(), "bin", "client",
                                              testing::ConfigDocument(testing::UniqueClientId(), 7));
  std::string first = sandbox.Write("old/first", "1");
  std::string second = sandbox.Write("old/second", "2");
  ChildResult result = testing::RunChild({client, "--del", first, "--DEL", second},
                                         {"ORVANEL_FAKE_LAUNCH=fail"}, kTimeoutMs);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));

  // A directory cannot be deleted as a file: 30 rounds, then start-up goes on to the launch.
  sandbox.Write("locked/inside", "x");
  result = testing::RunChild({client, "--DEL", sandbox.Path("locked")}, {"ORVANEL_FAKE_LAUNCH=fail"},
                             kTimeoutMs);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(sandbox.Path("locked/inside")));
  EXPECT_NE(result.out.find("[TEST][launch:fail]"), std::string::npos) << result.out;
}

TEST(SingleInstance, SecondStartWaitsForReadinessThenStartsTheGame) {
  testing::Sandbox sandbox;
  int64_t client_id = testing::UniqueClientId();
  std::string client = testing::InstallClient(sandbox, SpineClient(), "bin", "client",
                                              testing::ConfigDocument(client_id, 7));
  std::string go = sandbox.Path("go");
  std::string game_log = sandbox.Path("games.log");
  std::vector<std::string> env = {"ORVANEL_FAKE_GAME_LOG=" + game_log};

  // "wait:<path>" holds the first instance inside its launch until that file exists, so the test
  // decides when it becomes ready.
  ChildProcess first({client}, {"ORVANEL_FAKE_LAUNCH=wait:" + go, env[0]});
  // From here the first instance holds its instance lock but has not signalled readiness.
  ASSERT_TRUE(first.WaitForOutput("[TEST][launch:wait:", kTimeoutMs)) << first.OutputSoFar();

  // Still starting: the second start ends silently and starts no game.
  ChildResult second = testing::RunChild({client}, env, kTimeoutMs);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out.find("[TEST][launch"), std::string::npos);
  // The fake game start writes to games.log, so no log means no game was started.
  EXPECT_FALSE(std::filesystem::exists(game_log));

  testing::WriteFile(go, "");
  ASSERT_TRUE(first.WaitForOutput("[TEST][ready:1]", kTimeoutMs)) << first.OutputSoFar();

  // Ready: a second start launches the game against the first instance, unwatched.
  second = testing::RunChild({client}, env, kTimeoutMs);
  EXPECT_EQ(second.exit_code, 0);
  // watch=0: the game was started for the running instance and this process did not watch it.
  EXPECT_EQ(testing::ReadFile(game_log), "start watch=0\n");

  // In SDK mode it never does.
  second = testing::RunChild({client, "--SDK"}, env, kTimeoutMs);
  EXPECT_EQ(second.exit_code, 0);
  // Still exactly one line, so the "--SDK" start added no game.
  EXPECT_EQ(testing::ReadFile(game_log), "start watch=0\n");

  // A killed first instance leaves no lock behind.
  std::string suffix = std::to_string(client_id);
  EXPECT_TRUE(platform::NamedMutex::Exists(InstanceMutexName(suffix)));
  // SIGKILL cannot be caught, so the client gets no chance to clean up; the lock must vanish
  // anyway.
  first.Kill(SIGKILL);
  first.Wait(kTimeoutMs);
  EXPECT_FALSE(platform::NamedMutex::Exists(InstanceMutexName(suffix)));
  EXPECT_FALSE(platform::NamedMutex::Exists(ReadyMutexName(suffix)));
}

TEST(SingleInstance, TerminationEndsTheMessageLoopWithCodeZero) {
  testing::Sandbox sandbox;
  int64_t client_id = testing::UniqueClientId();
  std::string client = testing::InstallClient(sandbox, SpineClient(), "bin", "client",
                                              testing::ConfigDocument(client_id, 7));
  ChildProcess running({client}, {"ORVANEL_FAKE_LAUNCH=ready"});
  ASSERT_TRUE(running.WaitForOutput("[TEST][ready:1]", kTimeoutMs)) << running.OutputSoFar();
  // SIGTERM, unlike SIGKILL, can be handled, so the client can leave its message loop, exit with 0
  // and release the lock.
  running.Kill(SIGTERM);
  ChildResult result = running.Wait(kTimeoutMs);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(platform::NamedMutex::Exists(InstanceMutexName(std::to_string(client_id))));
}

}  // namespace
}  // namespace orvanel::app
