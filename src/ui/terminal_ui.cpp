// The user interface on a terminal. There is no tray here: its menu is Ctrl-C, which asks the
// tray's question when someone can answer it on the terminal. Without a terminal Ctrl-C ends
// the message loop as before.

#include <functional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/prompt.h"
#include "platform/terminal.h"
#include "ui/system_ui.h"
#include "ui/terminal_renderer.h"
#include "ui/user_interface.h"

namespace orvanel::ui {
namespace {

// Asks on the terminal, with the status line put aside meanwhile.
bool ConfirmExit(TerminalRenderer& renderer) {
  renderer.PauseDrawing();
  const bool yes = platform::AskYesNo(kExitCaption, kExitQuestion);
  // On Yes the process ends: the status has no reason to come back.
  if (!yes) renderer.ResumeDrawing();
  return yes;
}

void StartLoopTimer(uint32_t interval_ms, std::function<bool()> tick) {
  platform::SetLoopTimer(interval_ms, std::move(tick));
}

}  // namespace

void InstallSystemUserInterface(std::function<void()> exit_process) {
  static TerminalRenderer renderer(platform::ErrorStreamIsTerminal(), platform::WriteErrorStream);
  static UserInterface ui(renderer, platform::SystemClock(), StartLoopTimer);
  InstallUserInterface(&ui);
  if (platform::InputIsTerminal() && platform::ErrorStreamIsTerminal()) {
    platform::SetInterruptHandler([exit_process = std::move(exit_process)] {
      if (ConfirmExit(renderer) && exit_process) exit_process();
    });
  }
}

}  // namespace orvanel::ui
