/*
 * Listens on loopback addresses and gives each accepted game connection its own session thread.
 * The first StartListener call starts the service under start_lock_: an accept thread and, when a
 * report loop is given, a report thread. Each listener then takes a free slot and is added to
 * poller_ with its slot index as tag. The accept thread waits on the poller, accepts every pending
 * connection on ready listeners and joins finished session threads. Shutdown sets stopping_, joins
 * both threads, shuts down live game sockets, joins every session thread and closes the listeners.
 */
#include "relay/forwarding.h"

#include <exception>
#include <vector>

#include "config/machine_identity.h"
#include "relay/socket_factory.h"

namespace orvanel::relay {
namespace {

using platform::NetStatus;
using platform::Socket;

constexpr int kAcceptWaitMs = 1000;

// An accepted game connection gets the loopback side's settings.
bool PrepareAccepted(Socket& socket) {
  return socket.SetNoDelay(true) && socket.SetDontLinger() &&
         socket.SetKeepAlive(kKeepAliveIdleMs, kKeepAliveIntervalMs) && socket.SetNonBlocking(true) &&
         socket.SetReceiveBuffer(kLoopbackBufferBytes) && socket.SetSendBuffer(kLoopbackBufferBytes);
}

}  // namespace

ForwardingService::ForwardingService(RelayContext context,
                                     std::function<void(const std::atomic<bool>&)> report_loop)
    : context_(context),
      report_loop_(std::move(report_loop)),
      listeners_(std::make_unique<std::array<Listener, kMaxListeners>>()) {}

ForwardingService::~ForwardingService() { Shutdown(); }

bool ForwardingService::StartListener(const std::string& virtual_address, uint16_t port) {
  if (port == 0) return false;
  std::optional<uint32_t> address = config::ParseDottedQuad(virtual_address);
  if (!address || (*address & 0xff) != 127) return false;  // first octet, network byte order

  std::lock_guard lock(start_lock_);
  // A start that fails leaves started_ unset, so the next call tries again.
  if (!started() && !StartService()) return false;
  try {
    Listener* free_slot = nullptr;
    for (Listener& slot : *listeners_) {
      if (slot.listening.load(std::memory_order_relaxed)) {
        // Asking again for an address and port already listening succeeds without opening a second
        // socket.
        if (slot.address == *address && slot.port == port) return true;
      } else if (free_slot == nullptr) {
        free_slot = &slot;
      }
    }
    if (free_slot == nullptr) return false;

    Socket socket = CreateTcpSocket({*address, port});
    if (!socket.valid()) return false;
    if (!socket.SetReceiveBuffer(kLoopbackBufferBytes) || !socket.SetSendBuffer(kLoopbackBufferBytes) ||
        !socket.SetReuseAddress(true) || !socket.Listen(kListenBacklog)) {
      return false;
    }
    // The slot's index becomes its poller tag, which AcceptLoop uses to find the slot again.
    size_t index = static_cast<size_t>(free_slot - listeners_->data());
    free_slot->socket = std::move(socket);
    free_slot->port = port;
    free_slot->address = *address;
    // listening is published before the poller can report the socket, so an event finds the slot
    // marked. If Add fails, the mark is taken back and the socket closed.
    free_slot->listening.store(true, std::memory_order_release);
    if (!poller_.Add(free_slot->socket, index, platform::kReadable)) {
      free_slot->listening.store(false, std::memory_order_release);
      free_slot->socket.Close();
      return false;
    }
    ++listener_count_;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

size_t ForwardingService::listener_count() const {
  std::lock_guard lock(start_lock_);
  return listener_count_;
}

size_t ForwardingService::session_thread_count() const {
  std::lock_guard lock(sessions_lock_);
  return sessions_.size();
}

// Runs under start_lock_.
bool ForwardingService::StartService() {
  if (!poller_.valid()) return false;
  start_time_ms_.store(context_.clock->NowMs(), std::memory_order_release);
  try {
    // The joinable checks keep a retry after a partial failure from starting a second thread.
    if (!accept_thread_.joinable()) accept_thread_ = std::thread([this] { AcceptLoop(); });
    if (!report_thread_.joinable() && report_loop_) {
      report_thread_ = std::thread([this] { report_loop_(stopping_); });
    }
  } catch (const std::exception&) {
    return false;
  }
  started_.store(true, std::memory_order_release);
  return true;
}

// Sleeps until some listener has a connection waiting, then accepts every pending one.
void ForwardingService::AcceptLoop() {
  std::vector<platform::Poller::Event> events(64);
  while (!stopping_.load(std::memory_order_acquire)) {
    try {
      // The one-second bound limits how long stopping_ and finished sessions go unnoticed;
      // Shutdown also wakes the poller.
      int n = poller_.Wait(events, kAcceptWaitMs);
      for (int i = 0; i < n; ++i) {
        Listener& slot = (*listeners_)[static_cast<size_t>(events[static_cast<size_t>(i)].tag)];
        if (slot.listening.load(std::memory_order_acquire)) AcceptAll(slot.socket);
      }
      ReapFinishedSessions();
    } catch (const std::exception&) {
      // One faulty pass must not end the accept thread.
    }
  }
}

void ForwardingService::AcceptAll(Socket& listener) {
  for (;;) {
    NetStatus status;
    Socket game = listener.Accept(&status);
    // Any status other than kOk, an empty queue included, ends this pass.
    if (status != NetStatus::kOk) return;
    if (!PrepareAccepted(game)) continue;  // closed as it goes out of scope
    StartSession(std::move(game));
  }
}

void ForwardingService::StartSession(Socket game) {
  std::lock_guard lock(sessions_lock_);
  // sessions_ is a list, so entry keeps its address while other sessions are added or spliced
  // away, and the thread can hold the pointer.
  sessions_.emplace_back();
  SessionThread* entry = &sessions_.back();
  try {
    entry->thread = std::thread([this, entry, socket = std::move(game)]() mutable {
      bool run;
      {
        // game is set and stopping_ checked under the lock Shutdown takes to shut sockets down. So
        // a session either is shut down by Shutdown or never runs.
        std::lock_guard hold(sessions_lock_);
        entry->game = &socket;
        run = !stopping_.load(std::memory_order_acquire);  // Shutdown sets it before its pass
      }
      if (run) RunSession(socket, context_);
      // game is cleared and done set before the socket closes, so Shutdown never shuts down a
      // closed handle.
      std::lock_guard hold(sessions_lock_);
      entry->game = nullptr;
      entry->done = true;
      socket.Close();
    });
  } catch (const std::exception&) {
    sessions_.pop_back();  // no thread: the connection closes at once
  }
}

void ForwardingService::ReapFinishedSessions() {
  std::list<SessionThread> finished;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto next = std::next(it);
      // Finished entries are moved out under the lock and joined after it is released, because a
      // finishing thread takes sessions_lock_ itself.
      if (it->done) finished.splice(finished.end(), sessions_, it);
      it = next;
    }
  }
  for (SessionThread& session : finished) session.thread.join();
}

void ForwardingService::Shutdown() {
  // exchange lets only the first call, explicit or from the destructor, do the work.
  if (stopping_.exchange(true)) return;
  poller_.Wake();
  // The accept thread is joined before the sessions are collected, so no new session can join the
  // list swapped out below.
  if (accept_thread_.joinable()) accept_thread_.join();
  if (report_thread_.joinable()) report_thread_.join();
  {
    std::lock_guard lock(sessions_lock_);
    for (SessionThread& session : sessions_) {
      if (!session.done && session.game != nullptr) session.game->ShutdownBoth();
    }
  }
  // Sessions still reaching a node notice within that step's own bound.
  std::list<SessionThread> all;
  {
    std::lock_guard lock(sessions_lock_);
    all.swap(sessions_);
  }
  for (SessionThread& session : all) session.thread.join();
  // Listeners close last, after the accept thread that polled them has ended.
  for (Listener& slot : *listeners_) slot.socket.Close();
}

}  // namespace orvanel::relay
