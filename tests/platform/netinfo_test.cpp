#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace orvanel::platform {
namespace {

// The machine's own address is one of its adapters', and that adapter answers with its
// hardware address; loopback has none to give.
TEST(NetInfo, LocalAddressHasAnAdapterAndLoopbackHasNone) {
  std::optional<std::string> local = LocalIpv4Address();
  ASSERT_TRUE(local);
  uint32_t address = inet_addr(local->c_str());
  if (*local != "127.0.0.1") {
    EXPECT_NE(local->rfind("127.", 0), 0u) << *local;
    std::optional<std::array<uint8_t, 6>> mac = MacAddressFor(address);
    ASSERT_TRUE(mac) << *local;
  }
  EXPECT_FALSE(MacAddressFor(inet_addr("127.0.0.1")));
  EXPECT_FALSE(MacAddressFor(inet_addr("203.0.113.77")));  // no adapter owns it
}

}  // namespace
}  // namespace orvanel::platform
