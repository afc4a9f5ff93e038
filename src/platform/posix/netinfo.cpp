#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvanel::platform {
namespace {

struct InterfaceAddress {
  unsigned index;
  std::string name;
  uint32_t address_net;
};

// IPv4 addresses of the interfaces that are up, loopback excluded, in interface order.
std::vector<InterfaceAddress> UpIpv4Addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
    found.push_back({if_nametoindex(it->ifa_name), it->ifa_name, address});
  }
  freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  return found;
}

}  // namespace

// Sockets need no start-up here; a peer that goes away must not kill us through SIGPIPE.
bool StartNetworking() { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }

// Windows resolves its own host name to its adapters' addresses (and to loopback only when it
// has none); Linux host names often resolve to 127.0.x.1, which no Windows machine does. So the
// lookup of our own name is answered the Windows way.
std::optional<std::string> LocalIpv4Address() {
  std::vector<InterfaceAddress> addresses = UpIpv4Addresses();
  if (addresses.empty()) return std::string("127.0.0.1");
  in_addr address{};
  address.s_addr = addresses.front().address_net;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

// The hardware address of the interface that owns the address, as an ARP request for our own
// address would give it; loopback and interfaces without a 6-byte hardware address fail.
std::optional<std::array<uint8_t, 6>> MacAddressFor(uint32_t address_net) {
  std::string owner;
  for (const auto& entry : UpIpv4Addresses()) {
    if (entry.address_net == address_net) {
      owner = entry.name;
      break;
    }
  }
  if (owner.empty()) return std::nullopt;

  std::optional<std::array<uint8_t, 6>> mac;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if (owner != it->ifa_name) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (link->sll_halen != 6 || link->sll_hatype == ARPHRD_LOOPBACK) break;
    std::array<uint8_t, 6> bytes{};
    std::memcpy(bytes.data(), link->sll_addr, 6);
    mac = bytes;
    break;
  }
  freeifaddrs(list);
  return mac;
}

}  // namespace orvanel::platform
