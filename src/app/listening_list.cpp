/*
 * Turns each source server's comma-separated port text into listening entries, stopping at the
 * first server of type 0 or once 3000 entries exist. ListBuilder reads one token, a single port or
 * a low-high range, and appends entries with the address cut to 15 characters; DecimalPrefix does
 * the number reading.
 */
#include "app/listening_list.h"

#include <climits>

namespace orvanel::app {
namespace {

constexpr size_t kMaxTokenLength = 99;

class ListBuilder {
 public:
  explicit ListBuilder(std::vector<ListeningEntry>& list) : list_(list) {}

  bool full() const { return list_.size() >= kMaxListeningEntries; }

  void Token(std::string_view token, std::string_view address) {
    // A token longer than its 99-character buffer is refused as a whole.
    if (token.size() > kMaxTokenLength) return;
    size_t dash = token.find('-');
    if (dash == std::string_view::npos) {
      // For example "700x" reads 700 and is kept, while "0" or "70000" is dropped.
      int port = DecimalPrefix(token);
      if (port >= 1 && port <= 65535) Append(static_cast<uint16_t>(port), address);
      return;
    }
    int low = DecimalPrefix(token.substr(0, dash));
    int high = DecimalPrefix(token.substr(dash + 1));
    // long long keeps ++port from overflowing when high is INT_MAX, and a reversed range such as
    // "810-800" adds nothing. For example "65535-65537" appends 65535, 0 and 1 after the mask.
    for (long long port = low; port <= high && !full(); ++port) {
      Append(static_cast<uint16_t>(port & 0xffff), address);
    }
  }

 private:
  void Append(uint16_t port, std::string_view address) {
    list_.push_back({port, std::string(address.substr(0, 15))});
  }
  std::vector<ListeningEntry>& list_;
};

}  // namespace

int DecimalPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at INT_MAX+1 keeps the product from overflowing and lets "-2147483648" come back as
    // INT_MIN; a positive value that large is cut to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

std::vector<ListeningEntry> BuildListeningList(std::span<const SourceServerView> servers) {
  std::vector<ListeningEntry> list;
  ListBuilder builder(list);
  for (const SourceServerView& server : servers) {
    if (server.server_type == 0 || builder.full()) break;
    std::string_view text = server.source_ports;
    size_t start = 0;
    for (;;) {
      size_t comma = text.find(',', start);
      // The last token has no comma after it; an empty tail, as after a trailing comma, adds
      // nothing.
      if (comma == std::string_view::npos) {
        if (start < text.size()) builder.Token(text.substr(start), server.virtual_address);
        break;
      }
      std::string_view token = text.substr(start, comma - start);
      if (token.empty()) break;  // an empty token ends this server's text
      builder.Token(token, server.virtual_address);
      if (builder.full()) break;
      start = comma + 1;
    }
  }
  return list;
}

}  // namespace orvanel::app
