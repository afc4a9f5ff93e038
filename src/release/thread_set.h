#pragma once
// The threads of the release subsystem that outlive the call that starts them: the watch
// threads and the shortcut hider. The set owns them; when it goes, it tells them to stop and
// joins them. Their loops wait in bounded steps and look at the stop request between steps.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvanel::release {

class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  ~ThreadSet();

  // Runs `body` on a thread of its own; false when the set is stopping or no thread can be had
  // (`body` is then destroyed here, with whatever it holds).
  bool Start(std::function<void()> body);

  // Waits up to `ms`; true as soon as the set is stopping.
  bool WaitForStop(uint32_t ms);
  bool stopping();

  // How many of the threads are still running their bodies.
  size_t running();

  // Stops the threads and joins them; the set starts nothing afterwards.
  void StopAndJoin();

 private:
  struct Member {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;      // guarded by mutex_
  std::list<Member> members_;  // guarded by mutex_
};

}  // namespace orvanel::release
