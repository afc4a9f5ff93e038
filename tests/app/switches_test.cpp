/*
 * Checks how command-line switches are found and how a "--DEL" path is deleted in rounds.
 * DeleteWithRounds takes a FakeClock, which records each requested pause instead of sleeping, so
 * the tests count rounds and pause lengths without waiting.
 */
#include "app/switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace orvanel::app {
namespace {

using Args = std::vector<std::string>;

// A switch matches a whole argument in any letter case and at any position; "--UPX" and "-UP" fail
// because neither is the whole name.
TEST(Switches, MatchAnywhereIgnoringCase) {
  struct Case {
    Args args;
    const char* name;
    bool present;
  } cases[] = {
      {{"/x/client", "--up"}, "--UP", true},
      {{"/x/client", "--Up", "other"}, "--UP", true},
      {{"/x/client", "--SDK", "--UP"}, "--UP", true},
      {{"--sdk"}, "--SDK", true},  // the program path is compared too
      {{"/x/client", "--UPX"}, "--UP", false},
      {{"/x/client", "-UP"}, "--UP", false},
      {{"/x/client"}, "--SDK", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasSwitch(c.args, c.name), c.present) << c.args.back() << " " << c.name;
  }
}

// Only the argument right after the first "--DEL" counts; a "--DEL" with nothing after it gives no
// path.
TEST(Switches, DeletePathIsTheArgumentAfterTheFirstDel) {
  EXPECT_EQ(DeleteSwitchPath({"/x/client", "--DEL", "/a"}), "/a");
  EXPECT_EQ(DeleteSwitchPath({"/x/client", "--del", "/a", "--DEL", "/b"}), "/a");
  EXPECT_EQ(DeleteSwitchPath({"/x/client", "--UP", "--DEL", "/a", "--DEL"}), "/a");
  EXPECT_EQ(DeleteSwitchPath({"/x/client", "--DEL"}), std::nullopt);
  EXPECT_EQ(DeleteSwitchPath({"/x/client"}), std::nullopt);
}

TEST(Switches, ReadOnlyFileIsDeletedWithoutPauses) {
  testing::Sandbox sandbox;
  std::string path = sandbox.Write("old/client", "old");
  // 0444 clears every write bit, yet deletion must still succeed on the first try.
  chmod(path.c_str(), 0444);
  testing::FakeClock clock;
  EXPECT_TRUE(DeleteWithRounds(path, clock));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(clock.sleeps().size(), 0u);
}

// A path that cannot be deleted (a directory stands in for a locked file) is tried 30 times
// with a 100 ms pause after each round, then start-up goes on.
TEST(Switches, UndeletablePathGetsThirtyRoundsThenGivesUp) {
  testing::Sandbox sandbox;
  sandbox.Write("locked/inside", "x");
  testing::FakeClock clock;
  EXPECT_FALSE(DeleteWithRounds(sandbox.Path("locked"), clock));
  // Thirty pauses of 100 ms each, 3 s in all.
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(30, 100));
  EXPECT_TRUE(std::filesystem::exists(sandbox.Path("locked/inside")));
}

TEST(Switches, MissingFileNeedsNoRound) {
  testing::Sandbox sandbox;
  testing::FakeClock clock;
  // A path that does not exist counts as deleted at once, with no pause.
  EXPECT_TRUE(DeleteWithRounds(sandbox.Path("gone"), clock));
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace orvanel::app
