// Plain HTTP GET through WinHTTP, synchronous, with the system's default proxy settings.

#include "platform/http.h"

#include <charconv>
#include <climits>

#include "platform/win32/windows_api.h"
#include <winhttp.h>

namespace orvanel::platform {
namespace {

// Owns one WinHTTP handle and closes it on destruction; copying is deleted so each handle is
// closed once. In HttpGet the request, connection and session handles close in that order, the
// reverse of their creation.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

// Calls the conversion twice: first to measure the wide length, then to fill a string of exactly
// that size. An empty input or a failed conversion gives an empty string, which HttpGet turns into
// a null agent.
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), needed);
  return wide;
}

// WinHttpSetTimeouts takes int, so larger values are clamped: 3000000000 ms becomes INT_MAX
// (2147483647).
int ToInt(uint32_t ms) { return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

// The Content-Length header as a number; nullopt when the answer has none (or a bad one).
std::optional<uint64_t> ContentLength(HINTERNET request) {
  wchar_t text[32] = {};
  // The size is in bytes (64 for 32 wide chars); a header too long for the buffer makes the query
  // fail, giving nullopt.
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::string digits;
  // Only ASCII digits pass, so a space, a sign or "12a" gives nullopt; from_chars then rejects an
  // empty header or a value above the uint64 maximum.
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (*c < L'0' || *c > L'9') return std::nullopt;
    digits += static_cast<char>(*c);
  }
  uint64_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, HttpReceiver& receiver) {
  std::wstring agent = Utf8ToWide(request.agent);
  InternetHandle session(WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return HttpOutcome::kFailed;
  const HttpTimeouts& t = request.timeouts;
  if (!WinHttpSetTimeouts(session.get(), ToInt(t.resolve_ms), ToInt(t.connect_ms), ToInt(t.send_ms),
                          ToInt(t.receive_ms))) {
    return HttpOutcome::kFailed;
  }
  InternetHandle connection(WinHttpConnect(session.get(), Utf8ToWide(request.host).c_str(), request.port, 0));
  if (!connection) return HttpOutcome::kFailed;
  // A slash is always prepended, so "files/a.bin" is requested as "/files/a.bin".
  std::wstring path = L"/" + Utf8ToWide(request.path);
  InternetHandle get(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!get) return HttpOutcome::kFailed;
  // With redirects off, a 3xx answer reaches the receiver through OnHead instead of being
  // followed.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(get.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects) ||
      !WinHttpSendRequest(get.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(get.get(), nullptr)) {
    return HttpOutcome::kFailed;
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(get.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return HttpOutcome::kFailed;
  }
  const std::optional<uint64_t> length = ContentLength(get.get());
  // A false from OnHead stops before any of the body is read.
  if (!receiver.OnHead(static_cast<int>(status), length)) return HttpOutcome::kStopped;

  // The same 8 KB buffer is refilled on each pass, so the span given to OnBody is valid only
  // during that call.
  uint8_t buffer[8192];
  uint64_t received = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(get.get(), buffer, sizeof buffer, &read)) return HttpOutcome::kFailed;
    if (read == 0) break;  // the end of the body
    received += read;
    if (!receiver.OnBody({buffer, read})) return HttpOutcome::kStopped;
  }
  // A connection that ended early looks like an end of body: the length tells them apart.
  if (length && received != *length) return HttpOutcome::kFailed;
  return HttpOutcome::kComplete;
}

}  // namespace orvanel::platform
