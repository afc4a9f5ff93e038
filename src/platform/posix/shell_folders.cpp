/*
 * Finds the per-user data and desktop folders the XDG way: an absolute path from the environment
 * first, otherwise one under HOME. The data folder is created with its parents; the desktop folder
 * comes from the last XDG_DESKTOP_DIR line of user-dirs.dirs, else HOME/Desktop, and is not
 * created.
 */
#include "platform/shell_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace orvanel::platform {
namespace {

// An environment variable that holds an absolute path; the XDG rules ignore relative ones.
std::optional<std::string> AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// Creates the folder and its missing parents with the mode the XDG rules ask for (0700).
bool CreateFolders(const std::string& path) {
  // Starting at index 1 skips the root slash; each pass creates the prefix up to the next slash,
  // and the pass with slash at npos creates the whole path: for /a/b, first /a, then /a/b.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    // A failed mkdir is fine when the part already is a directory; a file in the way fails the
    // call.
    if (mkdir(part.c_str(), 0700) != 0) {
      struct stat st {};
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// One line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path in quotes.
std::optional<std::string> DesktopFromLine(const std::string& line, const std::string& home) {
  const std::string key = "XDG_DESKTOP_DIR=\"";
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line.compare(start, key.size(), key) != 0) return std::nullopt;
  size_t end = line.rfind('"');
  // The closing quote must come after the opening quote that ends key; a line with only that quote
  // has end equal to it.
  if (end <= start + key.size() - 1) return std::nullopt;
  std::string value = line.substr(start + key.size(), end - start - key.size());
  // With HOME /home/u, $HOME/Desktop becomes /home/u/Desktop.
  if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
  if (value.empty() || value[0] != '/') return std::nullopt;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

std::optional<std::string> RoamingAppDataFolder() {
  std::optional<std::string> folder = AbsoluteFromEnv("XDG_DATA_HOME");
  if (!folder) {
    std::optional<std::string> home = AbsoluteFromEnv("HOME");
    if (!home) return std::nullopt;
    folder = *home + "/.local/share";
  }
  if (!CreateFolders(*folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> DesktopFolder() {
  std::optional<std::string> home = AbsoluteFromEnv("HOME");
  if (!home) return std::nullopt;
  std::string config = AbsoluteFromEnv("XDG_CONFIG_HOME").value_or(*home + "/.config");
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::optional<std::string> desktop;
  for (std::string line; std::getline(dirs, line);) {
    // A later match replaces an earlier one; a missing file reads no lines and leaves the default.
    if (std::optional<std::string> found = DesktopFromLine(line, *home)) desktop = found;
  }
  return desktop ? *desktop : *home + "/Desktop";
}

}  // namespace orvanel::platform
