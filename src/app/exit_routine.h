#pragma once
// The one routine through which the process ends after a failure or a hand-over.

namespace orvanel::app {

// Removes the tray icon through the UI bridge, then ends the process with exit code 0.
[[noreturn]] void ExitRoutine();

}  // namespace orvanel::app
