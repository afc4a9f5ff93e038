/*
 * Waits on many sockets at once through epoll, each registered with a caller's 64-bit tag that
 * comes back with its events. An eventfd registered under a reserved all-ones tag lets another
 * thread end a Wait early through Wake; Wait drains it and never reports it. The constructor can
 * fail without throwing, so valid() must be checked before any other call.
 */
#include "platform/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace orvanel::platform {
namespace {

// A socket added with this tag would have its events taken for wake-ups and dropped.
constexpr uint64_t kWakeTag = ~0ull;

}  // namespace

Poller::Poller() {
  handle_ = epoll_create1(EPOLL_CLOEXEC);
  wake_handle_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handle_ < 0 || wake_handle_ < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_ADD, static_cast<int>(wake_handle_), &event);
}

Poller::~Poller() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (wake_handle_ >= 0) close(static_cast<int>(wake_handle_));
}

bool Poller::valid() const { return handle_ >= 0 && wake_handle_ >= 0; }

bool Poller::Add(const Socket& socket, uint64_t tag, uint32_t want) {
  epoll_event event{};
  if (want & kReadable) event.events |= EPOLLIN;
  if (want & kWritable) event.events |= EPOLLOUT;
  event.data.u64 = tag;
  return epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_ADD, static_cast<int>(socket.handle()), &event) == 0;
}

bool Poller::Remove(const Socket& socket) {
  return epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_DEL, static_cast<int>(socket.handle()), nullptr) == 0;
}

int Poller::Wait(std::span<Event> out, int timeout_ms) {
  epoll_event events[64];
  // Capped at 64 and at what out can hold, so out[filled++] stays in range.
  int capacity = static_cast<int>(out.size() < 64 ? out.size() : 64);
  int n;
  // After a signal the wait starts over with the full timeout.
  do {
    n = epoll_wait(static_cast<int>(handle_), events, capacity, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      uint64_t drained;
      // One read resets the eventfd counter to zero, however many Wake calls came before it.
      [[maybe_unused]] ssize_t r = read(static_cast<int>(wake_handle_), &drained, sizeof drained);
      continue;
    }
    uint32_t got = 0;
    if (events[i].events & EPOLLIN) got |= kReadable;
    if (events[i].events & EPOLLOUT) got |= kWritable;
    if (events[i].events & (EPOLLERR | EPOLLHUP)) got |= kHangupOrError;
    out[static_cast<size_t>(filled++)] = {events[i].data.u64, got};
  }
  return filled;
}

void Poller::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(static_cast<int>(wake_handle_), &one, sizeof one);
}

}  // namespace orvanel::platform
