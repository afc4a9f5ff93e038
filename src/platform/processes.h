#pragma once
// Other processes: starting programs, waiting for a process to end, and finding the processes
// an ended process left running. A handle names one process for as long as it lives, even when
// the system later gives its id to another process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::platform {

// The file name of a program called `base`: base + ".exe" on Windows, base elsewhere.
std::string ProgramFileName(const std::string& base);

class ProcessHandle;
std::optional<std::vector<ProcessHandle>> ProcessesLeftBy(const ProcessHandle& ended);

class ProcessHandle {
 public:
  struct Impl;
  explicit ProcessHandle(std::unique_ptr<Impl> impl);
  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ~ProcessHandle();

  uint32_t id() const;
  // Waits at most `timeout_ms` for the process to end; true once it has ended.
  bool WaitForExit(uint32_t timeout_ms);
  // The full path of the program it runs, read when the handle was had (it stays the same
  // after the process ends); nullopt when it could not be read.
  std::optional<std::string> ExecutablePath() const;

 private:
  friend std::optional<std::vector<ProcessHandle>> ProcessesLeftBy(const ProcessHandle& ended);
  std::unique_ptr<Impl> impl_;
};

struct StartOptions {
  std::string working_directory;  // empty: ours
  // Starts the program apart from us, as a game is started: in a console of its own on
  // Windows, in a session of its own without our terminal for input elsewhere. What it leaves
  // running when it ends can be found with ProcessesLeftBy.
  bool own_session = false;
};

// Starts `program` with `args` (after the program itself), our environment and no handles of
// ours; nullopt when it cannot be started.
std::optional<ProcessHandle> StartProcess(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const StartOptions& options);

// Called once `ended` (started with own_session, or itself found here) has ended: the processes
// it started that still run, in the order the system lists them. nullopt when the processes
// cannot be listed. On Linux, where an ended process's children get another parent, these are
// the running processes of the game's session whose parent has gone.
std::optional<std::vector<ProcessHandle>> ProcessesLeftBy(const ProcessHandle& ended);

}  // namespace orvanel::platform
