#pragma once
// The listening list: which virtual address and port pairs the client stands in for, built
// from the source servers of the application configuration.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::app {

inline constexpr size_t kMaxListeningEntries = 3000;

struct ListeningEntry {
  uint16_t port = 0;            // host order; 0: an empty entry that still used its place
  std::string virtual_address;  // dotted quad, at most 15 characters
};

struct SourceServerView {
  uint16_t server_type = 0;  // 0 ends the table
  std::string_view virtual_address;
  std::string_view source_ports;  // "700,701,800-810"
};

// The runtime's decimal conversion: leading blanks skipped, an optional sign, digits up to the
// first non-digit; an empty text reads 0. Values beyond the int range saturate.
int DecimalPrefix(std::string_view text);

// At most 3000 entries, in order. Reading a server's text stops at an empty token; single ports
// outside 1..65535 are ignored; ranges store each port's low 16 bits.
std::vector<ListeningEntry> BuildListeningList(std::span<const SourceServerView> servers);

}  // namespace orvanel::app
