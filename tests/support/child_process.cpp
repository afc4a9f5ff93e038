#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvanel::testing {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const auto& extra : env) {
    std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    env_strings.push_back(extra);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::Drain(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

std::string ChildProcess::OutputSoFar() {
  if (out_fd_ >= 0 || err_fd_ >= 0) Drain(0);
  return out_;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (out_.find(text) == std::string::npos) {
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    Drain(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

void ChildProcess::Kill(int signal) {
  if (!reaped_) kill(pid_, signal);
}

ChildResult ChildProcess::Wait(int timeout_ms) {
  ChildResult result;
  int64_t deadline = NowMs() + timeout_ms;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    Drain(static_cast<int>(left < 100 ? left : 100));
  }
  if (!reaped_) {
    // The pipes may close before the child ends (or stay open after it when it left children).
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
      if (NowMs() >= deadline) {
        result.timed_out = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        break;
      }
      usleep(5000);
    }
    reaped_ = true;
  }
  if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  result.out = out_;
  result.err = err_;
  return result;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeout_ms) {
  ChildProcess child(argv, env);
  return child.Wait(timeout_ms);
}

}  // namespace orvanel::testing
