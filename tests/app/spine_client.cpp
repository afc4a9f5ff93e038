// A client whose later stages are fakes driven by the environment, for tests of the process
// spine: start-up, the single-instance decision, the message loop and the ways out.
//   ORVANEL_FAKE_LAUNCH   "fail": the launch fails; "ready": the ready mutex is created at once;
//                         "wait:PATH": created once PATH exists (at most 60 s)
//   ORVANEL_FAKE_GAME_LOG a file that gets one line per game start
//   ORVANEL_FAKE_PREPARE  "1": preparing the per-application folder reports a started copy

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "app/mutexes.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool FakeLaunch(orvanel::app::App& app) {
  std::string mode = Env("ORVANEL_FAKE_LAUNCH");
  std::printf("[TEST][launch:%s]\n", mode.c_str());
  std::fflush(stdout);
  if (mode == "fail") return false;
  if (mode.rfind("wait:", 0) == 0) {
    std::string path = mode.substr(5);
    for (int i = 0; i < 600 && !orvanel::platform::PathExists(path); ++i) {
      orvanel::platform::SleepMs(100);
    }
  }
  std::string suffix(app.config.embedded.instance_suffix.view());
  bool ready = orvanel::app::AcquireNamedMutex(app.ready_mutex, orvanel::app::ReadyMutexName(suffix));
  std::printf("[TEST][ready:%d]\n", ready ? 1 : 0);
  std::fflush(stdout);
  return ready;
}

void FakeStartGame(orvanel::app::App&, bool watch) {
  std::string log = Env("ORVANEL_FAKE_GAME_LOG");
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "start watch=%d\n", watch ? 1 : 0);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  orvanel::app::LaunchHooks hooks;
  hooks.launch_sequence = FakeLaunch;
  hooks.start_game = FakeStartGame;
  hooks.prepare_app_folder = [](orvanel::app::App&) {
    return Env("ORVANEL_FAKE_PREPARE") == "1" ? 1 : 0;
  };
  return orvanel::app::ProgramEntry(std::move(hooks));
}
