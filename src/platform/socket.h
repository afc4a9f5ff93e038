#pragma once
// TCP sockets over IPv4. Addresses are held in network byte order, ports in host order.
// Every OS error becomes a NetStatus right where the call is made.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvanel::platform {

enum class NetStatus {
  kOk,
  kWouldBlock,  // nothing yet: the operation would block, or a connect is still in progress
  kClosed,      // the peer closed the connection in order
  kError,
};

struct IoResult {
  NetStatus status = NetStatus::kError;
  size_t bytes = 0;
};

struct Endpoint {
  uint32_t address_net = 0;
  uint16_t port = 0;
};

class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // A new TCP socket; an invalid one when the system refuses.
  static Socket Tcp();

  bool valid() const { return handle_ != kInvalid; }
  // The OS handle as a number, for debug lines.
  long long handle() const { return static_cast<long long>(handle_); }
  void Close();

  bool SetNoDelay(bool on);
  // Closing returns at once and the system delivers what is still queued (linger off).
  bool SetDontLinger();
  bool SetSendBuffer(int bytes);
  bool SetReceiveBuffer(int bytes);
  // Keep-alive on, first probe after `idle_ms` of silence, then every `interval_ms`.
  bool SetKeepAlive(uint32_t idle_ms, uint32_t interval_ms);
  bool SetNonBlocking(bool on);
  bool SetReuseAddress(bool on);

  bool Bind(Endpoint local);
  bool Listen(int backlog);
  // kOk with a connected socket, kWouldBlock when none is pending, kError otherwise.
  Socket Accept(NetStatus* status, Endpoint* peer = nullptr);
  // kOk when connected at once, kWouldBlock while a non-blocking connect is in progress.
  NetStatus Connect(Endpoint remote);
  // For a non-blocking connect that became writable: kOk when it succeeded.
  NetStatus ConnectResult();

  IoResult Send(std::span<const uint8_t> bytes);
  IoResult Receive(std::span<uint8_t> bytes);
  // Like Receive, but leaves the bytes queued.
  IoResult Peek(std::span<uint8_t> bytes);
  // How many bytes can be received without blocking.
  std::optional<size_t> BytesAvailable();
  // Ends the sending direction; the peer sees an orderly close after what was sent.
  bool ShutdownSend();
  // Ends both directions; a thread waiting on this socket wakes up. Callable from another
  // thread while the owner still uses the socket.
  bool ShutdownBoth() const;

  std::optional<Endpoint> LocalEndpoint() const;
  std::optional<Endpoint> PeerEndpoint() const;

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit Socket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

// Readiness of several sockets at once.
enum Readiness : uint32_t {
  kReadable = 1,
  kWritable = 2,
  kHangupOrError = 4,  // always reported, never asked for
  kPeerClosed = 8,     // asked for alone: wake when the peer has closed, not for its data
};

struct WaitEntry {
  const Socket* socket = nullptr;
  uint32_t want = 0;  // kReadable | kWritable
  uint32_t got = 0;   // filled by WaitForSockets
};

// Waits at most `timeout_ms` until one of the sockets is ready; returns how many are, 0 on a
// time-out, -1 on an error. Sockets that are not valid are passed over.
int WaitForSockets(std::span<WaitEntry> entries, int timeout_ms);

}  // namespace orvanel::platform
