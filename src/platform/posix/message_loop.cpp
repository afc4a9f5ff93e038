#include "platform/message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvanel::platform {
namespace {

// The loop sleeps on a pipe; signal handlers and PostQuit wake it with one byte.
int g_wake_pipe[2] = {-1, -1};
std::atomic<int> g_quit_code{0};
std::atomic<bool> g_quit_requested{false};

void Wake() {
  if (g_wake_pipe[1] < 0) return;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_wake_pipe[1], &byte, 1);
}

void OnQuitSignal(int) {
  int saved = errno;
  g_quit_requested.store(true);
  Wake();
  errno = saved;
}

}  // namespace

void PrepareMessageLoop() {
  if (g_wake_pipe[0] >= 0) return;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A game or terminal going away must not kill us through a broken pipe.
  signal(SIGPIPE, SIG_IGN);
}

int RunMessageLoop() {
  PrepareMessageLoop();
  while (!g_quit_requested.load()) {
    pollfd wake{g_wake_pipe[0], POLLIN, 0};
    // Bounded wait: the flag is looked at again at least once a second.
    if (poll(&wake, g_wake_pipe[0] >= 0 ? 1 : 0, 1000) > 0) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
  }
  return g_quit_code.load();
}

void PostQuit(int code) {
  g_quit_code.store(code);
  g_quit_requested.store(true);
  Wake();
}

}  // namespace orvanel::platform
