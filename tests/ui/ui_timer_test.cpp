// The UI timer on the main thread's message loop: progress asked for on another thread is
// drawn by the loop's thread, and the timer ends after the loading window has closed.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/message_loop.h"
#include "ui/bridge.h"
#include "ui/renderer.h"
#include "ui/user_interface.h"

namespace orvanel::ui {
namespace {

class ThreadRecordingRenderer final : public Renderer {
 public:
  void Show(Window) override {}
  void Hide(Window) override {}
  void SetProgress(Window, const std::u16string& text, int) override {
    texts.push_back(text);
    on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
  }
  void RemoveTrayIcon() override {}

  std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<std::u16string> texts;  // written on the loop's thread only
  bool on_loop_thread = true;
};

TEST(UiTimer, RunsOnTheMessageLoopUntilTheLoadingWindowCloses) {
  platform::PrepareMessageLoop();
  ThreadRecordingRenderer renderer;
  std::atomic<int> ticks{0};
  UserInterface ui(renderer, platform::SystemClock(),
                   [&](uint32_t interval_ms, std::function<bool()> tick) {
                     platform::SetLoopTimer(interval_ms, [&ticks, tick] {
                       ++ticks;
                       const bool go_on = tick();
                       if (!go_on) platform::PostQuit(7);
                       return go_on;
                     });
                   });
  InstallUserInterface(&ui);
  CallBridge("@KVQ_DUILIB_CreateLoadWnd");

  // The worker asks for progress, waits until it has been drawn, then closes the loading window.
  std::thread worker([&] {
    BridgeArgument argument;
    argument.percent = 42;
    CallBridge("@KVQ_DUILIB_GameUpdateProcessChange", argument);
    for (int i = 0; i < 500 && ticks.load() < 3; ++i) platform::SleepMs(10);
    CallBridge("@KVQ_DUILIB_CloseLoadWnd");
  });
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(platform::RunMessageLoop(), 7);
  worker.join();
  InstallUserInterface(nullptr);
  InstallBridgeLookup(nullptr);

  EXPECT_GE(platform::MonotonicMs() - start, 3 * kUiTimerMs - 10) << "a tick every 100 ms";
  ASSERT_EQ(renderer.texts.size(), 2u);
  EXPECT_EQ(renderer.texts[1], u"正在更新(42%)...");
  EXPECT_TRUE(renderer.on_loop_thread);
}

}  // namespace
}  // namespace orvanel::ui
