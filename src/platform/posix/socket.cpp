/*
 * Wraps an IPv4 TCP descriptor in Socket, whose handle_ holds the descriptor or kInvalid and is
 * released by Close, which the destructor and move assignment call. Calls a signal can interrupt
 * are retried on EINTR, and results map to NetStatus so a non-blocking socket that must wait
 * reports kWouldBlock rather than an error. WaitForSockets turns the caller's wanted flags into
 * poll events and poll's results back into flags.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace orvanel::platform {
namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Codes meaning not yet rather than failure: a non-blocking call that would wait, or a connect
// still in progress or not yet finished.
bool IsWouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == ENOTCONN ||
         error == EALREADY;
}

// address_net is already in network byte order and is stored as is; only the port is converted.
sockaddr_in ToSockaddr(Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.address_net;
  address.sin_port = htons(endpoint.port);
  return address;
}

bool SetInt(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// A positive count is data, zero is an orderly close by the peer, and a negative result is
// classified by errno.
IoResult FromCount(ssize_t n) {
  if (n > 0) return {NetStatus::kOk, static_cast<size_t>(n)};
  if (n == 0) return {NetStatus::kClosed, 0};
  return {IsWouldBlock(errno) ? NetStatus::kWouldBlock : NetStatus::kError, 0};
}

}  // namespace

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

// The self check keeps a = std::move(a) from closing the socket it keeps.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

Socket::~Socket() { Close(); }

Socket Socket::Tcp() {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return Socket(fd < 0 ? kInvalid : fd);
}

void Socket::Close() {
  // Resetting to kInvalid makes a second Close, or the destructor after Close, do nothing.
  if (handle_ != kInvalid) close(Fd(handle_));
  handle_ = kInvalid;
}

bool Socket::SetNoDelay(bool on) { return SetInt(Fd(handle_), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// l_onoff 0 lets close return at once while unsent data still goes out in the background.
bool Socket::SetDontLinger() {
  linger value{};
  value.l_onoff = 0;
  return setsockopt(Fd(handle_), SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool Socket::SetSendBuffer(int bytes) { return SetInt(Fd(handle_), SOL_SOCKET, SO_SNDBUF, bytes); }

bool Socket::SetReceiveBuffer(int bytes) { return SetInt(Fd(handle_), SOL_SOCKET, SO_RCVBUF, bytes); }

bool Socket::SetKeepAlive(uint32_t idle_ms, uint32_t interval_ms) {
  // The kernel takes these times in whole seconds, so milliseconds are rounded up: 1500 ms becomes
  // 2 s, 1 ms becomes 1 s.
  int idle_s = static_cast<int>((idle_ms + 999) / 1000);
  int interval_s = static_cast<int>((interval_ms + 999) / 1000);
  // Every option is tried even after a failure; true only when all three succeed.
  bool ok = SetInt(Fd(handle_), SOL_SOCKET, SO_KEEPALIVE, 1);
  ok = SetInt(Fd(handle_), IPPROTO_TCP, TCP_KEEPIDLE, idle_s) && ok;
  return SetInt(Fd(handle_), IPPROTO_TCP, TCP_KEEPINTVL, interval_s) && ok;
}

bool Socket::SetNonBlocking(bool on) {
  int flags = fcntl(Fd(handle_), F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(Fd(handle_), F_SETFL, flags) == 0;
}

bool Socket::SetReuseAddress(bool on) {
  return SetInt(Fd(handle_), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// Windows binds a port again while connections of an earlier listener linger in TIME_WAIT;
// Linux does so only with SO_REUSEADDR, which still refuses a second listener on the port.
bool Socket::Bind(Endpoint local) {
  SetInt(Fd(handle_), SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in address = ToSockaddr(local);
  return bind(Fd(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::Listen(int backlog) { return listen(Fd(handle_), backlog) == 0; }

Socket Socket::Accept(NetStatus* status, Endpoint* peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int fd;
  do {
    // accept4 sets close-on-exec on the new descriptor in the same call.
    fd = accept4(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A connection that was reset while queued is no error of the listener.
    bool again = IsWouldBlock(errno) || errno == ECONNABORTED || errno == EPROTO;
    *status = again ? NetStatus::kWouldBlock : NetStatus::kError;
    return Socket();
  }
  // peer may be null when the caller does not want the address.
  if (peer != nullptr) *peer = {address.sin_addr.s_addr, ntohs(address.sin_port)};
  *status = NetStatus::kOk;
  return Socket(fd);
}

NetStatus Socket::Connect(Endpoint remote) {
  sockaddr_in address = ToSockaddr(remote);
  if (connect(Fd(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return NetStatus::kOk;
  }
  // A non-blocking connect gives EINPROGRESS, and after EINTR the connection also goes on, so both
  // are kWouldBlock; ConnectResult tells the outcome later.
  return IsWouldBlock(errno) || errno == EINTR ? NetStatus::kWouldBlock : NetStatus::kError;
}

// For use once a pending Connect reports writable: SO_ERROR holds its outcome, zero meaning
// connected.
NetStatus Socket::ConnectResult() {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(Fd(handle_), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return NetStatus::kError;
  if (error == 0) return NetStatus::kOk;
  return IsWouldBlock(error) ? NetStatus::kWouldBlock : NetStatus::kError;
}

IoResult Socket::Send(std::span<const uint8_t> bytes) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    n = send(Fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {IsWouldBlock(errno) ? NetStatus::kWouldBlock : NetStatus::kError, 0};
  // A send may take fewer bytes than given; unlike Receive, a count of zero here is kOk, not
  // kClosed.
  return {NetStatus::kOk, static_cast<size_t>(n)};
}

IoResult Socket::Receive(std::span<uint8_t> bytes) {
  ssize_t n;
  do {
    n = recv(Fd(handle_), bytes.data(), bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  return FromCount(n);
}

// MSG_PEEK leaves the bytes queued for the next Receive.
IoResult Socket::Peek(std::span<uint8_t> bytes) {
  ssize_t n;
  do {
    n = recv(Fd(handle_), bytes.data(), bytes.size(), MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  return FromCount(n);
}

std::optional<size_t> Socket::BytesAvailable() {
  int count = 0;
  if (ioctl(Fd(handle_), FIONREAD, &count) != 0 || count < 0) return std::nullopt;
  return static_cast<size_t>(count);
}

bool Socket::ShutdownSend() { return shutdown(Fd(handle_), SHUT_WR) == 0; }

bool Socket::ShutdownBoth() const { return shutdown(Fd(handle_), SHUT_RDWR) == 0; }

std::optional<Endpoint> Socket::LocalEndpoint() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

std::optional<Endpoint> Socket::PeerEndpoint() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

// Returns poll's count of ready sockets, 0 on timeout or -1 on failure. Entries with no socket or
// an invalid one are not polled and keep got 0; index maps each pollfd back to its entry.
int WaitForSockets(std::span<WaitEntry> entries, int timeout_ms) {
  // A relay waits on two sockets at a time, once per pass: those few need no heap.
  constexpr size_t kOnStack = 8;
  pollfd fds_on_stack[kOnStack];
  size_t index_on_stack[kOnStack];
  std::vector<pollfd> fds_on_heap;
  std::vector<size_t> index_on_heap;
  pollfd* fds = fds_on_stack;
  size_t* index = index_on_stack;
  if (entries.size() > kOnStack) {
    fds_on_heap.resize(entries.size());
    index_on_heap.resize(entries.size());
    fds = fds_on_heap.data();
    index = index_on_heap.data();
  }
  size_t count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].got = 0;
    if (entries[i].socket == nullptr || !entries[i].socket->valid()) continue;
    short events = 0;
    if (entries[i].want & kReadable) events |= POLLIN;
    if (entries[i].want & kWritable) events |= POLLOUT;
    // POLLRDHUP reports that the peer shut down its sending side, even while unread data remains.
    if (entries[i].want & kPeerClosed) events |= POLLRDHUP;
    fds[count] = {static_cast<int>(entries[i].socket->handle()), events, 0};
    index[count++] = i;
  }
  int n;
  do {
    // A signal restarts the wait with the full timeout, so the total wait can exceed timeout_ms.
    n = poll(fds, count, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n < 0 ? -1 : 0;
  for (size_t k = 0; k < count; ++k) {
    uint32_t got = 0;
    if (fds[k].revents & POLLIN) got |= kReadable;
    if (fds[k].revents & POLLOUT) got |= kWritable;
    if (fds[k].revents & POLLRDHUP) got |= kPeerClosed;
    // poll reports these whether asked for or not, so any polled socket can get kHangupOrError.
    if (fds[k].revents & (POLLERR | POLLHUP | POLLNVAL)) got |= kHangupOrError;
    entries[index[k]].got = got;
  }
  return n;
}

}  // namespace orvanel::platform
