#pragma once
// Readiness of many sockets at once, for a thread that serves a large, slowly changing set of
// sockets (the listeners). Waiting costs nothing while no socket is ready.

#include <cstdint>
#include <span>

#include "platform/socket.h"

namespace orvanel::platform {

class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // False when the system could not give us a poller.
  bool valid() const;

  // Watches `socket` (which must outlive its registration) for `want` (kReadable/kWritable);
  // events carry `tag`.
  bool Add(const Socket& socket, uint64_t tag, uint32_t want);
  bool Remove(const Socket& socket);

  struct Event {
    uint64_t tag = 0;
    uint32_t got = 0;  // Readiness bits
  };
  // Waits at most `timeout_ms` (-1: no limit) and fills `out`; returns how many events were
  // filled, 0 on a time-out or a wake-up, -1 on an error.
  int Wait(std::span<Event> out, int timeout_ms);

  // Makes a running or the next Wait return at once; callable from any thread.
  void Wake();

 private:
  intptr_t handle_ = -1;
  intptr_t wake_handle_ = -1;
};

}  // namespace orvanel::platform
