#pragma once
// The user's shell folders: where per-user application data lives and where the desktop is.

#include <optional>
#include <string>

namespace orvanel::platform {

// The user's roaming application-data folder, created when it is missing; nullopt when it
// cannot be had. Windows: CSIDL_APPDATA. Linux: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::string> RoamingAppDataFolder();

// The user's desktop directory (it may not exist); nullopt when it cannot be had.
// Windows: CSIDL_DESKTOPDIRECTORY. Linux: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop.
std::optional<std::string> DesktopFolder();

}  // namespace orvanel::platform
