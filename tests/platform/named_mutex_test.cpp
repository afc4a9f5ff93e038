#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/sandbox.h"

namespace orvanel::platform {
namespace {

std::string UniqueName() { return "Global\\Orvanel_test_" + std::to_string(testing::UniqueClientId()); }

TEST(NamedMutex, ExistsExactlyWhileHeld) {
  testing::Sandbox sandbox;
  std::string name = UniqueName();
  EXPECT_FALSE(NamedMutex::Exists(name));
  MutexCreate outcome;
  NamedMutex held = NamedMutex::Create(name, &outcome);
  EXPECT_EQ(outcome, MutexCreate::kCreated);
  EXPECT_TRUE(held.held());
  EXPECT_TRUE(NamedMutex::Exists(name));
  // Asking does not take it: the holder keeps it and a second creator is still turned away.
  EXPECT_TRUE(NamedMutex::Exists(name));
  NamedMutex second = NamedMutex::Create(name, &outcome);
  EXPECT_EQ(outcome, MutexCreate::kAlreadyExists);
  EXPECT_FALSE(second.held());

  NamedMutex moved = std::move(held);
  EXPECT_TRUE(NamedMutex::Exists(name));
  moved.Close();
  EXPECT_FALSE(NamedMutex::Exists(name));
  second = NamedMutex::Create(name, &outcome);
  EXPECT_EQ(outcome, MutexCreate::kCreated);
}

TEST(NamedMutex, SeenFromAnotherProcessAndGoneWithIt) {
  testing::Sandbox sandbox;
  std::string name = UniqueName();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MutexCreate outcome;
    NamedMutex held = NamedMutex::Create(name, &outcome);
    char byte = outcome == MutexCreate::kCreated ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_TRUE(NamedMutex::Exists(name));
  MutexCreate outcome;
  EXPECT_FALSE(NamedMutex::Create(name, &outcome).held());
  EXPECT_EQ(outcome, MutexCreate::kAlreadyExists);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(NamedMutex::Exists(name));
  EXPECT_TRUE(NamedMutex::Create(name, &outcome).held());
}

}  // namespace
}  // namespace orvanel::platform
