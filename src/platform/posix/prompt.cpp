// Questions in the terminal: asked on standard error, answered on standard input. Without a
// terminal there is nobody to ask, and the answer is "cancelled" or "No".

#include "platform/prompt.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/terminal.h"

namespace orvanel::platform {
namespace {

// A player who walked away does not keep the client waiting for ever: silence for this long
// counts as no answer.
constexpr uint32_t kAnswerWaitMs = 10 * 60 * 1000;
constexpr int kFolderAttempts = 3;

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

std::optional<std::string> PromptForFolder(const std::string& title) {
  if (!InputIsTerminal()) return std::nullopt;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    WriteErrorStream("\n" + title + "\n> ");
    std::optional<std::string> answer = ReadInputLine(kAnswerWaitMs);
    if (!answer) return std::nullopt;
    std::string folder = Trimmed(*answer);
    if (folder.empty()) return std::nullopt;  // an empty answer cancels
    const char* home = std::getenv("HOME");
    if (folder == "~" || folder.rfind("~/", 0) == 0)
      folder = std::string(home ? home : "") + folder.substr(1);
    char resolved[PATH_MAX];
    if (IsDirectory(folder) && realpath(folder.c_str(), resolved) != nullptr)
      return std::string(resolved);
    WriteErrorStream(folder + "：不是一个文件夹\n");
  }
  return std::nullopt;
}

bool AskYesNo(const std::string& caption, const std::string& text) {
  if (!InputIsTerminal()) return false;
  WriteErrorStream("\n" + caption + ": " + text + " [是(Y)/否(N)] ");
  std::optional<std::string> answer = ReadInputLine(kAnswerWaitMs);
  if (!answer) {
    WriteErrorStream("\n");  // the next line must not run on behind the question
    return false;
  }
  std::string a = Trimmed(*answer);
  return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES" || a == "是";
}

}  // namespace orvanel::platform
