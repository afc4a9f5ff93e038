// The client: the program entry over the core, with every launch step in place.

#include "app/entry.h"
#include "app/launch.h"
#include "release/launch_steps.h"
#include "update/self_update.h"

int main() {
  orvanel::app::LaunchHooks hooks;
  hooks.launch_sequence = orvanel::app::RunLaunchSequence;
  hooks.prepare_app_folder = orvanel::release::steps::PrepareAppFolder;
  hooks.create_shortcut = orvanel::release::steps::CreateDesktopShortcut;
  hooks.self_update = orvanel::update::RunSelfUpdateCheck;
  hooks.locate_game_directory = orvanel::release::steps::RecordReleaseModeAndLocateGameDirectory;
  hooks.start_game = orvanel::release::steps::LaunchGame;
  return orvanel::app::ProgramEntry(std::move(hooks));
}
