#include "base/debug_line.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/debug_output.h"

namespace orvanel {
namespace {

// vsnprintf cuts at 511 characters and always terminates within the 512 bytes.
ORVANEL_PRINTF_FORMAT(2, 0)
std::string_view Format(char (&buffer)[512], const char* format, va_list args) {
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return {};
  size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  return {buffer, length};
}

}  // namespace

void DebugLine(const char* format, ...) {
  char buffer[512] = {};
  va_list args;
  va_start(args, format);
  std::string_view text = Format(buffer, format, args);
  va_end(args);
  platform::WriteDebugLine(text);
}

void DebuggerLine(const char* format, ...) {
  char buffer[512] = {};
  va_list args;
  va_start(args, format);
  std::string_view text = Format(buffer, format, args);
  va_end(args);
  platform::WriteDebuggerOnly(text);
}

}  // namespace orvanel
