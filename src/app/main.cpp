// The client: the program entry over the core.

#include "app/entry.h"
#include "base/debug_line.h"

int main() {
  orvanel::app::LaunchHooks hooks;
  // The forwarding services and the game launch are not part of this build yet: the first
  // instance says so and ends instead of pretending to serve.
  hooks.launch_sequence = [](orvanel::app::App&) {
    orvanel::DebugLine("[DEBUG][launch sequence not built yet]\n");
    return false;
  };
  hooks.start_game = [](orvanel::app::App&, bool) {
    orvanel::DebugLine("[DEBUG][game launch not built yet]\n");
  };
  return orvanel::app::ProgramEntry(std::move(hooks));
}
