// Starting programs and finding what an ended one left running, with this test program itself
// as the child: the ProcessChild tests below only act when the parent asks them to.

#include "platform/processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

constexpr uint32_t kPatienceMs = 30000;  // only ever reached when something is broken

std::string Self() { return ModulePath().value_or(""); }

// The child's part. ORVANEL_CHILD_SLEEP_MS: sleep that long. ORVANEL_CHILD_SPAWN: start a
// sleeping grandchild and end at once.
TEST(ProcessChild, DoesWhatItsParentAsks) {
  if (const char* sleep = std::getenv("ORVANEL_CHILD_SLEEP_MS")) SleepMs(static_cast<uint32_t>(std::atoi(sleep)));
  if (std::getenv("ORVANEL_CHILD_SPAWN") != nullptr) {
    SetEnvironmentVariableA("ORVANEL_CHILD_SPAWN", nullptr);
    SetEnvironmentVariableA("ORVANEL_CHILD_SLEEP_MS", "3000");
    ASSERT_TRUE(StartProcess(Self(), {"--gtest_filter=ProcessChild.*"}, {}));
  }
}

// Sets the child's instructions for as long as the object lives.
class ChildOrders {
 public:
  ChildOrders(const char* name, const char* value) : name_(name) { SetEnvironmentVariableA(name, value); }
  ~ChildOrders() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char* name_;
};

TEST(Processes, ProgramNamesEndInExe) { EXPECT_EQ("game.exe", ProgramFileName("game")); }

TEST(Processes, StartWaitAndPath) {
  ChildOrders sleep("ORVANEL_CHILD_SLEEP_MS", "500");
  std::optional<ProcessHandle> child =
      StartProcess(Self(), {"--gtest_filter=ProcessChild.*", "an argument with spaces"}, {});
  ASSERT_TRUE(child);
  EXPECT_NE(0u, child->id());
  std::optional<std::string> path = child->ExecutablePath();
  ASSERT_TRUE(path);  // still asleep
  EXPECT_TRUE(PathsEqual(Self(), *path)) << *path;
  EXPECT_TRUE(child->WaitForExit(kPatienceMs));
  EXPECT_TRUE(child->WaitForExit(0));
  EXPECT_FALSE(child->ExecutablePath());

  EXPECT_FALSE(StartProcess(JoinPath(DirectoryOf(Self()), "no-such-program.exe"), {}, {}));
}

// The game's child outlives it: it is found once, by its parent id.
TEST(Processes, WhatAnEndedProcessLeftRunning) {
  ChildOrders spawn("ORVANEL_CHILD_SPAWN", "1");
  StartOptions options;
  options.own_session = true;
  options.working_directory = DirectoryOf(Self());
  std::optional<ProcessHandle> game = StartProcess(Self(), {"--gtest_filter=ProcessChild.*"}, options);
  ASSERT_TRUE(game);
  ASSERT_TRUE(game->WaitForExit(kPatienceMs));

  std::optional<std::vector<ProcessHandle>> left = ProcessesLeftBy(*game);
  ASSERT_TRUE(left);
  ASSERT_EQ(1u, left->size());
  ProcessHandle& grandchild = left->front();
  EXPECT_NE(game->id(), grandchild.id());
  std::optional<std::string> path = grandchild.ExecutablePath();
  ASSERT_TRUE(path);
  EXPECT_TRUE(PathsEqual(Self(), *path)) << *path;

  std::optional<std::vector<ProcessHandle>> again = ProcessesLeftBy(*game);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());  // reported once only
  EXPECT_TRUE(grandchild.WaitForExit(kPatienceMs));
}

}  // namespace
}  // namespace orvanel::platform
