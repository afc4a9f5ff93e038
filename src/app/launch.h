#pragma once
// The launch sequence of the first instance: configuration, server time, the game's
// installation, the node allocation, the sender thread and the listeners, readiness, the game.

#include <memory>

#include "api/app_config.h"
#include "app/server_clock.h"
#include "nodes/selection.h"
#include "relay/counters.h"
#include "relay/forwarding.h"

namespace orvanel::app {

struct App;

inline constexpr const char* kAppConfigFailed = "[游戏盾][启动过程出错](ERROR:读取应用配置失败)。";
inline constexpr const char* kServerTimeFailed = "[游戏盾][启动过程出错](ERROR:获取服务器时间失败)。";
inline constexpr const char* kNodesFailed = "[游戏盾][启动过程出错](ERROR:获取可用节点失败)。";
inline constexpr const char* kSenderFailed = "[游戏盾][启动过程出错](ERROR:启动API服务失败)。";

// What the launch builds and the services use for the rest of the process.
struct Services {
  explicit Services(App& app);

  api::AppConfigRecord app_config;
  ServerClock server_clock;
  nodes::NodeSelector selector;
  relay::RelayCounters counters;
  relay::ForwardingService forwarding;
};

// Runs the sequence; false after the failing step has shown its message (if it has one).
bool RunLaunchSequence(App& app);

}  // namespace orvanel::app
