// The main thread's message loop: GetMessageW until WM_QUIT. Quit requests from other threads
// arrive as a WM_QUIT posted to the main thread's queue; the console's interrupts (Ctrl-C,
// Ctrl-Break, closing the console) as a thread message of ours, which the loop turns into a
// quit or hands to the interrupt handler. Loop timers are the thread's own timers (SetTimer
// without a window), so modal loops such as a message box keep them running.

#include "platform/message_loop.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

constexpr UINT kInterruptMessage = WM_APP + 1;

std::atomic<DWORD> g_main_thread{0};

std::mutex g_loop_mutex;
std::map<UINT_PTR, std::function<bool()>> g_timers;  // guarded by g_loop_mutex
std::function<void()> g_interrupt_handler;           // guarded by g_loop_mutex

// The console calls this on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      DWORD thread = g_main_thread.load();
      return thread != 0 && PostThreadMessageW(thread, kInterruptMessage, 0, 0);
    }
    default:
      return FALSE;
  }
}

// With no handler an interrupt ends the loop with code 0.
bool HandleInterrupt() {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_loop_mutex);
    handler = g_interrupt_handler;
  }
  if (!handler) return false;
  try {
    handler();
  } catch (...) {
    // The loop goes on.
  }
  return true;
}

// Runs one timer's tick without the lock, so that the tick may set or kill timers.
VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  std::function<bool()> tick;
  {
    std::lock_guard lock(g_loop_mutex);
    auto it = g_timers.find(id);
    if (it == g_timers.end()) return;  // killed while its message waited
    tick = it->second;
  }
  bool keep = true;
  try {
    keep = tick();
  } catch (...) {
    // A faulty tick is one lost tick; the timer goes on.
  }
  if (!keep) KillLoopTimer(id);
}

}  // namespace

void PrepareMessageLoop() {
  DWORD expected = 0;
  if (!g_main_thread.compare_exchange_strong(expected, GetCurrentThreadId())) return;
  // A thread gets its message queue with its first message call; PostThreadMessage fails
  // before that, so the queue is made now, before any other thread can post to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int RunMessageLoop() {
  PrepareMessageLoop();
  MSG msg{};
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);  // WM_QUIT
    if (got == -1) return 0;
    if (msg.hwnd == nullptr && msg.message == kInterruptMessage) {
      if (!HandleInterrupt()) return 0;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PostQuit(int code) {
  DWORD thread = g_main_thread.load();
  if (thread != 0) PostThreadMessageW(thread, WM_QUIT, static_cast<WPARAM>(code), 0);
}

LoopTimerId SetLoopTimer(uint32_t interval_ms, std::function<bool()> tick) {
  std::lock_guard lock(g_loop_mutex);
  UINT_PTR id = SetTimer(nullptr, 0, interval_ms, OnTimer);
  if (id == 0) return 0;
  g_timers[id] = std::move(tick);
  return id;
}

void KillLoopTimer(LoopTimerId id) {
  std::lock_guard lock(g_loop_mutex);
  if (g_timers.erase(id) != 0) KillTimer(nullptr, id);
}

void SetInterruptHandler(std::function<void()> handler) {
  std::lock_guard lock(g_loop_mutex);
  g_interrupt_handler = std::move(handler);
}

}  // namespace orvanel::platform
