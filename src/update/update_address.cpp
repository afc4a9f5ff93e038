#include "update/update_address.h"

#include <cctype>

namespace orvanel::update {
namespace {

// UTF-16 units of a UTF-8 text: one per character, two for those beyond the first plane
// (their lead byte is 0xF0 or above).
size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// The number after the colon: optional blanks and a sign, then the digits up to the first
// other character; no digits give 0. nullopt when it cannot be a port.
std::optional<uint16_t> ParsePort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 65535) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  // Port 0 asks for the scheme's default port.
  return value == 0 ? uint16_t{80} : static_cast<uint16_t>(value);
}

}  // namespace

std::optional<UpdateAddress> ParseUpdateAddress(std::string_view address) {
  if (address.empty()) return std::nullopt;
  const size_t slashes = address.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  const std::string_view tail = address.substr(slashes + 2);
  if (Utf16Length(tail) > kAddressTailMax) return std::nullopt;
  const size_t slash = tail.find('/');
  if (slash == std::string_view::npos) return std::nullopt;

  UpdateAddress parsed;
  std::string_view host = tail.substr(0, slash);
  parsed.path = std::string(tail.substr(slash + 1));
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    std::optional<uint16_t> port = ParsePort(host.substr(colon + 1));
    if (!port) return std::nullopt;
    parsed.port = *port;
    host = host.substr(0, colon);
  }
  parsed.host = std::string(host);
  return parsed;
}

}  // namespace orvanel::update
