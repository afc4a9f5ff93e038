/*
 * Runs the main thread's start-up in order: networking, the load window, a MAC lookup check, the
 * configuration, then the switches; the first failure returns its message. RunWorker then decides,
 * on the worker thread, whether this process runs the launch sequence or defers to an instance
 * already running.
 */
#include "app/startup.h"

#include "app/mutexes.h"
#include "app/switches.h"
#include "base/debug_line.h"
#include "config/machine_identity.h"
#include "platform/netinfo.h"
#include "ui/bridge.h"

namespace orvanel::app {

const char* RunStartup(App& app, const std::vector<std::string>& args, platform::Clock& clock) {
  if (!platform::StartNetworking()) return kNetworkFailed;
  ui::CallBridge("@KVQ_DUILIB_CreateLoadWnd");

  // Only a test that the address can be had; the configuration step asks again.
  if (!config::LookupLocalMac()) return kMacFailed;

  std::string why;
  std::optional<config::Configuration> configuration = config::RunConfigurationStep(&why);
  if (!configuration) {
    DebugLine("[DEBUG][配置文件无效:%s]\n", why.c_str());
    return kConfigFailed;
  }
  app.config = std::move(*configuration);
  app.api.Configure(app.config);

  // The "--DEL" deletion runs here on `clock` and may pause up to 30 times 100 ms before start-up
  // goes on.
  ProcessDeleteSwitch(args, clock);
  if (!HasSwitch(args, "--UP")) app.update_check = 1;
  if (HasSwitch(args, "--SDK")) app.sdk_mode = 1;
  return nullptr;
}

WorkerOutcome RunWorker(App& app) {
  // A 1 from the app-folder hook means a copy was started from that folder, so this process exits
  // before taking any mutex.
  if (app.config.embedded.package_size > 0 && !app.sdk_mode && app.hooks.prepare_app_folder &&
      app.hooks.prepare_app_folder(app) == 1) {
    return WorkerOutcome::kExit;
  }

  std::string_view suffix = app.config.embedded.instance_suffix.view();
  const std::string instance_name = InstanceMutexName(suffix);
  const std::string ready_name = ReadyMutexName(suffix);

  if (AcquireNamedMutex(app.instance_mutex, instance_name)) {
    if (app.hooks.launch_sequence && app.hooks.launch_sequence(app)) return WorkerOutcome::kServing;
    return WorkerOutcome::kExit;
  }

  // Another instance of this client build runs.
  if (app.sdk_mode) return WorkerOutcome::kExit;
  // A second instance starts the game without a watch thread, and only once the first instance's
  // listeners are ready; otherwise it just exits.
  if (platform::NamedMutex::Exists(ready_name) && app.hooks.start_game) {
    app.hooks.start_game(app, /*watch=*/false);
  }
  return WorkerOutcome::kExit;
}

}  // namespace orvanel::app
