/*
 * Looks up shell folder paths with SHGetFolderPathA, giving no value when the call fails or
 * returns an empty path. The roaming application data folder is created if it is missing.
 */
#include "platform/shell_folders.h"

#include "platform/win32/windows_api.h"
#include <shlobj.h>

namespace orvanel::platform {
namespace {

std::optional<std::string> ShellFolder(int csidl) {
  char path[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) || path[0] == '\0') {
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace

std::optional<std::string> RoamingAppDataFolder() { return ShellFolder(CSIDL_APPDATA | CSIDL_FLAG_CREATE); }

std::optional<std::string> DesktopFolder() { return ShellFolder(CSIDL_DESKTOPDIRECTORY); }

}  // namespace orvanel::platform
