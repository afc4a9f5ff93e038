#include "app/entry.h"

#include <exception>
#include <thread>

#include "app/exit_routine.h"
#include "app/startup.h"
#include "base/debug_line.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "ui/bridge.h"
#include "ui/error_box.h"
#include "ui/system_ui.h"

namespace orvanel::app {
namespace {

void WorkerThreadMain(App* app) {
  WorkerOutcome outcome = WorkerOutcome::kExit;
  try {
    outcome = RunWorker(*app);
  } catch (const std::exception& e) {
    DebugLine("[DEBUG][服务线程异常:%s]\n", e.what());
  } catch (...) {
    DebugLine("[DEBUG][服务线程异常]\n");
  }
  if (outcome == WorkerOutcome::kExit) ExitRoutine();
  app->worker_done.store(true, std::memory_order_release);
}

}  // namespace

int ProgramEntry(LaunchHooks hooks) {
  platform::SetProcessLocale();
  ui::InstallSystemUserInterface(ExitRoutine);
  platform::PrepareMessageLoop();

  // The state lives as long as the process: the worker thread and the services use it until
  // the process ends, which never unwinds this frame.
  static App app;
  app.hooks = std::move(hooks);
  if (!app.hooks.flush_outbound) app.hooks.flush_outbound = [] { app.api.Flush(); };

  if (const char* failure = RunStartup(app, platform::CommandLineArgs(), platform::SystemClock())) {
    ui::ShowErrorBox("%s", failure);
    ExitRoutine();
  }

  // The worker thread ends on its own or ends the process, so it is let go at once: it uses
  // only the process-wide state above, which outlives it.
  try {
    std::thread(WorkerThreadMain, &app).detach();
  } catch (const std::exception&) {
    ui::ShowErrorBox("%s", kWorkerFailed);
    ExitRoutine();
  }

  int code = platform::RunMessageLoop();

  // Shutdown: tray icon, outbound queue, then our mutexes.
  ui::CallBridge("@KVQ_DUILIB_CloseShellNotifyIcon");
  if (app.hooks.flush_outbound) app.hooks.flush_outbound();
  if (app.worker_done.load(std::memory_order_acquire)) {
    app.instance_mutex.Close();
    app.ready_mutex.Close();
  }
  platform::ExitProcessNow(code);
}

}  // namespace orvanel::app
