// The UI bridge's rules, through the bridge lookup, over a renderer that records what it is
// asked to draw and a clock that only moves when told.

#include "ui/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "ui/renderer.h"
#include "ui/user_interface.h"
#include "ui/utf16.h"

namespace orvanel::ui {
namespace {

const char* const kEntryNames[] = {
    "@KVQ_DUILIB_CreateLoadWnd",
    "@KVQ_DUILIB_CloseLoadWnd",
    "@KVQ_DUILIB_SearchUpdateProcessChange",
    "@KVQ_DUILIB_CloseSearchWnd",
    "@KVQ_DUILIB_GameUpdateProcessChange",
    "@KVQ_DUILIB_CloseUpdateWnd",
    "@KVQ_DUILIB_CloseShellNotifyIcon",
    "@KVQ_DUILIB_CreateMessageBoxWnd",
    "@KVQ_DUILIB_CreateSearchWnd",
    "@KVQ_DUILIB_CreateUpdateWnd",
    "@KVQ_DUILIB_MessageBoxA",
    "@KVQ_DUILIB_MessageBoxW",
};

const char* WindowName(Window window) {
  switch (window) {
    case Window::kLoading:
      return "loading";
    case Window::kSearch:
      return "search";
    case Window::kUpdate:
      return "update";
  }
  return "?";
}

class RecordingRenderer final : public Renderer {
 public:
  explicit RecordingRenderer(std::vector<std::string>& log) : log_(log) {}
  void Show(Window window) override { log_.push_back(std::string("show ") + WindowName(window)); }
  void Hide(Window window) override { log_.push_back(std::string("hide ") + WindowName(window)); }
  void SetProgress(Window window, const std::u16string& text, int value) override {
    log_.push_back(std::string(WindowName(window)) + " " + Utf16ToUtf8(text) + " " +
                   std::to_string(value));
  }
  void RemoveTrayIcon() override { log_.push_back("remove tray"); }

 private:
  std::vector<std::string>& log_;
};

// One user interface behind the bridge, with everything it draws written to a log.
class Harness {
 public:
  Harness()
      : renderer_(log_),
        ui_(renderer_, clock_, [this](uint32_t interval_ms, std::function<bool()>) {
          log_.push_back("timer " + std::to_string(interval_ms));
        }) {
    InstallUserInterface(&ui_);
  }
  ~Harness() {
    InstallUserInterface(nullptr);
    InstallBridgeLookup(nullptr);
  }

  // Runs a script of words: "create", "close-load", "close-search", "close-update", "tray",
  // "update:N", "search:TEXT", "wait:MS", "tick" (a tick that stops the timer logs "stop").
  // Returns what the renderer was asked, one call after the other, separated by " | ".
  std::string Run(const std::string& script) {
    std::istringstream words(script);
    std::string word;
    while (words >> word) {
      const std::string arg = word.substr(word.find(':') + 1);
      BridgeArgument argument;
      if (word == "create") CallBridge("@KVQ_DUILIB_CreateLoadWnd");
      if (word == "close-load") CallBridge("@KVQ_DUILIB_CloseLoadWnd");
      if (word == "close-search") CallBridge("@KVQ_DUILIB_CloseSearchWnd");
      if (word == "close-update") CallBridge("@KVQ_DUILIB_CloseUpdateWnd");
      if (word == "tray") CallBridge("@KVQ_DUILIB_CloseShellNotifyIcon");
      if (word.starts_with("update:")) {
        argument.percent = std::stoi(arg);
        CallBridge("@KVQ_DUILIB_GameUpdateProcessChange", argument);
      }
      if (word.starts_with("search:")) {
        argument.text = std::u16string(arg.begin(), arg.end());
        CallBridge("@KVQ_DUILIB_SearchUpdateProcessChange", argument);
      }
      if (word.starts_with("wait:")) clock_.Advance(std::stoull(arg));
      if (word == "tick" && !ui_.Tick()) log_.push_back("stop");
    }
    std::string joined;
    for (const std::string& entry : log_) joined += (joined.empty() ? "" : " | ") + entry;
    return joined;
  }

  void ClearLog() { log_.clear(); }
  const std::vector<std::string>& log() const { return log_; }

