#include "platform/dialog.h"

#include <unistd.h>

#include <string>

namespace orvanel::platform {

// Without a window system the error box is its text on standard error.
void ShowErrorMessageBox(const char* caption, const char* text) {
  std::string line = std::string(caption) + ": " + text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace orvanel::platform
