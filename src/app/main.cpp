// The client: the program entry over the core.

#include "app/entry.h"
#include "app/launch.h"
#include "update/self_update.h"

int main() {
  orvanel::app::LaunchHooks hooks;
  hooks.launch_sequence = orvanel::app::RunLaunchSequence;
  hooks.self_update = orvanel::update::RunSelfUpdateCheck;
  return orvanel::app::ProgramEntry(std::move(hooks));
}