 private:
  std::vector<std::string> log_;
  testing::FakeClock clock_;
  RecordingRenderer renderer_;
  UserInterface ui_;
};

TEST(Bridge, NamesResolveInAnyCase) {
  for (const char* name : kEntryNames) {
    std::string lower(name);
    std::string upper(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    BridgeEntry entry = LookupBridgeEntry(name);
    EXPECT_NE(entry, nullptr) << name;
    EXPECT_EQ(LookupBridgeEntry(lower.c_str()), entry) << lower;
    EXPECT_EQ(LookupBridgeEntry(upper.c_str()), entry) << upper;
  }
}

TEST(Bridge, UnknownNamesYieldNull) {
  for (const char* name :
       {"", "@KVQ_DUILIB_", "@KVQ_DUILIB_CloseLoadWndX", "KVQ_DUILIB_CloseLoadWnd",
        "@KVQ_DUILIB_CloseLoadWn", " @KVQ_DUILIB_CloseLoadWnd"}) {
    EXPECT_EQ(LookupBridgeEntry(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(LookupBridgeEntry(nullptr), nullptr);
}

TEST(Bridge, NoOpEntriesDoNothing) {
  Harness ui;
  ui.Run("create");
  ui.ClearLog();
  for (const char* name :
       {"@KVQ_DUILIB_CreateMessageBoxWnd", "@KVQ_DUILIB_CreateSearchWnd",
        "@KVQ_DUILIB_CreateUpdateWnd", "@KVQ_DUILIB_MessageBoxA", "@KVQ_DUILIB_MessageBoxW"}) {
    CallBridge(name);
  }
  EXPECT_EQ(ui.Run("tick"), "") << "nothing pending, nothing drawn";
}

TEST(Bridge, Rules) {
  struct Case {
    const char* label;
    const char* script;
    const char* drawn;
  };
  const Case cases[] = {
      {"the loading window and its timer come once", "create create", "show loading | timer 100"},
      {"two update requests in one tick: the newer wins", "create update:10 update:20 tick",
       "show loading | timer 100 | show update | update 正在更新(0%)... 0 | "
       "update 正在更新(20%)... 20"},
      {"a tick without a request draws nothing", "create update:5 tick tick",
       "show loading | timer 100 | show update | update 正在更新(0%)... 0 | "
       "update 正在更新(5%)... 5"},
      {"the newest request wins across kinds", "create update:30 search:d tick",
       "show loading | timer 100 | show search | search 正在搜索... 0 | search 正在搜索(d)... 0"},
      {"100 percent: full bar", "create update:100 tick",
       "show loading | timer 100 | show update | update 正在更新(0%)... 0 | "
       "update 正在更新(100%)... 100"},
      {"the bar steps only after more than 1000 ms",
       "create search:a tick wait:1000 search:b tick wait:1 search:c tick wait:500 search:d tick",
       "show loading | timer 100 | show search | search 正在搜索... 0 | search 正在搜索(a)... 0 | "
       "search 正在搜索(b)... 0 | search 正在搜索(c)... 1 | search 正在搜索(d)... 1"},
      {"nothing is shown after the loading window closed", "create close-load update:50 tick tick",
       "show loading | timer 100 | hide loading | stop | stop"},
      {"a request pending when the loading window closes is dropped",
       "create update:50 close-load tick", "show loading | timer 100 | hide loading | stop"},
      {"close entries hide only windows that exist",
       "create close-update close-search update:1 tick close-update close-search",
       "show loading | timer 100 | show update | update 正在更新(0%)... 0 | "
       "update 正在更新(1%)... 1 | hide update"},
      {"the tray icon goes once", "create tray tray", "show loading | timer 100 | remove tray"},
      {"no loading window: no tray to remove, nothing to close", "tray close-load", ""},
  };
  for (const Case& c : cases) {
    Harness ui;
    EXPECT_EQ(ui.Run(c.script), c.drawn) << c.label << ": " << c.script;
  }
}

TEST(Bridge, SearchBarStopsAt99) {
  Harness ui;
  ui.Run("create search:x tick");
  for (int step = 1; step <= 120; ++step) {
    ui.Run("wait:1001 search:x tick");
    const int expected = std::min(step, 99);
    ASSERT_EQ(ui.log().back(), "search 正在搜索(x)... " + std::to_string(expected)) << step;
  }
}

}  // namespace
}  // namespace orvanel::ui
