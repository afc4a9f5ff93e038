// The command line of a program to start, as CommandLineToArgvW reads it back.

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace win32 {
namespace {

// The quoting CommandLineToArgvW undoes: backslashes double only where a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& arg, bool always) {
  if (!always && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

// Quoted in UTF-16: a GBK character's second byte may be 0x5C, which is no backslash.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(line, AnsiToWide(program), true);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, AnsiToWide(arg), false);
  }
  return line;
}

}  // namespace win32

}  // namespace orvanel::platform
