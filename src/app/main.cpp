// The client: the program entry over the core.

#include "app/entry.h"
#include "app/launch.h"

int main() {
  orvanel::app::LaunchHooks hooks;
  hooks.launch_sequence = orvanel::app::RunLaunchSequence;
  return orvanel::app::ProgramEntry(std::move(hooks));
}
