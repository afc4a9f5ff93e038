#include "platform/debug_output.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

// Standard output gets the bytes as they are (no text-mode translation), with one WriteFile so
// that lines from different threads never interleave. A GUI process usually has no standard
// output; then only the debugger sees the line.
void WriteStandardOutput(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteDebugLine(std::string_view text) {
  WriteDebuggerOnly(text);
  WriteStandardOutput(text);
}

void WriteDebuggerOnly(std::string_view text) {
  std::string line(text);  // OutputDebugStringA wants a terminated text
  OutputDebugStringA(line.c_str());
}

}  // namespace orvanel::platform
