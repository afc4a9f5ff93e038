#pragma once
// The running process: its command line, its executable, its locale, and how it ends.

#include <optional>
#include <string>
#include <vector>

namespace orvanel::platform {

// The command line split into arguments, the program path first.
std::vector<std::string> CommandLineArgs();

// The full path of the running executable.
std::optional<std::string> ModulePath();

// Sets the runtime library's locale for all categories to the system's Chinese/default locale.
void SetProcessLocale();

// Ends the process at once with `code`, whatever other threads are doing; output is flushed.
[[noreturn]] void ExitProcessNow(int code);

}  // namespace orvanel::platform
