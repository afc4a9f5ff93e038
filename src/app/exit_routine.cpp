/*
 * Ends the process with code 0 after removing the tray icon.
 */
#include "app/exit_routine.h"

#include "platform/process.h"
#include "ui/bridge.h"

namespace orvanel::app {

void ExitRoutine() {
  ui::CallBridge("@KVQ_DUILIB_CloseShellNotifyIcon");
  platform::ExitProcessNow(0);
}

}  // namespace orvanel::app
