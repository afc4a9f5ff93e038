#include "platform/process.h"

#include <clocale>
#include <cstdio>

#include "platform/win32/windows_api.h"
#include <shellapi.h>

namespace orvanel::platform {

// The system's own split of the UTF-16 command line, each argument in the ANSI code page.
std::vector<std::string> CommandLineArgs() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(win32::WideToAnsi(split[i]));
  LocalFree(split);
  return args;
}

std::optional<std::string> ModulePath() {
  // A path of up to 32767 characters, plus its terminator; a full buffer means it was cut.
  std::string buffer(32768, '\0');
  DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  return buffer;
}

void SetProcessLocale() { std::setlocale(LC_ALL, "chs"); }

void ExitProcessNow(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace orvanel::platform
