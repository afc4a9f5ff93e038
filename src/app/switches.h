#pragma once
// The command-line switches "--UP", "--SDK" and "--DEL" path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace orvanel::app {

// Whether any argument, the program path included, equals `name` ignoring case.
bool HasSwitch(const std::vector<std::string>& args, std::string_view name);

// The path after the first "--DEL" that has an argument after it.
std::optional<std::string> DeleteSwitchPath(const std::vector<std::string>& args);

// Up to 30 rounds while the file exists: delete; else make it normal and delete again; else
// pause 100 ms. Then tell the shell. Returns whether the file is gone.
bool DeleteWithRounds(const std::string& path, platform::Clock& clock);

// "--DEL" as start-up handles it; a "--DEL" without a path after it does nothing.
void ProcessDeleteSwitch(const std::vector<std::string>& args, platform::Clock& clock);

}  // namespace orvanel::app
