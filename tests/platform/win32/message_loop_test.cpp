#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvanel::platform {
namespace {

// GoogleTest runs every test on the process's main thread, which plays the client's main thread.
TEST(MessageLoop, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
  PrepareMessageLoop();
  for (int code : {7, 0, -1}) {
    std::thread poster([code] { PostQuit(code); });
    poster.join();  // the request waits in the queue until the loop runs
    EXPECT_EQ(code, RunMessageLoop()) << code;
  }
}

// Ticks run on the loop's thread until they say stop or their timer is killed.
TEST(MessageLoop, TimersTickUntilTheyStopOrAreKilled) {
  PrepareMessageLoop();
  int stopping_ticks = 0;
  int killed_ticks = 0;
  LoopTimerId killed = 0;
  const std::thread::id loop_thread = std::this_thread::get_id();
  bool on_loop_thread = true;
  ASSERT_NE(0u, SetLoopTimer(10, [&] {
    on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
    return ++stopping_ticks < 3;  // the third tick stops it
  }));
  killed = SetLoopTimer(10, [&] {
    if (++killed_ticks == 2) KillLoopTimer(killed);  // killed from its own tick
    return true;
  });
  ASSERT_NE(0u, killed);
  // A third timer ends the test once the others have had their chance.
  int waits = 0;
  ASSERT_NE(0u, SetLoopTimer(10, [&] {
    if (++waits < 20 && (stopping_ticks < 3 || killed_ticks < 2)) return true;
    PostQuit(5);
    return false;
  }));
  EXPECT_EQ(5, RunMessageLoop());
  EXPECT_EQ(3, stopping_ticks);
  EXPECT_EQ(2, killed_ticks);
  EXPECT_TRUE(on_loop_thread);
  KillLoopTimer(killed);  // an unknown id is ignored
  KillLoopTimer(12345);
}

}  // namespace
}  // namespace orvanel::platform
