#include "platform/message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace orvanel::platform {
namespace {

// The loop sleeps on a pipe; signal handlers and PostQuit wake it with one byte.
int g_wake_pipe[2] = {-1, -1};
std::atomic<int> g_quit_code{0};
std::atomic<bool> g_quit_requested{false};
std::atomic<bool> g_interrupted{false};

// The loop wakes at least this often to look at its flags.
constexpr uint64_t kLongestWaitMs = 1000;

struct LoopTimer {
  LoopTimerId id = 0;
  uint32_t interval_ms = 0;
  uint64_t due_ms = 0;
  std::function<bool()> tick;
};

std::mutex g_loop_mutex;
std::vector<LoopTimer> g_timers;            // guarded by g_loop_mutex
LoopTimerId g_next_timer_id = 1;            // guarded by g_loop_mutex
std::function<void()> g_interrupt_handler;  // guarded by g_loop_mutex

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

void OnInterruptSignal(int) {
  int saved = errno;
  g_interrupted.store(true);
  Wake();
  errno = saved;
}

// How long the loop may sleep before the next timer is due.
int WaitBudgetMs() {
  const uint64_t now = MonotonicMs();
  uint64_t budget = kLongestWaitMs;
  std::lock_guard lock(g_loop_mutex);
  for (const LoopTimer& timer : g_timers) {
    budget = std::min(budget, timer.due_ms > now ? timer.due_ms - now : 0);
  }
  return static_cast<int>(budget);
}

// Runs each due timer's tick once, without the lock, so that a tick may set or kill timers.
void RunDueTimers() {
  const uint64_t now = MonotonicMs();
  std::vector<LoopTimerId> due;
  {
    std::lock_guard lock(g_loop_mutex);
    for (LoopTimer& timer : g_timers) {
      if (timer.due_ms > now) continue;
      timer.due_ms = now + timer.interval_ms;
      due.push_back(timer.id);
    }
  }
  for (LoopTimerId id : due) {
    std::function<bool()> tick;
    {
      std::lock_guard lock(g_loop_mutex);
      auto it = std::find_if(g_timers.begin(), g_timers.end(),
                             [id](const LoopTimer& t) { return t.id == id; });
      if (it == g_timers.end()) continue;  // killed by an earlier tick of this round
      tick = it->tick;
    }
    bool keep = true;
    try {
      keep = tick();
    } catch (...) {
      // A faulty tick is one lost tick; the timer goes on.
    }
    if (!keep) KillLoopTimer(id);
  }
}

void HandleInterrupt() {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_loop_mutex);
    handler = g_interrupt_handler;
  }
  if (!handler) {
    g_quit_requested.store(true);
    return;
  }
  try {
    handler();
  } catch (...) {
    // The loop goes on.
  }
  // An interrupt while the handler ran (a second Ctrl-C during its question) was for it.
  g_interrupted.store(false);
}

}  // namespace

void PrepareMessageLoop() {
  if (g_wake_pipe[0] >= 0) return;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnInterruptSignal;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnQuitSignal;
  sigaction(SIGTERM, &action, nullptr);
  // A game or terminal going away must not kill us through a broken pipe.
  signal(SIGPIPE, SIG_IGN);
}

int RunMessageLoop() {
  PrepareMessageLoop();
  while (!g_quit_requested.load()) {
    if (g_interrupted.exchange(false)) {
      HandleInterrupt();
      continue;
    }
    pollfd wake{g_wake_pipe[0], POLLIN, 0};
    // Bounded wait: the flags are looked at again at least once a second, sooner when a timer
    // is due.
    if (poll(&wake, g_wake_pipe[0] >= 0 ? 1 : 0, WaitBudgetMs()) > 0) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    RunDueTimers();
  }
  // The request is used up: a later loop runs until the next one.
  g_quit_requested.store(false);
  return g_quit_code.load();
}

void PostQuit(int code) {
  g_quit_code.store(code);
  g_quit_requested.store(true);
  Wake();
}

LoopTimerId SetLoopTimer(uint32_t interval_ms, std::function<bool()> tick) {
  if (!tick) return 0;
  std::lock_guard lock(g_loop_mutex);
  const LoopTimerId id = g_next_timer_id++;
  g_timers.push_back({id, interval_ms, MonotonicMs() + interval_ms, std::move(tick)});
  return id;
}

void KillLoopTimer(LoopTimerId id) {
  std::lock_guard lock(g_loop_mutex);
  std::erase_if(g_timers, [id](const LoopTimer& t) { return t.id == id; });
}

void SetInterruptHandler(std::function<void()> handler) {
  std::lock_guard lock(g_loop_mutex);
  g_interrupt_handler = std::move(handler);
}

}  // namespace orvanel::platform
