// Processes on Linux: posix_spawn to start, a process descriptor (pidfd) to wait and to hold on
// to one process, and /proc for the table and the program paths.

#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files.h"
#include "platform/posix/process_table.h"

extern char** environ;

namespace orvanel::platform {

struct ProcessHandle::Impl {
  int pid = 0;
  int pidfd = -1;
  int session = 0;
  uint64_t start_time = 0;
  std::optional<std::string> program;  // read while the pid was known to be its own
  ~Impl() {
    if (pidfd >= 0) close(pidfd);
  }
};

namespace {

// How often ProcessesLeftBy looks at most.
constexpr int kLookRounds = 5;

std::optional<ProcessEntry> ReadEntry(int pid) {
  std::optional<std::vector<uint8_t>> stat =
      ReadFilePrefix("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  return ParseProcStat({reinterpret_cast<const char*>(stat->data()), stat->size()});
}

std::optional<std::vector<ProcessEntry>> ReadTable() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::vector<ProcessEntry> table;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid > INT_MAX) continue;
    if (std::optional<ProcessEntry> entry = ReadEntry(static_cast<int>(pid)))
      table.push_back(*entry);
  }
  closedir(proc);
  return table;
}

std::optional<std::string> ProgramOf(int pid) {
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// A handle on the process the table showed. Its program is read and its descriptor taken, then
// its entry is read again: the same start time means the pid belonged to the process we saw all
// along (a pid is not given again while its process exists), so the program and the descriptor
// are its own. Otherwise the process has gone and the handle is refused.
std::optional<ProcessHandle> OpenEntry(const ProcessEntry& seen) {
  std::optional<std::string> program = ProgramOf(seen.pid);
  int pidfd = pidfd_open(seen.pid, 0);
  if (pidfd < 0) return std::nullopt;
  std::optional<ProcessEntry> now = ReadEntry(seen.pid);
  if (!now || now->start_time != seen.start_time) {
    close(pidfd);
    return std::nullopt;
  }
  auto impl = std::make_unique<ProcessHandle::Impl>();
  impl->pid = seen.pid;
  impl->pidfd = pidfd;
  impl->session = now->session;
  impl->start_time = now->start_time;
  impl->program = std::move(program);
  return ProcessHandle(std::move(impl));
}

}  // namespace

std::string ProgramFileName(const std::string& base) { return base; }

ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

uint32_t ProcessHandle::id() const { return static_cast<uint32_t>(impl_->pid); }

bool ProcessHandle::WaitForExit(uint32_t timeout_ms) {
  pollfd p{impl_->pidfd, POLLIN, 0};
  int n = poll(&p, 1, static_cast<int>(timeout_ms));
  if (n < 0 && errno == EINTR) return false;
  if (n == 0) return false;
  // Ended. When it is our own child it is reaped here; for any other process this does nothing.
  siginfo_t info{};
  waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(impl_->pidfd), &info, WEXITED | WNOHANG);
  return true;
}

std::optional<std::string> ProcessHandle::ExecutablePath() const { return impl_->program; }

std::optional<ProcessHandle> StartProcess(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const StartOptions& options) {
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Nothing of ours goes along but the standard streams; a game does not get our terminal's
  // input. Our signal dispositions and mask are not the program's business either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.own_session) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::nullopt;

  // Our child keeps its pid until we reap it, so the descriptor and the entry are its own.
  int pidfd = pidfd_open(pid, 0);
  std::optional<ProcessEntry> entry = ReadEntry(pid);
  if (pidfd < 0 || !entry) {
    if (pidfd >= 0) close(pidfd);
    return std::nullopt;
  }
  auto impl = std::make_unique<ProcessHandle::Impl>();
  impl->pid = pid;
  impl->pidfd = pidfd;
  impl->session = entry->session;
  impl->start_time = entry->start_time;
  // The program we started, by its full path (the child may still be loading it, or gone).
  char resolved[PATH_MAX];
  if (realpath(program.c_str(), resolved) != nullptr) impl->program = resolved;
  return ProcessHandle(std::move(impl));
}

// The table is no snapshot: the listing of /proc comes first and each entry is read after it,
// so a process that ends while we read may have started a process the listing missed, and a
// process read before its parent ended still names that parent. Such an end shows as a new
// zombie of the session (or a process gone before its handle was had), and then we look again.
std::optional<std::vector<ProcessHandle>> ProcessesLeftBy(const ProcessHandle& ended) {
  const int session = ended.impl_->session;
  // Only a game's session can be searched this way; ours holds far more than a game left.
  if (session == getsid(0)) return std::vector<ProcessHandle>{};
  std::vector<ProcessHandle> left;
  std::set<ProcessIdentity> taken;
  std::set<int> zombies;
  for (int round = 0; round < kLookRounds; ++round) {
    std::optional<std::vector<ProcessEntry>> table = ReadTable();
    if (!table) return round == 0 ? std::nullopt : std::optional(std::move(left));
    bool look_again = false;
    for (const ProcessEntry& e : *table) {
      if (e.session == session && e.state == 'Z' && zombies.insert(e.pid).second) look_again = true;
    }
    for (const ProcessEntry& e : SelectLeftBehind(*table, ended.impl_->pid, session, taken)) {
      taken.insert({e.pid, e.start_time});
      std::optional<ProcessHandle> handle = OpenEntry(e);
      if (!handle || !handle->ExecutablePath()) look_again = true;
      if (handle) left.push_back(std::move(*handle));
    }
    if (!look_again) break;
  }
  return left;
}

}  // namespace orvanel::platform
