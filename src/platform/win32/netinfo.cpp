#include "platform/netinfo.h"

#include <cstring>
#include <vector>

#include "platform/win32/windows_api.h"
#include <iphlpapi.h>

namespace orvanel::platform {
namespace {

// The hardware address of the adapter that carries `address_net` as one of its unicast
// addresses, as GetAdaptersAddresses lists it. Used when SendARP does not answer for our own
// address (Wine never does, nor do some virtual adapters).
std::optional<std::array<uint8_t, 6>> AdapterAddressOwning(uint32_t address_net) {
  // The list rarely needs more than 15 KB; the call says how much it wants when it does.
  ULONG size = 16 * 1024;
  std::vector<uint8_t> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::nullopt;

  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      if (reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr != address_net) continue;
      if (adapter->PhysicalAddressLength != 6) return std::nullopt;
      std::array<uint8_t, 6> mac{};
      std::memcpy(mac.data(), adapter->PhysicalAddress, 6);
      return mac;
    }
  }
  return std::nullopt;
}

}  // namespace

bool StartNetworking() {
  WSADATA data{};
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

namespace win32 {

// Winsock counts its starts; this one is never matched by a cleanup, like the start-up's.
bool EnsureNetworking() {
  static const bool started = StartNetworking();
  return started;
}

}  // namespace win32

// The first IPv4 address that the lookup of our own host name gives, unfiltered.
std::optional<std::string> LocalIpv4Address() {
  if (!win32::EnsureNetworking()) return std::nullopt;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (found->ai_addr != nullptr && found->ai_addr->sa_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) != nullptr) text = dotted;
  }
  freeaddrinfo(found);
  return text;
}

// SendARP for our own address answers with the adapter that owns it; when it fails, the
// adapter list is asked instead. Either must give exactly 6 bytes.
std::optional<std::array<uint8_t, 6>> MacAddressFor(uint32_t address_net) {
  ULONG mac[2] = {};
  ULONG length = 6;
  if (SendARP(address_net, 0, mac, &length) == NO_ERROR && length == 6) {
    std::array<uint8_t, 6> bytes{};
    std::memcpy(bytes.data(), mac, 6);
    return bytes;
  }
  return AdapterAddressOwning(address_net);
}

}  // namespace orvanel::platform
