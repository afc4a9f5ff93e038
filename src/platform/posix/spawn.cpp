/*
 * Starts a program through posix_spawn and never waits for it: the path and arguments are copied
 * into owned strings whose buffers form a null-terminated argv, and a chdir file action, added
 * only for a non-empty directory, sets the working directory.
 */
#include "platform/spawn.h"

#include <spawn.h>

extern char** environ;

namespace orvanel::platform {

bool StartDetached(const std::string& path, const std::vector<std::string>& args,
                   const std::string& working_dir) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(path);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into strings, which must outlive posix_spawn.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ready = working_dir.empty() ||
               posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str()) == 0;
  pid_t pid = -1;
  // Our own descriptors are all close-on-exec; only the standard streams go along.
  const bool started =
      ready && posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

}  // namespace orvanel::platform
