// Plain HTTP GET over libcurl. The transfer is driven by the multi interface in short slices,
// so that our own time-outs are looked at between them.

#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace orvanel::platform {
namespace {

// Longest pause between two looks at the time-outs.
constexpr int kSliceMs = 50;
constexpr size_t kLargestPiece = 8192;

struct Transfer {
  CURL* easy = nullptr;
  HttpReceiver* receiver = nullptr;
  bool head_seen = false;
  bool stopped = false;       // the receiver ended the transfer
  uint64_t last_byte_ms = 0;  // when the last byte of the answer arrived; 0 before the first
};

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_byte_ms = MonotonicMs();
  // The empty line ends a block of headers; an interim answer (1xx) is followed by another.
  const bool end_of_headers =
      (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
  if (!end_of_headers) return length;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  curl_off_t announced = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<uint64_t> content_length;
  if (announced >= 0) content_length = static_cast<uint64_t>(announced);
  t.head_seen = true;
  if (!t.receiver->OnHead(static_cast<int>(status), content_length)) {
    t.stopped = true;
    return 0;
  }
  return length;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_byte_ms = MonotonicMs();
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min(kLargestPiece, length - done);
    if (!t.receiver->OnBody(std::span<const uint8_t>(bytes + done, piece))) {
      t.stopped = true;
      return 0;
    }
    done += piece;
  }
  return length;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, HttpReceiver& receiver) {
  InitOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return HttpOutcome::kFailed;

  Transfer t;
  t.easy = easy.get();
  t.receiver = &receiver;
  const std::string url =
      "http://" + request.host + ":" + std::to_string(request.port) + "/" + request.path;
  const HttpTimeouts& limits = request.timeouts;
  CURL* e = easy.get();
  bool set =
      curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kLargestPiece)) == CURLE_OK &&
      // Name resolution and connect are one stage for libcurl.
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(limits.resolve_ms) + limits.connect_ms) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeaderLine) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBodyBytes) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!request.agent.empty()) {
    set = set && curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str()) == CURLE_OK;
  }
  if (!set || curl_multi_add_handle(multi.get(), e) != CURLM_OK) return HttpOutcome::kFailed;

  const uint64_t start_ms = MonotonicMs();
  uint64_t connected_ms = 0;
  bool timed_out = false;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    const uint64_t now = MonotonicMs();
    if (connected_ms == 0) {
      curl_off_t connect_us = 0;
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us);
      if (connect_us > 0) connected_ms = now;
    }
    // Before the connection stands libcurl's own time-out rules (and this bound backs it up);
    // after it, the request must go out and the answer must keep coming.
    uint64_t deadline =
        start_ms + limits.resolve_ms + limits.connect_ms + limits.send_ms + limits.receive_ms;
    if (t.last_byte_ms != 0) {
      deadline = t.last_byte_ms + limits.receive_ms;
    } else if (connected_ms != 0) {
      deadline = connected_ms + limits.send_ms + limits.receive_ms;
    }
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kSliceMs, nullptr);
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
      result = message->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (t.stopped) return HttpOutcome::kStopped;
  if (timed_out || !finished || result != CURLE_OK || !t.head_seen) return HttpOutcome::kFailed;
  return HttpOutcome::kComplete;
}

}  // namespace orvanel::platform
