// The poller on Windows: WSAPoll over the registered set, which a mutex guards because sockets
// are added while another thread waits. A loopback UDP socket connected to itself wakes a
// waiting thread: one datagram makes it readable. Adding a socket wakes the waiter too, so the
// next pass of WSAPoll sees it.

#include "platform/poller.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

struct Registered {
  SOCKET socket;
  uint64_t tag;
  uint32_t want;
};

// What the header's handle_ points to.
struct PollSet {
  std::mutex lock;
  std::vector<Registered> sockets;  // guarded by lock
};

PollSet* Set(intptr_t handle) { return reinterpret_cast<PollSet*>(handle); }

SOCKET MakeWakeSocket() {
  if (!win32::EnsureNetworking()) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long non_blocking = 1;
  bool ok = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ioctlsocket(s, FIONBIO, &non_blocking) == 0;
  if (!ok) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

SHORT PollEvents(uint32_t want) {
  SHORT events = 0;
  if (want & kReadable) events |= POLLRDNORM;
  if (want & kWritable) events |= POLLWRNORM;
  return events;
}

}  // namespace

Poller::Poller() {
  SOCKET wake = MakeWakeSocket();
  if (wake == INVALID_SOCKET) return;
  wake_handle_ = static_cast<intptr_t>(wake);
  handle_ = reinterpret_cast<intptr_t>(std::make_unique<PollSet>().release());
}

Poller::~Poller() {
  std::unique_ptr<PollSet> owned(handle_ != -1 ? Set(handle_) : nullptr);  // made by the constructor
  if (wake_handle_ != -1) closesocket(static_cast<SOCKET>(wake_handle_));
}

bool Poller::valid() const { return handle_ != -1 && wake_handle_ != -1; }

bool Poller::Add(const Socket& socket, uint64_t tag, uint32_t want) {
  if (!valid() || !socket.valid()) return false;
  const SOCKET s = static_cast<SOCKET>(socket.handle());
  {
    std::lock_guard hold(Set(handle_)->lock);
    for (const Registered& r : Set(handle_)->sockets) {
      if (r.socket == s) return false;  // registered once, as epoll does
    }
    Set(handle_)->sockets.push_back({s, tag, want});
  }
  Wake();
  return true;
}

bool Poller::Remove(const Socket& socket) {
  if (!valid()) return false;
  const SOCKET s = static_cast<SOCKET>(socket.handle());
  std::lock_guard hold(Set(handle_)->lock);
  std::vector<Registered>& sockets = Set(handle_)->sockets;
  for (auto it = sockets.begin(); it != sockets.end(); ++it) {
    if (it->socket == s) {
      sockets.erase(it);
      return true;
    }
  }
  return false;
}

int Poller::Wait(std::span<Event> out, int timeout_ms) {
  if (!valid()) return -1;
  // The wake socket first, then a snapshot of the set: WSAPoll runs without the lock.
  std::vector<WSAPOLLFD> fds;
  std::vector<uint64_t> tags;
  fds.push_back({static_cast<SOCKET>(wake_handle_), POLLRDNORM, 0});
  tags.push_back(0);
  {
    std::lock_guard hold(Set(handle_)->lock);
    for (const Registered& r : Set(handle_)->sockets) {
      fds.push_back({r.socket, PollEvents(r.want), 0});
      tags.push_back(r.tag);
    }
  }
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (n < 0) return -1;
  if (n == 0) return 0;

  if (fds[0].revents != 0) {
    char drain[64];
    while (recv(fds[0].fd, drain, sizeof drain, 0) > 0) {
    }
  }
  int filled = 0;
  std::vector<SOCKET> gone;
  for (size_t k = 1; k < fds.size() && static_cast<size_t>(filled) < out.size(); ++k) {
    const SHORT revents = fds[k].revents;
    if (revents == 0) continue;
    // A socket closed while registered: dropped from the set, as epoll forgets a closed one,
    // so that it cannot make every later wait return at once.
    if (revents & POLLNVAL) {
      gone.push_back(fds[k].fd);
      continue;
    }
    uint32_t got = 0;
    if (revents & POLLRDNORM) got |= kReadable;
    if (revents & POLLWRNORM) got |= kWritable;
    if (revents & (POLLERR | POLLHUP)) got |= kHangupOrError;
    out[static_cast<size_t>(filled++)] = {tags[k], got};
  }
  if (!gone.empty()) {
    std::lock_guard hold(Set(handle_)->lock);
    std::erase_if(Set(handle_)->sockets, [&](const Registered& r) {
      for (SOCKET s : gone) {
        if (r.socket == s) return true;
      }
      return false;
    });
  }
  return filled;
}

void Poller::Wake() {
  if (wake_handle_ == -1) return;
  char one = 1;
  send(static_cast<SOCKET>(wake_handle_), &one, 1, 0);  // a full queue already wakes
}

}  // namespace orvanel::platform
