#include "lab/update_server.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

namespace orvanel::lab {
namespace {

using platform::IoResult;
using platform::NetStatus;
using platform::Socket;

// A request head longer than this, or slower than this, is not answered.
constexpr size_t kMaxRequestHead = 8192;
constexpr uint32_t kRequestWaitMs = 5000;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads up to the empty line that ends the request head; empty when none came in time.
std::string ReadRequestHead(Socket& socket, const StopSignal& stop) {
  std::string head;
  uint8_t buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxRequestHead || !WaitReadable(socket, stop, kRequestWaitMs)) return "";
    IoResult got = socket.Receive(buffer);
    if (got.status == NetStatus::kWouldBlock) continue;
    if (got.status != NetStatus::kOk) return "";
    head.append(reinterpret_cast<const char*>(buffer), got.bytes);
  }
  return head;
}

// "GET /path HTTP/1.1" gives "/path"; anything else gives "".
std::string RequestedPath(const std::string& head) {
  if (!head.starts_with("GET ")) return "";
  const size_t end = head.find(' ', 4);
  return end == std::string::npos ? "" : head.substr(4, end - 4);
}

// Keeps the connection open without a word until the client closes it or the server stops.
void Hold(Socket& socket, const StopSignal& stop) {
  uint8_t buffer[1024];
  while (WaitReadable(socket, stop, kIdleLimitMs)) {
    IoResult got = socket.Receive(buffer);
    if (got.status != NetStatus::kOk && got.status != NetStatus::kWouldBlock) return;
  }
}

void Serve(Socket socket, const UpdateServerSettings& settings, std::atomic<int>& requests,
           const StopSignal& stop) {
  socket.SetNonBlocking(true);
  const std::string head = ReadRequestHead(socket, stop);
  if (head.empty()) return;
  ++requests;
  if (settings.delay_ms > 0 && !stop.Sleep(settings.delay_ms)) return;

  const std::string path = RequestedPath(head);
  if (settings.signature && settings.answer != UpdateAnswer::kNotFound &&
      path == settings.path + ".sig") {
    if (SendAll(socket, Bytes(UpdateAnswerHead(200, settings.signature->size())), stop)) {
      SendAll(socket, Bytes(*settings.signature), stop);
    }
    return;
  }
  const bool found = settings.answer != UpdateAnswer::kNotFound && path == settings.path;
  if (!found) {
    SendAll(socket, Bytes(UpdateAnswerHead(404, 0)), stop);
    return;
  }
  if (settings.answer == UpdateAnswer::kEmpty) {
    SendAll(socket, Bytes(UpdateAnswerHead(200, 0)), stop);
    return;
  }
  std::string_view body = settings.body;
  if (settings.answer == UpdateAnswer::kShortBody ||
      settings.answer == UpdateAnswer::kShortBodyThenClose) {
    body = body.substr(0, std::min(settings.short_length, body.size()));
  }
  if (!SendAll(socket, Bytes(UpdateAnswerHead(200, settings.body.size())), stop) ||
      !SendAll(socket, Bytes(body), stop)) {
    return;
  }
  if (settings.answer == UpdateAnswer::kShortBody) Hold(socket, stop);
}

}  // namespace

std::string UpdateAnswerHead(int status, size_t content_length) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
         "Content-Type: application/octet-stream\r\n" +
         "Content-Length: " + std::to_string(content_length) + "\r\n" + "Connection: close\r\n\r\n";
}

std::unique_ptr<UpdateServer> UpdateServer::Start(UpdateServerSettings settings) {
  std::unique_ptr<UpdateServer> server(new UpdateServer());
  auto shared = std::make_shared<const UpdateServerSettings>(std::move(settings));
  server->service_ = TcpService::Start(
      shared->listen, [shared, requests = server->requests_](Socket socket, platform::Endpoint,
                                                             const StopSignal& stop) {
        Serve(std::move(socket), *shared, *requests, stop);
      });
  if (!server->service_) return nullptr;
  return server;
}

UpdateServer::~UpdateServer() = default;

}  // namespace orvanel::lab
