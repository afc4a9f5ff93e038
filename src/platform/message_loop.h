#pragma once
// The main thread's message loop.

namespace orvanel::platform {

// Prepares the process so that the loop can see quit requests; call on the main thread before
// any other thread starts.
void PrepareMessageLoop();

// Runs until a quit request arrives and returns the code it carries.
// On POSIX an interrupt or termination signal is a quit request with code 0.
int RunMessageLoop();

// Asks the message loop to end with `code`; callable from any thread.
void PostQuit(int code);

}  // namespace orvanel::platform
