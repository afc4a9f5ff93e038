// Shortcuts as freedesktop launchers: a "[Desktop Entry]" of type Application whose Exec is the
// quoted program path and whose Path is the working directory, with the execute bit set so that
// desktops offer to start it.

#include "platform/shortcuts.h"

#include <sys/stat.h>

#include <sstream>

#include "platform/files.h"

namespace orvanel::platform {
namespace {

// The escapes of a string value: backslash, line feed, tab and carriage return.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
  }
  return out;
}

// An argument of Exec in double quotes: ", `, $ and \ take a backslash inside the quotes, and
// % is doubled because it starts a field code. The string escapes come on top of that.
std::string QuotedArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

// The first argument of an (unescaped) Exec value.
std::string FirstArgument(const std::string& exec) {
  std::string argument;
  size_t i = 0;
  if (!exec.empty() && exec[0] == '"') {
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      argument += exec[i];
      if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    }
    return argument;
  }
  for (; i < exec.size() && exec[i] != ' '; ++i) {
    argument += exec[i];
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
  }
  return argument;
}

std::string NameOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const std::string extension = ShortcutExtension();
  if (name.size() > extension.size() && name.ends_with(extension))
    name.resize(name.size() - extension.size());
  return name;
}

}  // namespace

const char* ShortcutExtension() { return ".desktop"; }

bool WriteShortcut(const std::string& path, const std::string& target,
                   const std::string& working_directory) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      EscapeValue(NameOf(path)) +
      "\n"
      "Exec=" +
      EscapeValue(QuotedArgument(target)) +
      "\n"
      "Path=" +
      EscapeValue(working_directory) +
      "\n"
      "Terminal=false\n";
  if (!WriteWholeFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}))
    return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode |= S_IXUSR | ((mode & S_IRGRP) ? S_IXGRP : 0) | ((mode & S_IROTH) ? S_IXOTH : 0);
  return chmod(path.c_str(), mode) == 0;
}

std::optional<ShortcutTarget> ReadShortcut(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = ReadFilePrefix(path, 1 << 16);
  if (!bytes) return std::nullopt;
  std::istringstream lines(std::string(bytes->begin(), bytes->end()));
  bool in_entry = false;
  std::optional<ShortcutTarget> found;
  std::string working_directory;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    if (line.rfind("Exec=", 0) == 0) {
      std::string target = FirstArgument(UnescapeValue(line.substr(5)));
      if (!target.empty()) found = ShortcutTarget{target, ""};
    } else if (line.rfind("Path=", 0) == 0) {
      working_directory = UnescapeValue(line.substr(5));
    }
  }
  if (found) found->working_directory = working_directory;
  return found;
}

}  // namespace orvanel::platform
