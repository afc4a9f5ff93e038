#include "platform/debug_output.h"

#include <unistd.h>

#include <string>

namespace orvanel::platform {

// There is no debugger output here: debug lines go to standard output, each with one write so
// that lines from different threads never interleave. A CR before the line feed is dropped.
void WriteDebugLine(std::string_view text) {
  std::string line(text);
  for (size_t pos; (pos = line.find("\r\n")) != std::string::npos;) line.erase(pos, 1);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void WriteDebuggerOnly(std::string_view) {}

}  // namespace orvanel::platform
