#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace orvanel::platform {
namespace {

// A line longer than this is no answer we look at; the rest is read and dropped.
constexpr size_t kLongestLine = 256;

}  // namespace

bool ErrorStreamIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void WriteErrorStream(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> ReadInputLine(uint32_t timeout_ms) {
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  std::string line;
  for (;;) {
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return std::nullopt;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // An interrupt (EINTR) ends the question as well.
    const int ready = poll(&input, 1, static_cast<int>(deadline - now));
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    if (c != '\r' && line.size() < kLongestLine) line.push_back(c);
  }
}

}  // namespace orvanel::platform
