#pragma once
// Start-up on the main thread and the worker thread's single-instance decision.

#include <string>
#include <vector>

#include "app/app.h"
#include "platform/clock.h"

namespace orvanel::app {

inline constexpr const char* kNetworkFailed = "[游戏盾][启动过程出错](ERROR:初始化网络接口失败)。";
inline constexpr const char* kMacFailed = "[游戏盾][启动过程出错](ERROR:获取MAC地址失败)。";
inline constexpr const char* kConfigFailed = "[游戏盾][启动过程出错](ERROR:初始化配置文件失败)。";
inline constexpr const char* kWorkerFailed = "[游戏盾][启动过程出错](ERROR:启动服务线程失败)。";

// Start-up steps up to (not including) the worker thread, in order. Returns nullptr on success,
// else the message for the error box.
const char* RunStartup(App& app, const std::vector<std::string>& args, platform::Clock& clock);

enum class WorkerOutcome {
  kServing,  // the launch sequence succeeded: the process lives on in its message loop
  kExit,     // the process ends through the exit routine
};

// The single-instance decision and, in the first instance, the launch sequence.
WorkerOutcome RunWorker(App& app);

}  // namespace orvanel::app
