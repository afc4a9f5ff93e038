#pragma once
// The lab's update server: a plain HTTP server that answers a GET for one path with the bytes
// of a newer client and a Content-Length, as the client's self-update expects, and, when it has
// one, a GET for that path + ".sig" with the client's signature. For tests it
// can also answer badly: an empty body, a 404, a body that stops early and a connection that
// is then held open, or a late answer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lab/stop_signal.h"
#include "lab/tcp_service.h"
#include "platform/socket.h"

namespace orvanel::lab {

enum class UpdateAnswer {
  kBody,       // 200, Content-Length and the whole body
  kEmpty,      // 200 with Content-Length 0
  kNotFound,   // 404 for every path
  kShortBody,  // 200 announcing the whole body, then `short_length` bytes of it; the
               // connection stays open until the client closes it or the server stops
  kShortBodyThenClose,  // the same, but the server closes the connection after those bytes
};

struct UpdateServerSettings {
  platform::Endpoint listen;
  std::string path = "/client";  // what the GET asks for; other paths get a 404
  std::string body;              // the newer client's bytes
  // When set, a GET for path + ".sig" is answered with these bytes (the client's signature);
  // otherwise it gets a 404 like every other path.
  std::optional<std::string> signature;
  UpdateAnswer answer = UpdateAnswer::kBody;
  size_t short_length = 0;
  uint32_t delay_ms = 0;  // the pause between the request and the answer
};

class UpdateServer {
 public:
  // Listens and serves; nullptr when the address cannot be bound.
  static std::unique_ptr<UpdateServer> Start(UpdateServerSettings settings);
  ~UpdateServer();  // stops and joins every thread
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Requests read so far, whatever they were answered.
  int requests() const { return requests_->load(); }

 private:
  UpdateServer() = default;
  std::shared_ptr<std::atomic<int>> requests_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<TcpService> service_;
};

// The answer's head: status line and headers, up to the empty line.
std::string UpdateAnswerHead(int status, size_t content_length);

}  // namespace orvanel::lab
