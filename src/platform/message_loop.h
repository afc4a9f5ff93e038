#pragma once
// The main thread's message loop, its timers and its interrupt.

#include <cstdint>
#include <functional>

namespace orvanel::platform {

// Prepares the process so that the loop can see quit requests; call on the main thread before
// any other thread starts.
void PrepareMessageLoop();

// Runs until a quit request arrives and returns the code it carries.
// On POSIX an interrupt or termination signal is a quit request with code 0, unless an
// interrupt handler is set (below).
int RunMessageLoop();

// Asks the message loop to end with `code`; callable from any thread.
void PostQuit(int code);

// A timer of the loop's thread: `tick` runs on that thread about every `interval_ms` while the
// loop runs, until it returns false or the timer is killed. Call on the loop's thread. Returns
// the timer's id, 0 when it cannot be started.
using LoopTimerId = uintptr_t;
LoopTimerId SetLoopTimer(uint32_t interval_ms, std::function<bool()> tick);

// Stops a timer; callable from its own tick. An unknown id is ignored.
void KillLoopTimer(LoopTimerId id);

// With a handler set, an interrupt (Ctrl-C) runs it on the loop's thread instead of ending the
// loop; an empty handler restores the default.
void SetInterruptHandler(std::function<void()> handler);

}  // namespace orvanel::platform
