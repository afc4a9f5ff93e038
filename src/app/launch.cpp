/*
 * Builds the long-lived services and runs the first instance's launch: fetch the application
 * configuration, read the server clock, run the packaged-client hooks, then start the game. Only a
 * process that creates the application mutex allocates nodes, starts the sender thread, opens one
 * listener per listening entry and takes the ready mutex in between. Services wires a relay
 * context and a report loop into the forwarding service; the loop reads the server clock and node
 * selector that the launch has filled in. Each failing step shows its message and returns false.
 */
#include "app/launch.h"

#include "api/reports.h"
#include "app/app.h"
#include "app/listening_list.h"
#include "app/mutexes.h"
#include "base/debug_line.h"
#include "nodes/allocation.h"
#include "relay/reporter.h"
#include "ui/bridge.h"
#include "ui/error_box.h"

namespace orvanel::app {
namespace {

// The limit stays 0 until RunLaunchSequence has fetched the application configuration and calls
// SetConnectionLimit.
relay::RelayContext ContextOf(App& app, Services& services) {
  relay::RelayContext context;
  context.config = &app.config;
  context.max_connections = 0;  // set once the application configuration is in
  context.selector = &services.selector;
  context.counters = &services.counters;
  context.clock = &app.api.clock();
  return context;
}

// The report thread: the relay counters become reports on the server clock.
std::function<void(const std::atomic<bool>&)> ReportLoop(App& app, Services& services) {
  // Captures app and services by reference; both live as long as the process (the static App holds
  // services), so the report thread may run on after this returns.
  return [&app, &services](const std::atomic<bool>& stopping) {
    relay::ReportSinks sinks;
    sinks.server_time = [&services] { return services.server_clock.Now(); };
    sinks.measure_latency = [&services] { return services.selector.MeasureLatency(); };
    sinks.send_client_report = [&app](const relay::ClientReportValues& v) {
      api::SendClientReport(app.api, {v.connections, v.upstream_rate, v.downstream_rate, v.total_kib,
                                      v.minute_kib, v.latency_ms, v.time_online_ms});
    };
    sinks.send_presence = [&app] { api::SendPresenceReport(app.api); };
    relay::Reporter reporter(services.counters, app.api.clock(), services.forwarding.start_time_ms(),
                             std::move(sinks));
    reporter.Run(stopping);
  };
}

// The views borrow the configuration's strings only during BuildListeningList, which copies what
// it keeps.
std::vector<ListeningEntry> ListeningListOf(const api::AppConfigRecord& config) {
  std::vector<SourceServerView> servers;
  for (const api::SourceServer& server : config.source_servers) {
    servers.push_back({server.server_type, server.virtual_address.view(), server.source_port_text()});
  }
  return BuildListeningList(servers);
}

// One listener per entry; a conflict is logged, and ends the launch unless the configuration
// says to pass over it.
bool StartListeners(App& app, Services& services, const std::vector<ListeningEntry>& list) {
  DebugLine("[DEBUG][开始启动端口监听服务]\n");
  int succeeded = 0;
  int failed = 0;
  for (const ListeningEntry& entry : list) {
    // Port 0 is an entry that kept its place in the list; it opens nothing and is counted neither
    // way.
    if (entry.port == 0) continue;
    if (services.forwarding.StartListener(entry.virtual_address, entry.port)) {
      ++succeeded;
      continue;
    }
    ++failed;
    api::Log(app.api, "[游戏盾][SDK][启动监听服务失败][端口冲突][IP地址:%s][端口号:%d]",
             entry.virtual_address.c_str(), entry.port);
    // With pass_show_tip set, a conflict only counts as failed and the loop goes on; otherwise the
    // first conflict shows a box and ends the launch.
    if (!services.app_config.pass_show_tip) {
      ui::ShowErrorBox("[启动监听服务失败][端口冲突][IP地址:%s][端口号:%d]", entry.virtual_address.c_str(),
                       entry.port);
      return false;
    }
  }
  DebugLine("[DEBUG][启动端口监听服务完成][成功:%d][失败:%d]\n", succeeded, failed);
  return true;
}

}  // namespace

// ContextOf takes the addresses of selector and counters; Services declares both before
// forwarding, so they are constructed by the time this runs.
Services::Services(App& app)
    : server_clock(app.api.clock(), [&app] { return api::FetchServerTime(app.api); }),
      selector(app.api.clock()),
      forwarding(ContextOf(app, *this), ReportLoop(app, *this)) {}

bool RunLaunchSequence(App& app) {
  // An earlier call's Services is reused, so a repeated launch keeps the same clock base and
  // counters.
  if (!app.services) app.services = std::make_shared<Services>(app);
  Services& services = *app.services;
  // Self-update and game-directory hooks run only when the configuration embeds a game package and
  // the client is not in SDK mode.
  const bool packaged = app.config.embedded.package_size > 0 && !app.sdk_mode;

  if (!app.sdk_mode && app.hooks.create_shortcut) app.hooks.create_shortcut(app);

  if (!api::FetchAppConfig(app.api, services.app_config)) {
    ui::ShowErrorBox("%s", kAppConfigFailed);
    return false;
  }
  services.forwarding.SetConnectionLimit(services.app_config.max_connections_per_device);

  std::optional<platform::CalendarTime> now = services.server_clock.Now();
  if (!now) {
    ui::ShowErrorBox("%s", kServerTimeFailed);
    return false;
  }
  DebugLine("[DEBUG][当前服务器时间:%04d.%02d.%02d %02d:%02d:%02d]\n", now->year, now->month, now->day,
            now->hour, now->minute, now->second);

  if (packaged) {
    if (app.update_check == 1 && app.hooks.self_update) app.hooks.self_update(app);
    if (app.hooks.locate_game_directory) app.hooks.locate_game_directory(app);
  }

  // If the application mutex already existed, another process serves this application's listeners,
  // and the launch goes straight to starting the game.
  if (AcquireNamedMutex(app.app_mutex, AppMutexName(app.config.app_id))) {
    nodes::RoomTable rooms{};
    if (!nodes::AllocateNodes(app.api, rooms)) {
      ui::ShowErrorBox("%s", kNodesFailed);
      return false;
    }
    services.selector.SetRooms(rooms);
    std::vector<ListeningEntry> list = ListeningListOf(services.app_config);
    if (!app.api.StartSender()) {
      ui::ShowErrorBox("%s", kSenderFailed);
      return false;
    }
    if (!StartListeners(app, services, list)) return false;
    std::string suffix(app.config.embedded.instance_suffix.view());
    // Taken only after every listener is up; a later instance's RunWorker starts the game only
    // once this mutex exists.
    if (!AcquireNamedMutex(app.ready_mutex, ReadyMutexName(suffix))) return false;
  }

  if (!app.sdk_mode && app.hooks.start_game) app.hooks.start_game(app, /*watch=*/true);
  ui::CallBridge("@KVQ_DUILIB_CloseLoadWnd");
  return true;
}

}  // namespace orvanel::app
