#pragma once
// A TCP service of the lab: one or more listening sockets served by one accept thread, one
// thread per accepted connection, all owned and joined on stop. Every wait inside is cut into
// short slices that look at the stop signal.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lab/stop_signal.h"
#include "platform/socket.h"

namespace orvanel::lab {

// A connection that stays quiet this long is closed; the client gives up after 3 s anyway.
inline constexpr uint32_t kIdleLimitMs = 60000;
// Connections served at once by one service unless it says otherwise; more are closed as soon
// as they are accepted.
inline constexpr size_t kMaxConnections = 512;
// No limit on a wait but the stop: a relay, like the client's, stays open while it is idle.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFF;

class TcpService {
 public:
  // Serves one accepted connection; the socket is closed when it returns.
  using Handler =
      std::function<void(platform::Socket socket, platform::Endpoint peer, const StopSignal& stop)>;

  // Listens on `local` and starts the accept thread; nullptr when the address cannot be bound.
  static std::unique_ptr<TcpService> Start(platform::Endpoint local, Handler handler);
  // Listens on every endpoint of `locals` with one accept thread; nullptr with `failed` set to
  // the first endpoint that cannot be bound.
  static std::unique_ptr<TcpService> Start(const std::vector<platform::Endpoint>& locals,
                                           Handler handler, size_t max_connections,
                                           platform::Endpoint* failed = nullptr);
  ~TcpService();  // stops, then joins the accept thread and every connection thread
  TcpService(const TcpService&) = delete;
  TcpService& operator=(const TcpService&) = delete;

  // Asks every thread to end without waiting for them (so that several services stop together).
  void RequestStop() { stop_.Stop(); }

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  TcpService(std::vector<platform::Socket> listeners, Handler handler, size_t max_connections);
  void AcceptLoop();
  void AcceptOne(platform::Socket& listener);
  void ReapFinished();

  std::vector<platform::Socket> listeners_;
  Handler handler_;
  const size_t max_connections_;
  StopSignal stop_;
  std::list<std::unique_ptr<Connection>> connections_;  // touched by the accept thread only
  std::thread accept_thread_;
};

// Waits until `socket` can be read (data, an orderly close or an error is waiting); false when
// the stop came first, `limit_ms` passed, or the wait failed.
bool WaitReadable(const platform::Socket& socket, const StopSignal& stop, uint32_t limit_ms);

// Waits until `socket` can be written (or a non-blocking connect has ended); false as above.
bool WaitWritable(const platform::Socket& socket, const StopSignal& stop, uint32_t limit_ms);

// Sends all of `bytes`, waiting while the send buffer is full; false on stop, error or when the
// peer takes no bytes for kIdleLimitMs.
bool SendAll(platform::Socket& socket, std::span<const uint8_t> bytes, const StopSignal& stop);

}  // namespace orvanel::lab
