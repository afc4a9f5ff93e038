// The console the program was started from, if any. A GUI program usually has none; then the
// streams may still be pipes or files.

#include "platform/terminal.h"

#include <vector>

#include "platform/clock.h"
#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

constexpr size_t kLongestLine = 4096;
constexpr uint32_t kInputCheckMs = 20;  // how often waiting input is looked at

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Whether the console's input holds a pressed Enter, so that a line read returns at once.
bool ConsoleLineWaiting(HANDLE input) {
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0) return false;
  std::vector<INPUT_RECORD> records(count);
  DWORD read = 0;
  if (!PeekConsoleInputW(input, records.data(), count, &read)) return false;
  for (DWORD i = 0; i < read; ++i) {
    const INPUT_RECORD& r = records[i];
    if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.UnicodeChar == L'\r') {
      return true;
    }
  }
  return false;
}

// How many bytes a pipe holds; a file always has its next byte ready.
bool BytesWaiting(HANDLE input, bool* ended) {
  if (GetFileType(input) != FILE_TYPE_PIPE) return true;
  DWORD available = 0;
  if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
    *ended = true;  // the writer has gone
    return false;
  }
  return available > 0;
}

std::optional<std::string> TrimLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.size() > kLongestLine) line.resize(kLongestLine);
  return line;
}

}  // namespace

bool ErrorStreamIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

bool InputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

void WriteErrorStream(std::string_view text) {
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

// Neither a console nor a pipe can be waited on for a whole line, so waiting input is looked at
// every few milliseconds until the deadline; reading starts only when it cannot block.
std::optional<std::string> ReadInputLine(uint32_t timeout_ms) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  const bool console = InputIsTerminal();
  std::string line;
  for (;;) {
    if (console) {
      if (ConsoleLineWaiting(input)) {
        char buffer[kLongestLine + 2];
        DWORD read = 0;
        if (!ReadConsoleA(input, buffer, sizeof buffer, &read, nullptr) || read == 0) return std::nullopt;
        return TrimLine(std::string(buffer, read));
      }
    } else {
      bool ended = false;
      while (BytesWaiting(input, &ended)) {
        char c = 0;
        DWORD read = 0;
        if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) return std::nullopt;
        if (c == '\n') return TrimLine(line);
        if (line.size() < kLongestLine) line.push_back(c);
      }
      if (ended) return std::nullopt;
    }
    if (MonotonicMs() >= deadline) return std::nullopt;
    SleepMs(kInputCheckMs);
  }
}

}  // namespace orvanel::platform
