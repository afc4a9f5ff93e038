#include "lab/tcp_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/clock.h"

namespace orvanel::lab {
namespace {

using platform::Endpoint;
using platform::NetStatus;
using platform::Socket;
using platform::WaitEntry;

// Waits for `want` on `socket` in slices, looking at the stop signal between them.
bool WaitFor(const Socket& socket, uint32_t want, const StopSignal& stop, uint32_t limit_ms) {
  const uint64_t start = platform::MonotonicMs();
  while (!stop.stopped()) {
    const uint64_t waited = platform::MonotonicMs() - start;
    if (waited >= limit_ms) return false;
    WaitEntry entry{&socket, want, 0};
    const int ready = stop.WaitForSockets(std::span<WaitEntry>(&entry, 1),
                                          static_cast<uint32_t>(limit_ms - waited));
    if (ready < 0) return false;
    if (ready > 0) return true;  // a hang-up counts: the next call on the socket reports it
  }
  return false;
}

}  // namespace

bool WaitReadable(const Socket& socket, const StopSignal& stop, uint32_t limit_ms) {
  return WaitFor(socket, platform::kReadable, stop, limit_ms);
}

bool WaitWritable(const Socket& socket, const StopSignal& stop, uint32_t limit_ms) {
  return WaitFor(socket, platform::kWritable, stop, limit_ms);
}

bool SendAll(Socket& socket, std::span<const uint8_t> bytes, const StopSignal& stop) {
  while (!bytes.empty()) {
    platform::IoResult sent = socket.Send(bytes);
    if (sent.status == NetStatus::kOk) {
      bytes = bytes.subspan(sent.bytes);
    } else if (sent.status != NetStatus::kWouldBlock ||
               !WaitFor(socket, platform::kWritable, stop, kIdleLimitMs)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<TcpService> TcpService::Start(Endpoint local, Handler handler) {
  return Start(std::vector<Endpoint>{local}, std::move(handler), kMaxConnections);
}

std::unique_ptr<TcpService> TcpService::Start(const std::vector<Endpoint>& locals, Handler handler,
                                              size_t max_connections, Endpoint* failed) {
  std::vector<Socket> listeners;
  for (const Endpoint& local : locals) {
    Socket listener = Socket::Tcp();
    // A lab started again right after the last one finds its port in TIME_WAIT.
    if (!listener.valid() || !listener.SetReuseAddress(true) || !listener.Bind(local) ||
        !listener.Listen(128) || !listener.SetNonBlocking(true)) {
      if (failed != nullptr) *failed = local;
      return nullptr;
    }
    listeners.push_back(std::move(listener));
  }
  std::unique_ptr<TcpService> service(
      new TcpService(std::move(listeners), std::move(handler), max_connections));
  try {
    service->accept_thread_ = std::thread(&TcpService::AcceptLoop, service.get());
  } catch (const std::exception&) {
    return nullptr;
  }
  return service;
}

TcpService::TcpService(std::vector<Socket> listeners, Handler handler, size_t max_connections)
    : listeners_(std::move(listeners)),
      handler_(std::move(handler)),
      max_connections_(max_connections) {}

TcpService::~TcpService() {
  stop_.Stop();
  if (accept_thread_.joinable()) accept_thread_.join();
  for (auto& connection : connections_) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void TcpService::AcceptLoop() {
  std::vector<WaitEntry> entries;
  for (const Socket& listener : listeners_) entries.push_back({&listener, platform::kReadable, 0});
  while (!stop_.stopped()) {
    // One faulty pass (a thread that cannot be created, say) must not end the service.
    try {
      ReapFinished();
      if (stop_.WaitForSockets(entries, kNoLimit) <= 0) continue;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].got != 0) AcceptOne(listeners_[i]);
      }
    } catch (...) {
      stop_.Sleep(kStopCheckMs);
    }
  }
}

void TcpService::AcceptOne(Socket& listener) {
  NetStatus status = NetStatus::kError;
  Endpoint peer;
  Socket socket = listener.Accept(&status, &peer);
  if (status == NetStatus::kWouldBlock) return;
  if (status != NetStatus::kOk) {
    // Out of descriptors, most likely: give the open connections time to end.
    stop_.Sleep(100);
    return;
  }
  if (connections_.size() >= max_connections_) return;  // `socket` closes here
  auto connection = std::make_unique<Connection>();
  Connection* raw = connection.get();
  connections_.push_back(std::move(connection));
  try {
    raw->thread = std::thread([this, raw, peer, owned = std::move(socket)]() mutable {
      try {
        handler_(std::move(owned), peer, stop_);
      } catch (...) {
        // The connection ends with its socket; the service goes on.
      }
      raw->finished.store(true);
    });
  } catch (...) {
    connections_.pop_back();
    throw;
  }
}

void TcpService::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished.load()) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace orvanel::lab
