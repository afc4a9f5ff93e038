#pragma once
// The user interface behind the UI bridge: the loading, search and update windows and the tray
// icon, driven by the bridge's entries and the 100 ms UI timer of the main thread.
//
// The worker thread's progress entries only store their argument and set the pending action
// (one slot: a newer request replaces one that has not run yet); the timer runs the action on
// the main thread, until the loading window has been closed. So progress asked for after that
// is never shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "ui/bridge.h"
#include "ui/renderer.h"

namespace orvanel::ui {

inline constexpr uint32_t kUiTimerMs = 100;
// The search bar steps by one at most once per this period, and stops short of full.
inline constexpr uint64_t kSearchStepMs = 1000;
inline constexpr int kSearchBarMax = 99;
// A longer search text is cut to this many UTF-16 units.
inline constexpr size_t kSearchTextMax = 599;

class UserInterface {
 public:
  // Starts a timer on the main thread that calls `tick` about every `interval_ms` until it
  // returns false.
  using TimerStarter = std::function<void(uint32_t interval_ms, std::function<bool()> tick)>;

  // `clock` gives the tick count of the search bar's steps.
  UserInterface(Renderer& renderer, platform::Clock& clock, TimerStarter start_timer);
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  // The bridge's entries. CreateLoadWindow runs on the main thread; the others on any thread.
  void CreateLoadWindow();  // once: the loading window, its tray icon and the UI timer
  void CloseLoadWindow();   // hides it and stops progress from being shown
  void RequestSearchProgress(std::u16string_view directory);
  void CloseSearchWindow();
  void RequestUpdateProgress(int percent);
  void CloseUpdateWindow();
  void RemoveTrayIcon();

  // One tick of the UI timer: runs the pending action. False once the loading window has been
  // closed: the timer stops.
  bool Tick();

 private:
  enum class Action { kNone, kSearchProgress, kUpdateProgress };

  void RunSearchProgress();
  void RunUpdateProgress();

  Renderer& renderer_;
  platform::Clock& clock_;
  TimerStarter start_timer_;

  // Guards everything below. Held while the renderer is called, so that what it draws follows
  // the order of the requests.
  std::mutex mutex_;
  bool loading_created_ = false;
  bool loading_closed_ = false;
  bool search_created_ = false;
  bool update_created_ = false;
  bool tray_shown_ = false;
  Action pending_ = Action::kNone;
  int update_percent_ = 0;
  std::u16string search_text_;
  uint64_t search_step_ms_ = 0;  // when the bar last stepped; 0 until the first request
  int search_bar_ = 0;
};

// Makes `ui` the target of the bridge's entries and installs the bridge lookup; null leaves the
// entries without effect.
void InstallUserInterface(UserInterface* ui);

// The bridge lookup: the entry of a name compared without regard to case, or null.
BridgeEntry LookupBridgeEntry(const char* name);

}  // namespace orvanel::ui
