// A stand-in game for the launch and watch tests. Each run appends "pid|program|directory" to the
// file named by ORVANEL_TEST_GAME_LOG, then carries out the first step of its plan and hands the
// rest to the process it starts. The first run (started by the launch, without arguments) takes
// its plan from ORVANEL_TEST_GAME_PLAN, steps separated by spaces:
//   restart      start this program again (same file), then end
//   spawn=PATH   start PATH with the step "linger", then end
//   other        start /bin/sleep 3 (another program), then end
//   linger       stay for 3 seconds, then end
// With no step left the run ends at once.

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void Log() {
  const char* log = std::getenv("ORVANEL_TEST_GAME_LOG");
  if (log == nullptr) return;
  char program[PATH_MAX] = {};
  char directory[PATH_MAX] = {};
  if (readlink("/proc/self/exe", program, sizeof program - 1) < 0) return;
  if (getcwd(directory, sizeof directory) == nullptr) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%d|%s|%s\n", static_cast<int>(getpid()), program, directory);
    std::fclose(f);
  }
}

void Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // What the game starts does not hold on to the test's output streams.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
  Log();
  std::vector<std::string> plan(argv + 1, argv + argc);
  if (argc == 1) {
    std::istringstream steps(
        std::getenv("ORVANEL_TEST_GAME_PLAN") ? std::getenv("ORVANEL_TEST_GAME_PLAN") : "");
    for (std::string step; steps >> step;) plan.push_back(step);
  }
  if (plan.empty()) return 0;
  std::string step = plan.front();
  std::vector<std::string> rest(plan.begin() + 1, plan.end());
  if (step == "restart") {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) Start(self, rest);
  } else if (step.rfind("spawn=", 0) == 0) {
    Start(step.substr(6), {"linger"});
  } else if (step == "other") {
    Start("/bin/sleep", {"3"});
  } else if (step == "linger") {
    sleep(3);
  }
  return 0;
}
