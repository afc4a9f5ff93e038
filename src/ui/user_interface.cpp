#include "ui/user_interface.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace orvanel::ui {

UserInterface::UserInterface(Renderer& renderer, platform::Clock& clock, TimerStarter start_timer)
    : renderer_(renderer), clock_(clock), start_timer_(std::move(start_timer)) {}

void UserInterface::CreateLoadWindow() {
  {
    std::lock_guard lock(mutex_);
    if (loading_created_) return;
    loading_created_ = true;
    tray_shown_ = true;
    renderer_.Show(Window::kLoading);
  }
  if (start_timer_) start_timer_(kUiTimerMs, [this] { return Tick(); });
}

void UserInterface::CloseLoadWindow() {
  std::lock_guard lock(mutex_);
  if (!loading_created_) return;
  renderer_.Hide(Window::kLoading);
  loading_closed_ = true;
}

void UserInterface::RequestSearchProgress(std::u16string_view directory) {
  std::lock_guard lock(mutex_);
  search_text_.assign(directory.substr(0, kSearchTextMax));
  pending_ = Action::kSearchProgress;
}

void UserInterface::CloseSearchWindow() {
  std::lock_guard lock(mutex_);
  if (search_created_) renderer_.Hide(Window::kSearch);
}

void UserInterface::RequestUpdateProgress(int percent) {
  std::lock_guard lock(mutex_);
  update_percent_ = percent;
  pending_ = Action::kUpdateProgress;
}

void UserInterface::CloseUpdateWindow() {
  std::lock_guard lock(mutex_);
  if (update_created_) renderer_.Hide(Window::kUpdate);
}

void UserInterface::RemoveTrayIcon() {
  std::lock_guard lock(mutex_);
  if (!tray_shown_) return;
  renderer_.RemoveTrayIcon();
  tray_shown_ = false;
}

bool UserInterface::Tick() {
  std::lock_guard lock(mutex_);
  if (loading_closed_) return false;
  const Action action = std::exchange(pending_, Action::kNone);
  if (action == Action::kSearchProgress) RunSearchProgress();
  if (action == Action::kUpdateProgress) RunUpdateProgress();
  return true;
}

void UserInterface::RunSearchProgress() {
  if (!search_created_) {
    search_created_ = true;
    renderer_.Show(Window::kSearch);
    renderer_.SetProgress(Window::kSearch, u"正在搜索...", 0);
  }
  const uint64_t now = clock_.NowMs();
  if (search_step_ms_ == 0) search_step_ms_ = now;
  if (now - search_step_ms_ > kSearchStepMs) {
    search_step_ms_ = now;
    search_bar_ = std::min(search_bar_ + 1, kSearchBarMax);
  }
  renderer_.SetProgress(Window::kSearch, u"正在搜索(" + search_text_ + u")...", search_bar_);
}

void UserInterface::RunUpdateProgress() {
  if (!update_created_) {
    update_created_ = true;
    renderer_.Show(Window::kUpdate);
    renderer_.SetProgress(Window::kUpdate, u"正在更新(0%)...", 0);
  }
  const std::string digits = std::to_string(update_percent_);
  renderer_.SetProgress(Window::kUpdate,
                        u"正在更新(" + std::u16string(digits.begin(), digits.end()) + u"%)...",
                        update_percent_);
}

// The bridge's entries reach the installed user interface; nothing happens without one.
namespace {

std::atomic<UserInterface*> g_target{nullptr};

template <void (UserInterface::*kMethod)()>
void CallTarget(const BridgeArgument&) {
  if (UserInterface* ui = g_target.load()) (ui->*kMethod)();
}

void SearchProgressEntry(const BridgeArgument& argument) {
  if (UserInterface* ui = g_target.load()) ui->RequestSearchProgress(argument.text);
}

void UpdateProgressEntry(const BridgeArgument& argument) {
  if (UserInterface* ui = g_target.load()) ui->RequestUpdateProgress(argument.percent);
}

// Entries that no caller uses: they return at once.
void NoOpEntry(const BridgeArgument&) {}

struct NamedEntry {
  const char* name;
  BridgeEntry entry;
};

constexpr NamedEntry kEntries[] = {
    {"@KVQ_DUILIB_CreateLoadWnd", CallTarget<&UserInterface::CreateLoadWindow>},
    {"@KVQ_DUILIB_CloseLoadWnd", CallTarget<&UserInterface::CloseLoadWindow>},
    {"@KVQ_DUILIB_SearchUpdateProcessChange", SearchProgressEntry},
    {"@KVQ_DUILIB_CloseSearchWnd", CallTarget<&UserInterface::CloseSearchWindow>},
    {"@KVQ_DUILIB_GameUpdateProcessChange", UpdateProgressEntry},
    {"@KVQ_DUILIB_CloseUpdateWnd", CallTarget<&UserInterface::CloseUpdateWindow>},
    {"@KVQ_DUILIB_CloseShellNotifyIcon", CallTarget<&UserInterface::RemoveTrayIcon>},
    {"@KVQ_DUILIB_CreateMessageBoxWnd", NoOpEntry},
    {"@KVQ_DUILIB_CreateSearchWnd", NoOpEntry},
    {"@KVQ_DUILIB_CreateUpdateWnd", NoOpEntry},
    {"@KVQ_DUILIB_MessageBoxA", NoOpEntry},
    {"@KVQ_DUILIB_MessageBoxW", NoOpEntry},
};

// Entry names are ASCII; the locale has no say in their case.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

void InstallUserInterface(UserInterface* ui) {
  g_target.store(ui);
  InstallBridgeLookup(LookupBridgeEntry);
}

BridgeEntry LookupBridgeEntry(const char* name) {
  if (name == nullptr) return nullptr;
  for (const NamedEntry& named : kEntries) {
    if (SameNameIgnoringCase(named.name, name)) return named.entry;
  }
  return nullptr;
}

}  // namespace orvanel::ui
