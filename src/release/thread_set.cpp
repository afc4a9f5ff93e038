#include "release/thread_set.h"

#include <chrono>
#include <system_error>

namespace orvanel::release {

ThreadSet::~ThreadSet() { StopAndJoin(); }

bool ThreadSet::Start(std::function<void()> body) {
  std::list<Member> finished;
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  // Threads that have run their course are joined here, so the set does not grow with every
  // restart of a game.
  for (auto it = members_.begin(); it != members_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), members_, it);
    it = next;
  }
  members_.emplace_back();
  Member* member = &members_.back();
  try {
    member->thread = std::thread([this, member, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // The bodies guard their own passes; this only keeps a stray fault from ending the process.
      }
      body = nullptr;
      std::lock_guard done_lock(mutex_);
      member->done = true;
    });
  } catch (const std::system_error&) {
    members_.pop_back();
    lock.unlock();
    for (Member& m : finished) m.thread.join();
    return false;
  }
  lock.unlock();
  for (Member& m : finished) m.thread.join();
  return true;
}

bool ThreadSet::WaitForStop(uint32_t ms) {
  std::unique_lock lock(mutex_);
  return stop_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool ThreadSet::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

size_t ThreadSet::running() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const Member& m : members_) count += m.done ? 0 : 1;
  return count;
}

void ThreadSet::StopAndJoin() {
  std::list<Member> members;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    members.swap(members_);
  }
  stop_changed_.notify_all();
  for (Member& m : members) {
    if (m.thread.joinable()) m.thread.join();
  }
}

}  // namespace orvanel::release
