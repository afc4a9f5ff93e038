// Processes: the /proc table, the choice of what an ended game left running with its guard
// against reused pids, and handles that keep naming their own process.

#include "platform/processes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/files.h"

#include "platform/posix/process_table.h"
#include "release_fixture.h"

namespace orvanel::platform {
namespace {

TEST(ProcessTableTest, StatLinesAreReadPastAnyCommandName) {
  // After the session: tty, tpgid, flags, 4 fault counts, 4 times, priority, nice, threads,
  // itrealvalue, then the start time.
  const std::string tail = " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10\n";
  std::optional<ProcessEntry> entry = ParseProcStat("4242 (a) (b c) S 17 4242 4200" + tail);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->pid, 4242);
  EXPECT_EQ(entry->state, 'S');
  EXPECT_EQ(entry->parent, 17);
  EXPECT_EQ(entry->session, 4200);
  EXPECT_EQ(entry->start_time, 987654u);
  EXPECT_EQ(ParseProcStat("4242 (a) S 17"), std::nullopt);
  EXPECT_EQ(ParseProcStat("x (a) S 17 1 1" + tail), std::nullopt);
}

TEST(ProcessTableTest, WhatAGameLeftIsFoundBySessionAndNeverByPidAlone) {
  const int session = 500;
  // pid, parent, session, start time, state
  const std::vector<ProcessEntry> table = {
      {1, 0, 1, 1, 'S'},          // init: its adopted children have their parent outside
      {500, 1, 500, 100, 'Z'},    // the ended game, not yet reaped
      {501, 1, 500, 110, 'S'},    // left by it: wanted
      {502, 501, 500, 120, 'S'},  // a child of 501, still has its parent: not left by the game
      {503, 1, 500, 130, 'Z'},    // ended already
      {504, 1, 777, 140, 'S'},    // another session
      {505, 1, 500, 90, 'S'},     // taken already under this pid and start time
      {506, 1, 500, 210, 'S'},    // a pid taken earlier, now a new process (other start time)
  };
  const std::set<ProcessIdentity> taken = {{505, 90}, {506, 60}};
  std::vector<int> pids;
  for (const ProcessEntry& e : SelectLeftBehind(table, 500, session, taken)) pids.push_back(e.pid);
  EXPECT_EQ(pids, (std::vector<int>{501, 506}));
}

TEST(ProcessesTest, AHandleKeepsNamingItsProcessAndWhatItLeftIsFound) {
  testing::Sandbox sandbox;
  const std::string game = testing::BuildPath("tests/release/orvanel_test_game");
  const std::string copy = sandbox.Path("copy");
  testing::CopyFile(game, copy);
  // The game starts the copy (which stays 3 s) and ends.
  std::optional<ProcessHandle> started =
      StartProcess(game, {"spawn=" + copy}, {sandbox.root(), true});
  ASSERT_TRUE(started);
  ASSERT_TRUE(testing::WaitUntil([&] { return started->WaitForExit(100); }, 10000));
  // Ended, and perhaps its pid taken by another process by now: the handle still names the
  // program it ran.
  std::optional<std::string> program = started->ExecutablePath();
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->ends_with("/orvanel_test_game")) << *program;
  EXPECT_TRUE(started->WaitForExit(0));

  std::optional<std::vector<ProcessHandle>> left = ProcessesLeftBy(*started);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].ExecutablePath(), copy);

  // A process in our own session is no game: nothing is searched for it.
  std::optional<ProcessHandle> ours = StartProcess(game, {}, {sandbox.root(), false});
  ASSERT_TRUE(ours);
  ASSERT_TRUE(testing::WaitUntil([&] { return ours->WaitForExit(100); }, 10000));
  std::optional<std::vector<ProcessHandle>> none = ProcessesLeftBy(*ours);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// As on Windows, the file of a running program is not deleted (a successor started with
// "--DEL" waits this way for the client it replaces to end), even under another name.
TEST(ProcessesTest, TheFileOfARunningProgramIsNotDeletedUntilItEnds) {
  testing::Sandbox sandbox;
  const std::string copy = sandbox.Path("game");
  testing::CopyFile(testing::BuildPath("tests/release/orvanel_test_game"), copy);
  std::optional<ProcessHandle> running = StartProcess(copy, {"linger"}, {sandbox.root(), false});
  ASSERT_TRUE(running);
  ASSERT_TRUE(testing::WaitUntil([&] { return running->ExecutablePath().has_value(); }, 10000));
  const std::string renamed = sandbox.Path("game.del");
  ASSERT_EQ(std::rename(copy.c_str(), renamed.c_str()), 0);
  EXPECT_FALSE(DeleteFileAt(renamed));
  EXPECT_TRUE(PathExists(renamed));
  ASSERT_TRUE(testing::WaitUntil([&] { return running->WaitForExit(100); }, 10000));
  EXPECT_TRUE(DeleteFileAt(renamed));
  EXPECT_FALSE(PathExists(renamed));
}

}  // namespace
}  // namespace orvanel::platform
