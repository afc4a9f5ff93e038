#pragma once
// Plain HTTP GET (no TLS, no proxy of our own choosing, no redirects), the answer handed to a
// receiver as it arrives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvanel::platform {

// How long each stage may take. The answer's wait applies to every stretch of silence: a
// server that stops sending for longer fails the transfer, however far it has come.
struct HttpTimeouts {
  uint32_t resolve_ms = 30000;
  uint32_t connect_ms = 6000;
  uint32_t send_ms = 30000;
  uint32_t receive_ms = 30000;
};

struct HttpRequest {
  std::string host;  // a name or a dotted quad, UTF-8
  uint16_t port = 80;
  std::string path;   // the object path, sent as given after a leading "/"
  std::string agent;  // the User-Agent text; empty: none of ours
  HttpTimeouts timeouts;
};

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The status line and the headers have arrived; `content_length` is empty when the answer
  // has none. Returning false ends the transfer.
  virtual bool OnHead(int status, std::optional<uint64_t> content_length) = 0;
  // A piece of the body, at most 8192 bytes; an empty body never calls this. Returning false
  // ends the transfer.
  virtual bool OnBody(std::span<const uint8_t> piece) = 0;
};

enum class HttpOutcome {
  kComplete,  // the whole answer arrived and the receiver took all of it
  kStopped,   // the receiver ended the transfer
  kFailed,    // no answer, a time-out, or the connection ended before the body did
};

// Connects, sends the GET and hands the answer to `receiver` on the calling thread. Returns
// within the time-outs.
HttpOutcome HttpGet(const HttpRequest& request, HttpReceiver& receiver);

}  // namespace orvanel::platform
