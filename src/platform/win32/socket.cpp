#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/windows_api.h"
#include <mstcpip.h>

namespace orvanel::platform {
namespace {

SOCKET Sock(intptr_t handle) { return static_cast<SOCKET>(handle); }

// The errors that only mean "not yet": nothing to read or no room to write, a connect still on
// its way, or a socket whose connection is not up yet.
bool IsWouldBlock(int error) {
  return error == WSAEWOULDBLOCK || error == WSAENOTCONN || error == WSAEINPROGRESS ||
         error == WSAEALREADY;
}

NetStatus LastErrorStatus() {
  return IsWouldBlock(WSAGetLastError()) ? NetStatus::kWouldBlock : NetStatus::kError;
}

sockaddr_in ToSockaddr(Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.address_net;
  address.sin_port = htons(endpoint.port);
  return address;
}

template <typename T>
bool SetOption(intptr_t handle, int level, int option, T value) {
  return setsockopt(Sock(handle), level, option, reinterpret_cast<const char*>(&value),
                    static_cast<int>(sizeof value)) == 0;
}

// send and recv take an int length.
int ClampLength(size_t size) { return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

IoResult FromCount(int n) {
  if (n > 0) return {NetStatus::kOk, static_cast<size_t>(n)};
  if (n == 0) return {NetStatus::kClosed, 0};
  return {LastErrorStatus(), 0};
}

// Winsock wakes no WSAPoll for the socket's own shutdown, yet ShutdownBoth must wake a thread
// that waits on the socket. So ShutdownBoth notes the socket here, and a waiter cuts long waits
// into slices and looks at the note between them (and before it starts).
constexpr int kShutdownCheckMs = 200;
std::atomic<uint32_t> g_shutdown_count{0};  // ShutdownBoth calls so far; 0: nothing to look at
std::mutex g_shutdown_lock;
std::vector<SOCKET> g_shut_down;  // guarded by g_shutdown_lock; shut down and not closed yet

bool WasShutDown(SOCKET s) {
  std::lock_guard hold(g_shutdown_lock);
  return std::find(g_shut_down.begin(), g_shut_down.end(), s) != g_shut_down.end();
}

std::optional<Endpoint> FromSockaddr(const sockaddr_in& address) {
  if (address.sin_family != AF_INET) return std::nullopt;
  return Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

}  // namespace

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

Socket::~Socket() { Close(); }

// INVALID_SOCKET is all ones, which is kInvalid (-1) as an intptr_t.
Socket Socket::Tcp() {
  if (!win32::EnsureNetworking()) return Socket();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return Socket(s == INVALID_SOCKET ? kInvalid : static_cast<intptr_t>(s));
}

void Socket::Close() {
  if (handle_ == kInvalid) return;
  if (g_shutdown_count.load() != 0) {  // the handle may be reused: forget its shutdown
    std::lock_guard hold(g_shutdown_lock);
    std::erase(g_shut_down, Sock(handle_));
  }
  closesocket(Sock(handle_));
  handle_ = kInvalid;
}

bool Socket::SetNoDelay(bool on) { return SetOption<BOOL>(handle_, IPPROTO_TCP, TCP_NODELAY, on); }

bool Socket::SetDontLinger() { return SetOption<BOOL>(handle_, SOL_SOCKET, SO_DONTLINGER, TRUE); }

bool Socket::SetSendBuffer(int bytes) { return SetOption<int>(handle_, SOL_SOCKET, SO_SNDBUF, bytes); }

bool Socket::SetReceiveBuffer(int bytes) {
  return SetOption<int>(handle_, SOL_SOCKET, SO_RCVBUF, bytes);
}

// SO_KEEPALIVE turns it on with the system's timing; SIO_KEEPALIVE_VALS sets ours.
bool Socket::SetKeepAlive(uint32_t idle_ms, uint32_t interval_ms) {
  bool ok = SetOption<BOOL>(handle_, SOL_SOCKET, SO_KEEPALIVE, TRUE);
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = idle_ms;
  values.keepaliveinterval = interval_ms;
  DWORD returned = 0;
  return WSAIoctl(Sock(handle_), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                  nullptr, nullptr) == 0 &&
         ok;
}

bool Socket::SetNonBlocking(bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(Sock(handle_), FIONBIO, &value) == 0;
}

bool Socket::SetReuseAddress(bool on) {
  return SetOption<BOOL>(handle_, SOL_SOCKET, SO_REUSEADDR, on);
}

bool Socket::Bind(Endpoint local) {
  sockaddr_in address = ToSockaddr(local);
  return bind(Sock(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::Listen(int backlog) { return listen(Sock(handle_), backlog) == 0; }

// The accepted socket inherits the listener's options, non-blocking mode included.
Socket Socket::Accept(NetStatus* status, Endpoint* peer) {
  sockaddr_in address{};
  int length = sizeof address;
  SOCKET s = accept(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length);
  if (s == INVALID_SOCKET) {
    // A connection that was reset while queued is no error of the listener.
    int error = WSAGetLastError();
    *status = IsWouldBlock(error) || error == WSAECONNRESET ? NetStatus::kWouldBlock : NetStatus::kError;
    return Socket();
  }
  if (peer != nullptr) *peer = {address.sin_addr.s_addr, ntohs(address.sin_port)};
  *status = NetStatus::kOk;
  return Socket(static_cast<intptr_t>(s));
}

NetStatus Socket::Connect(Endpoint remote) {
  sockaddr_in address = ToSockaddr(remote);
  if (connect(Sock(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return NetStatus::kOk;
  }
  return LastErrorStatus();
}

NetStatus Socket::ConnectResult() {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(Sock(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return NetStatus::kError;
  }
  if (error == 0) return NetStatus::kOk;
  return IsWouldBlock(error) ? NetStatus::kWouldBlock : NetStatus::kError;
}

IoResult Socket::Send(std::span<const uint8_t> bytes) {
  int n = send(Sock(handle_), reinterpret_cast<const char*>(bytes.data()), ClampLength(bytes.size()), 0);
  if (n < 0) return {LastErrorStatus(), 0};
  return {NetStatus::kOk, static_cast<size_t>(n)};
}

IoResult Socket::Receive(std::span<uint8_t> bytes) {
  return FromCount(recv(Sock(handle_), reinterpret_cast<char*>(bytes.data()), ClampLength(bytes.size()), 0));
}

IoResult Socket::Peek(std::span<uint8_t> bytes) {
  return FromCount(
      recv(Sock(handle_), reinterpret_cast<char*>(bytes.data()), ClampLength(bytes.size()), MSG_PEEK));
}

std::optional<size_t> Socket::BytesAvailable() {
  u_long count = 0;
  if (ioctlsocket(Sock(handle_), FIONREAD, &count) != 0) return std::nullopt;
  return static_cast<size_t>(count);
}

bool Socket::ShutdownSend() { return shutdown(Sock(handle_), SD_SEND) == 0; }

bool Socket::ShutdownBoth() const {
  if (shutdown(Sock(handle_), SD_BOTH) != 0) return false;
  {
    std::lock_guard hold(g_shutdown_lock);
    if (std::find(g_shut_down.begin(), g_shut_down.end(), Sock(handle_)) == g_shut_down.end()) {
      g_shut_down.push_back(Sock(handle_));
    }
  }
  g_shutdown_count.fetch_add(1);
  return true;
}

std::optional<Endpoint> Socket::LocalEndpoint() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return FromSockaddr(address);
}

std::optional<Endpoint> Socket::PeerEndpoint() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getpeername(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return FromSockaddr(address);
}

// WSAPoll. It has no "read side hung up" event of its own: the peer's close (a half close
// included) shows as POLLHUP, which Windows reports only once the peer's data has been read.
// So kPeerClosed is reported on POLLHUP, always together with kHangupOrError, and kReadable
// comes with it when asked for (a receive then returns at once), as POSIX reports POLLIN at the
// end of the stream. A socket shut down by ShutdownBoth is reported the same way.
int WaitForSockets(std::span<WaitEntry> entries, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  std::vector<size_t> index;
  fds.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].got = 0;
    if (entries[i].socket == nullptr || !entries[i].socket->valid()) continue;
    SHORT events = 0;
    if (entries[i].want & kReadable) events |= POLLRDNORM;
    if (entries[i].want & kWritable) events |= POLLWRNORM;
    fds.push_back({static_cast<SOCKET>(entries[i].socket->handle()), events, 0});
    index.push_back(i);
  }
  // WSAPoll refuses an empty set; waiting on nothing is sleeping.
  if (fds.empty()) {
    Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return 0;
  }

  auto hung_up = [&](size_t k) {
    return kHangupOrError | (entries[index[k]].want & (kReadable | kPeerClosed));
  };
  // Sockets already shut down by another thread answer at once.
  auto report_shut_down = [&] {
    int count = 0;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!WasShutDown(fds[k].fd)) continue;
      entries[index[k]].got = hung_up(k);
      ++count;
    }
    return count;
  };

  const ULONGLONG start = GetTickCount64();
  uint32_t shutdowns_seen = g_shutdown_count.load();
  if (shutdowns_seen != 0) {
    if (int count = report_shut_down(); count > 0) return count;
  }
  int n;
  for (;;) {
    int slice = kShutdownCheckMs;
    if (timeout_ms >= 0) {
      ULONGLONG elapsed = GetTickCount64() - start;
      ULONGLONG left = elapsed >= static_cast<ULONGLONG>(timeout_ms) ? 0 : timeout_ms - elapsed;
      slice = static_cast<int>(std::min<ULONGLONG>(left, kShutdownCheckMs));
    }
    n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), slice);
    if (n != 0) break;
    if (uint32_t now = g_shutdown_count.load(); now != shutdowns_seen) {
      shutdowns_seen = now;
      if (int count = report_shut_down(); count > 0) return count;
    }
    if (timeout_ms >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(timeout_ms)) return 0;
  }
  if (n < 0) return -1;
  for (size_t k = 0; k < fds.size(); ++k) {
    const SHORT revents = fds[k].revents;
    uint32_t got = 0;
    if (revents & POLLRDNORM) got |= kReadable;
    if (revents & POLLWRNORM) got |= kWritable;
    if (revents & POLLHUP) got |= hung_up(k);
    if (revents & (POLLERR | POLLNVAL)) got |= kHangupOrError;
    entries[index[k]].got = got;
  }
  return n;
}

}  // namespace orvanel::platform
