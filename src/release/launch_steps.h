#pragma once
// The release subsystem's steps as the worker thread and the launch sequence call them, over one
// release context that lives as long as the process.
//
//   hooks.prepare_app_folder    = release::steps::PrepareAppFolder;
//   hooks.create_shortcut       = release::steps::CreateDesktopShortcut;
//   hooks.locate_game_directory = release::steps::RecordReleaseModeAndLocateGameDirectory;
//   hooks.start_game            = release::steps::LaunchGame;

#include "app/app.h"

namespace orvanel::release::steps {

// Prepares the per-application folder; 1 when a copy has been started from there (the caller
// ends this process). A copy that cannot be made shows its error box and ends the process here.
int PrepareAppFolder(app::App& app);

// Writes the desktop shortcut to the running client.
void CreateDesktopShortcut(app::App& app);

// Records the release mode of the application configuration (app.services) and locates the game
// directory; when no directory can be had, shows the error box and ends the process.
void RecordReleaseModeAndLocateGameDirectory(app::App& app);

// Starts the game, watched or not.
void LaunchGame(app::App& app, bool watch);

}  // namespace orvanel::release::steps
