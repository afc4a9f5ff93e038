/*
 * Drives RunWorker directly with an App whose launch, game-start and folder hooks are replaced by
 * a Recorder, so each test reads the path taken from the returned WorkerOutcome and the recorded
 * calls. Named mutexes are real, each test takes a fresh suffix, and a test stands in for a first
 * instance by creating that instance's mutexes itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mutexes.h"
#include "app/startup.h"
#include "support/sandbox.h"

namespace orvanel::app {
namespace {

// Records what the worker asked of the other subsystems.
struct Recorder {
  // Names of hook calls in the order they happened.
  std::vector<std::string> calls;
  bool launch_result = true;
  int prepare_result = 0;

  // The lambdas capture this, so the Recorder must outlive the hooks it hands out; in WorkerTest
  // recorder_ is declared before app_ and so is destroyed after it.
  LaunchHooks Hooks() {
    LaunchHooks hooks;
    hooks.launch_sequence = [this](App&) {
      calls.push_back("launch");
      return launch_result;
    };
    hooks.start_game = [this](App&, bool watch) { calls.push_back(watch ? "game+watch" : "game"); };
    hooks.prepare_app_folder = [this](App&) {
      calls.push_back("prepare");
      return prepare_result;
    };
    return hooks;
  }
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.config.embedded.instance_suffix.Assign(std::to_string(testing::UniqueClientId()));
    app_.hooks = recorder_.Hooks();
  }
  std::string Suffix() const { return std::string(app_.config.embedded.instance_suffix.view()); }

  testing::Sandbox sandbox_;  // the lock directory lives in here
  Recorder recorder_;
  App app_;
};

TEST_F(WorkerTest, FirstInstanceHoldsItsMutexAndLaunches) {
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kServing);
  EXPECT_EQ(recorder_.calls, std::vector<std::string>{"launch"});
  EXPECT_TRUE(app_.instance_mutex.held());
  EXPECT_TRUE(platform::NamedMutex::Exists(InstanceMutexName(Suffix())));
}

TEST_F(WorkerTest, FailedLaunchEndsTheProcess) {
  recorder_.launch_result = false;
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kExit);
}

TEST_F(WorkerTest, SecondInstanceDependsOnTheReadyMutexAndMode) {
  platform::MutexCreate outcome;
  // Holding the instance mutex here makes the worker see a first instance already running.
  platform::NamedMutex first = platform::NamedMutex::Create(InstanceMutexName(Suffix()), &outcome);
  ASSERT_EQ(outcome, platform::MutexCreate::kCreated);

  // The first instance is still starting: end quietly, no game.
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kExit);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_FALSE(app_.instance_mutex.held());

  // Its listeners are up: start the game once, unwatched.
  platform::NamedMutex ready = platform::NamedMutex::Create(ReadyMutexName(Suffix()), &outcome);
  ASSERT_EQ(outcome, platform::MutexCreate::kCreated);
  // With the ready mutex present, the worker starts the game once, unwatched, and still exits.
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kExit);
  EXPECT_EQ(recorder_.calls, std::vector<std::string>{"game"});

  // In SDK mode a second instance never starts the game.
  recorder_.calls.clear();
  app_.sdk_mode = 1;
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kExit);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(WorkerTest, PackagedClientPreparesItsFolderFirst) {
  // A non-zero package size marks a packaged client, which prepares its folder before anything
  // else.
  app_.config.embedded.package_size = 100;
  recorder_.prepare_result = 1;  // a copy was started from the folder: leave every mutex alone
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kExit);
  EXPECT_EQ(recorder_.calls, std::vector<std::string>{"prepare"});
  // Prepare returning 1 ends the worker before the instance mutex is ever created.
  EXPECT_FALSE(platform::NamedMutex::Exists(InstanceMutexName(Suffix())));

  recorder_.calls.clear();
  recorder_.prepare_result = 0;
  EXPECT_EQ(RunWorker(app_), WorkerOutcome::kServing);
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"prepare", "launch"}));

  // SDK mode skips the folder altogether.
  App sdk;
  sdk.config = app_.config;
  sdk.sdk_mode = 1;
  // A second App with the same configuration but in SDK mode; its hooks record into the same
  // Recorder.
  sdk.hooks = recorder_.Hooks();
  recorder_.calls.clear();
  RunWorker(sdk);
  EXPECT_EQ(std::count(recorder_.calls.begin(), recorder_.calls.end(), "prepare"), 0);
}

TEST(MutexNames, CarryTheirSuffixes) {
  EXPECT_EQ(InstanceMutexName("42"), "Global\\Orvanel_1_42");
  EXPECT_EQ(ReadyMutexName("42"), "Global\\Orvanel_2_42");
  EXPECT_EQ(AppMutexName(7), "Global\\Orvanel_3_7");
  // 2^53 + 1 has no exact double, so the expected text shows the id is printed digit for digit.
  EXPECT_EQ(AppMutexName(9007199254740993ull), "Global\\Orvanel_3_9007199254740993");
}

// A slot that already holds the mutex may acquire it again; another slot fails while it is held
// and succeeds once Close removes the name.
TEST(MutexNames, AcquireTwiceInOneSlotSucceedsButAnotherSlotFails) {
  testing::Sandbox sandbox;
  std::string name = InstanceMutexName(std::to_string(testing::UniqueClientId()));
  platform::NamedMutex slot;
  EXPECT_TRUE(AcquireNamedMutex(slot, name));
  EXPECT_TRUE(AcquireNamedMutex(slot, name));
  platform::NamedMutex other;
  EXPECT_FALSE(AcquireNamedMutex(other, name));
  EXPECT_FALSE(other.held());
  slot.Close();
  EXPECT_FALSE(platform::NamedMutex::Exists(name));
  EXPECT_TRUE(AcquireNamedMutex(other, name));
}

}  // namespace
}  // namespace orvanel::app
