#pragma once
// The forwarding service: listeners on virtual loopback addresses, the accept thread that hands
// every accepted game connection to a session thread of its own, and the report thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/poller.h"
#include "platform/socket.h"
#include "relay/session.h"

namespace orvanel::relay {

inline constexpr size_t kMaxListeners = 2000;
inline constexpr int kLoopbackBufferBytes = 8192;
inline constexpr int kListenBacklog = 30;

class ForwardingService {
 public:
  // `report_loop` runs on the report thread until the flag it is given turns true.
  ForwardingService(RelayContext context, std::function<void(const std::atomic<bool>& stopping)> report_loop);
  ~ForwardingService();  // Shutdown()
  ForwardingService(const ForwardingService&) = delete;
  ForwardingService& operator=(const ForwardingService&) = delete;

  // Listens on `virtual_address`:`port` (host order). The address must be 127.x.y.z; the same
  // pair twice is one listener; at most 2000 listeners. The first call starts the service.
  bool StartListener(const std::string& virtual_address, uint16_t port);

  // The configured connection limit; set before the first listener starts.
  void SetConnectionLimit(int32_t configured) { context_.max_connections = configured; }

  bool started() const { return started_.load(std::memory_order_acquire); }
  // The millisecond clock when the service started (time online counts from here).
  uint64_t start_time_ms() const { return start_time_ms_.load(std::memory_order_acquire); }
  size_t listener_count() const;
  size_t session_thread_count() const;

  // Stops accepting, ends every session and joins every thread. The process never needs this;
  // tests and benchmarks do.
  void Shutdown();

 private:
  struct Listener {
    platform::Socket socket;  // invalid: the slot is free
    uint16_t port = 0;        // host order
    uint32_t address = 0;     // network byte order
    std::atomic<bool> listening{false};  // set once the socket listens; publishes the fields
  };
  struct SessionThread {
    std::thread thread;
    platform::Socket* game = nullptr;  // valid while `done` is false; guarded by sessions_lock_
    bool done = false;
  };

  bool StartService();
  void AcceptLoop();
  void AcceptAll(platform::Socket& listener);
  void StartSession(platform::Socket game);
  void ReapFinishedSessions();

  RelayContext context_;
  std::function<void(const std::atomic<bool>&)> report_loop_;

  mutable std::mutex start_lock_;  // serialises StartListener and the start of the service
  std::unique_ptr<std::array<Listener, kMaxListeners>> listeners_;  // written under start_lock_
  size_t listener_count_ = 0;                                      // guarded by start_lock_
  platform::Poller poller_;
  std::thread accept_thread_;
  std::thread report_thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> start_time_ms_{0};

  mutable std::mutex sessions_lock_;  // guards sessions_ and each entry's game/done
  std::list<SessionThread> sessions_;
};

}  // namespace orvanel::relay
