/*
 * Matches command-line switches as whole arguments ignoring case, and deletes the file named after
 * "--DEL", retrying while it still exists.
 */
#include "app/switches.h"

#include "platform/files.h"

namespace orvanel::app {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A to Z are folded; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr int kDeleteRounds = 30;
constexpr uint32_t kDeletePauseMs = 100;

}  // namespace

bool HasSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& arg : args) {
    if (EqualsIgnoringCase(arg, name)) return true;
  }
  return false;
}

std::optional<std::string> DeleteSwitchPath(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (EqualsIgnoringCase(args[i], "--DEL")) return args[i + 1];
  }
  return std::nullopt;
}

bool DeleteWithRounds(const std::string& path, platform::Clock& clock) {
  for (int round = 0; round < kDeleteRounds && platform::PathExists(path); ++round) {
    // A successful delete goes on to the next round, whose PathExists check ends the loop; only a
    // round where both attempts fail pauses, so the whole loop waits at most 30 × 100 ms = 3 s.
    if (platform::DeleteFileAt(path)) continue;
    platform::MakeFileNormal(path);
    if (platform::DeleteFileAt(path)) continue;
    clock.SleepMs(kDeletePauseMs);
  }
  // The shell is told whether or not the file went away.
  platform::NotifyShellAssociationsChanged();
  return !platform::PathExists(path);
}

void ProcessDeleteSwitch(const std::vector<std::string>& args, platform::Clock& clock) {
  if (std::optional<std::string> path = DeleteSwitchPath(args)) DeleteWithRounds(*path, clock);
}

}  // namespace orvanel::app
