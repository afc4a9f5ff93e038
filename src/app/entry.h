#pragma once
// The program entry shared by the client and its test doubles.

#include "app/app.h"

namespace orvanel::app {

// Runs the client with the given hooks: start-up, the worker thread, the message loop and the
// shutdown steps. The process ends inside; the exit code is 0 on every failure path.
int ProgramEntry(LaunchHooks hooks);

}  // namespace orvanel::app
