#pragma once
// The process-wide start-up state of the client and the seams where later stages plug in.

#include <atomic>
#include <functional>
#include <memory>

#include "api/control_api.h"
#include "config/configuration.h"
#include "platform/named_mutex.h"

namespace orvanel::app {

struct App;
struct Services;

// The steps the worker thread hands over to other subsystems. Production fills them with the
// real operations; tests fill them with fakes that record what was asked.
struct LaunchHooks {
  // The launch sequence of the first instance: true when the services run.
  std::function<bool(App&)> launch_sequence;
  // Starts the game; `watch` says whether a watch thread follows it.
  std::function<void(App&, bool watch)> start_game;
  // Prepares the per-application folder; 1 when a copy has been started from there.
  std::function<int(App&)> prepare_app_folder;
  // Drains the outbound queue before the process ends, within its own bound.
  std::function<void()> flush_outbound;
  // Launch steps of a client that carries a game package (not in SDK mode): the desktop
  // shortcut, the self-update check, the release mode and the game directory.
  std::function<void(App&)> create_shortcut;
  std::function<void(App&)> self_update;
  std::function<void(App&)> locate_game_directory;
};

struct App {
  App() = default;
  // Every wait of the launch on `clock` (tests: a fake one, for servers that never answer).
  explicit App(platform::Clock& clock) : api(clock, clock) {}

  config::Configuration config;
  int update_check = 0;  // 1: the launch sequence may check for a newer client
  int sdk_mode = 0;      // 1: started with "--SDK", protection services only
  platform::NamedMutex instance_mutex;  // an instance of this client build runs
  platform::NamedMutex ready_mutex;     // its listeners are up
  platform::NamedMutex app_mutex;       // this process serves the application's listeners
  LaunchHooks hooks;
  // The control-API client: server list, transport, outbound queue and sender thread.
  api::ControlApi api;
  // What the launch sequence builds: configuration record, server clock, node selection,
  // relay counters and the forwarding service. Lives until the process ends.
  std::shared_ptr<Services> services;
  // Set by the worker thread when it is done with the mutex slots above; the main thread closes
  // them at shutdown only then (otherwise the end of the process releases them).
  std::atomic<bool> worker_done{false};
};

}  // namespace orvanel::app
