// The player's whole road with real processes: a packed client that carries the demo game as its
// package updates itself to the newer, signed client the lab offers, releases the game beside itself,
// starts it, and the game plays through the shield.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/message.h"
#include "config/file_digest.h"
#include "platform/clock.h"
#include "shield.h"
#include "support/sandbox.h"

namespace orvanel::testing {
namespace {

// The processes that run `path` (the client replaces itself, so its pid is not ours to know).
std::vector<pid_t> ProcessesRunning(const std::string& path) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == path) found.push_back(std::stoi(name));
  }
  return found;
}

// Ends every process that runs one of `paths`, within a bounded wait.
void EndAll(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    for (pid_t pid : ProcessesRunning(path)) kill(pid, SIGTERM);
  }
  const uint64_t deadline = platform::MonotonicMs() + 5000;
  for (const std::string& path : paths) {
    while (!ProcessesRunning(path).empty() && platform::MonotonicMs() < deadline) platform::SleepMs(20);
    for (pid_t pid : ProcessesRunning(path)) kill(pid, SIGKILL);
  }
}

TEST(PlayerRoad, ClientUpdatesItselfSignedReleasesTheGameAndTheGamePlaysThroughTheShield) {
  Shield shield(170);
  // The operator signs the update; the client carries the public key.
  const std::string pack = BuildPath("tools/pack/orvanel-pack");
  ChildResult keygen = RunChild({pack, "keygen", "--out", shield.sandbox().Path("update-key")});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const nlohmann::json changes = {
      {"config", {{"ext", nullptr}, {"isTransfer", 1}}},
      {"package", BuildPath("tools/demo-game/orvanel-demo-game")},
      {"updateKey", keygen.out.substr(0, keygen.out.find('\n'))},
  };
  const std::string client = shield.PackClient(42, 7, "client", changes);
  const std::string newer = shield.PackClient(42, 7, "client-v2", changes);
  ChildResult signed_update = RunChild({pack, "sign", "--key", shield.sandbox().Path("update-key"), newer});
  ASSERT_EQ(signed_update.exit_code, 0) << signed_update.err;
  const std::optional<std::string> newer_digest = config::FileDigest(newer);
  ASSERT_TRUE(newer_digest);
  ASSERT_NE(config::FileDigest(client), newer_digest);

  nlohmann::json lab_file = shield.BasicLab(7001);
  lab_file["sources"][0]["kind"] = "game";
  lab_file["update"] = {{"listen", shield.Address(0, 20)}, {"port", 8080}, {"file", newer}};
  ASSERT_TRUE(shield.StartLab(lab_file));

  // The game finds its server in the file beside it: the virtual address, never the real one.
  const std::string game = shield.sandbox().Path("bin/game");
  WriteFile(game + ".cfg", "--count 3 --interval-ms 100 " + shield.VirtualAddress() + ":7001\n");

  std::unique_ptr<ChildProcess> player = shield.Run(client, {});
  const bool played = player->WaitForOutput("[game] done", 60000);
  const std::string output = player->OutputSoFar();
  EndAll({client, game});
  ASSERT_TRUE(played) << output;

  EXPECT_NE(output.find("[game] PONG 3 realm-1"), std::string::npos) << output;
  // Updated once, to the offered client, which then stayed: the old one is gone.
  std::vector<nlohmann::json> reports = shield.Bodies("api", api::kUpdateComplete);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["clientMD5"], *newer_digest);
  EXPECT_EQ(config::FileDigest(client), newer_digest);
  EXPECT_FALSE(std::filesystem::exists(client + ".del"));
  EXPECT_EQ(shield.Bodies("api", api::kUpdateQuery).size(), 1u);
  // The game was released beside the client and came through a defense node.
  EXPECT_TRUE(std::filesystem::exists(game));
  EXPECT_FALSE(shield.Bodies("session").empty());
}

}  // namespace
}  // namespace orvanel::testing
