#pragma once
// Runs a program as a child process with its output captured, with a bounded wait.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanel::testing {

struct ChildResult {
  int exit_code = -1;   // -1 when killed by a signal or not finished in time
  bool timed_out = false;
  std::string out;      // standard output
  std::string err;      // standard error
};

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program path) with extra environment entries "NAME=value".
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits at most `timeout_ms`; kills the child when it is not done by then.
  ChildResult Wait(int timeout_ms);
  void Kill(int signal);
  // Standard output so far (for waiting on a debug line while the child runs).
  std::string OutputSoFar();
  // Waits until standard output contains `text`; false after `timeout_ms` or when the child ended.
  bool WaitForOutput(const std::string& text, int timeout_ms);

 private:
  void Drain(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs to completion (bounded) and returns what it did.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     int timeout_ms = 30000);

}  // namespace orvanel::testing
