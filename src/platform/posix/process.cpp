/*
 * Process-wide helpers on Linux: the argument list and program path read from /proc, the locale
 * from the environment, and an immediate exit.
 */
#include "platform/process.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace orvanel::platform {

std::vector<std::string> CommandLineArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in a NUL, so "a\0b\0" gives "a" and "b".
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> ModulePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

void SetProcessLocale() { std::setlocale(LC_ALL, ""); }

void ExitProcessNow(int code) {
  // _exit does no stdio flush of its own.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace orvanel::platform
