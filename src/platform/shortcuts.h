#pragma once
// Shortcuts: small files the user starts a program from (shell links on Windows, freedesktop
// launchers elsewhere).

#include <optional>
#include <string>

namespace orvanel::platform {

// How a shortcut's file name ends: ".lnk" on Windows, ".desktop" elsewhere.
const char* ShortcutExtension();

// Writes (or rewrites) the shortcut at `path`, named after its file name, to start `target` in
// `working_directory`. True when written.
bool WriteShortcut(const std::string& path, const std::string& target,
                   const std::string& working_directory);

struct ShortcutTarget {
  std::string target;
  std::string working_directory;
};

// What the shortcut at `path` starts; nullopt when it cannot be read or starts nothing.
std::optional<ShortcutTarget> ReadShortcut(const std::string& path);

}  // namespace orvanel::platform
