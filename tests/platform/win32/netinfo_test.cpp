#include "platform/netinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/windows_api.h"
#include <iphlpapi.h>

namespace orvanel::platform {
namespace {

struct OwnAddress {
  uint32_t address_net;
  std::vector<uint8_t> hardware;  // the interface's physical address, any length
};

// The machine's addresses and their interfaces' hardware addresses, through the older IP
// Helper tables (GetIpAddrTable, GetIfEntry): a second opinion beside the implementation's
// SendARP and GetAdaptersAddresses.
std::vector<OwnAddress> AddressTable() {
  std::vector<OwnAddress> found;
  ULONG size = 0;
  if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return found;
  std::vector<uint8_t> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return found;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    MIB_IFROW row{};
    row.dwIndex = table->table[i].dwIndex;
    if (GetIfEntry(&row) != NO_ERROR) continue;
    found.push_back({table->table[i].dwAddr,
                     std::vector<uint8_t>(row.bPhysAddr, row.bPhysAddr + row.dwPhysAddrLen)});
  }
  return found;
}

uint32_t Address(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(1, inet_pton(AF_INET, dotted, &address)) << dotted;
  return address.s_addr;
}

TEST(NetInfo, LocalAddressIsADottedQuad) {
  ASSERT_TRUE(StartNetworking());
  std::optional<std::string> local = LocalIpv4Address();
  ASSERT_TRUE(local);
  in_addr parsed{};
  EXPECT_EQ(1, inet_pton(AF_INET, local->c_str(), &parsed)) << *local;
}

// Every address of an interface with a 6-byte hardware address gives that address (SendARP
// does under Windows; under Wine it fails and the adapter list answers); loopback and addresses
// no interface owns give nothing.
TEST(NetInfo, MacAddressOfEachOwnAddress) {
  ASSERT_TRUE(StartNetworking());
  int checked = 0;
  for (const OwnAddress& own : AddressTable()) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &own.address_net, text, sizeof text);
    std::optional<std::array<uint8_t, 6>> mac = MacAddressFor(own.address_net);
    if (own.hardware.size() != 6) {
      EXPECT_FALSE(mac) << text;
      continue;
    }
    ASSERT_TRUE(mac) << text;
    EXPECT_EQ(own.hardware, std::vector<uint8_t>(mac->begin(), mac->end())) << text;
    ++checked;
  }
  EXPECT_FALSE(MacAddressFor(Address("127.0.0.1")));
  EXPECT_FALSE(MacAddressFor(Address("203.0.113.77")));  // documentation range: nobody's
  if (checked == 0) GTEST_SKIP() << "no interface with a hardware address on this machine";
}

}  // namespace
}  // namespace orvanel::platform
