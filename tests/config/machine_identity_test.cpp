/*
 * Tests machine identity helpers against values worked out elsewhere. MachineSign turns the 6
 * bytes of a MAC address into a 64-bit sign, which MachineSignText prints byte by byte from the
 * lowest. ParseDottedQuad and MachineIpText convert IPv4 text to and from a value stored in
 * network order. ClientMd5 must match FileDigest of the running module.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "config/file_digest.h"
#include "config/machine_identity.h"
#include "config/md5.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace orvanel::config {
namespace {

// Signs were worked out with a separate script, not with this code.
TEST(MachineIdentity, SignsKnownMacAddresses) {
  const struct {
    // The array holds 8 bytes, but only the first 6 go to MachineSign, and MacAddressText prints 6
    // groups.
    std::array<uint8_t, 8> mac;
    const char* mac_text;
    uint64_t sign;
    const char* sign_text;
  } cases[] = {
      {{0x00, 0x50, 0x56, 0xc0, 0x00, 0x01}, "00-50-56-c0-00-01", 0x65a83e391d,
       "1d-39-3e-a8-65-00-00-00"},
      {{0x00, 0x50, 0x56, 0xc0, 0x00, 0x02}, "00-50-56-c0-00-02", 0x65a83e391e,
       "1e-39-3e-a8-65-00-00-00"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ff-ff-ff-ff-ff-ff", 0x6807ce4bb3,
       "b3-4b-ce-07-68-00-00-00"},
  };
  for (const auto& c : cases) {
    uint64_t sign = MachineSign(std::span<const uint8_t>(c.mac.data(), 6));
    EXPECT_EQ(sign, c.sign) << c.mac_text;
    EXPECT_EQ(MachineSignText(sign), c.sign_text) << c.mac_text;
    EXPECT_EQ(MacAddressText(c.mac), c.mac_text);
  }
  // The lowest byte is printed first: 0x0102030405060708 gives "08" first.
  EXPECT_EQ(MachineSignText(0x0102030405060708), "08-07-06-05-04-03-02-01");
}

TEST(MachineIdentity, ReadsAndWritesDottedQuads) {
  const struct {
    const char* text;
    // The octets as they sit in the parsed uint32_t's memory.
    std::optional<std::array<uint8_t, 4>> octets;  // in network order
  } cases[] = {
      {"192.168.1.10", std::array<uint8_t, 4>{192, 168, 1, 10}},
      {"0.0.0.0", std::array<uint8_t, 4>{0, 0, 0, 0}},
      {"255.255.255.255", std::array<uint8_t, 4>{255, 255, 255, 255}},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0001.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  // Parsing is strict: an octet over 255, three or five parts, an empty part, a trailing space, a
  // four-digit octet or empty text are all refused.
  for (const auto& c : cases) {
    std::optional<uint32_t> address = ParseDottedQuad(c.text);
    ASSERT_EQ(address.has_value(), c.octets.has_value()) << c.text;
    if (!address) continue;
    std::array<uint8_t, 4> octets;
    std::memcpy(octets.data(), &*address, 4);
    EXPECT_EQ(octets, *c.octets) << c.text;
    // Formatting an accepted address gives back the exact input, so each accepted input here is
    // already in canonical form.
    EXPECT_EQ(MachineIpText(*address), c.text);
  }
}

TEST(MachineIdentity, ClientMd5IsTheDigestOfTheRunningExecutable) {
  std::optional<std::string> md5 = ClientMd5();
  ASSERT_TRUE(md5);
  // The digest is 32 hex characters, two for each of MD5's 16 bytes.
  EXPECT_EQ(md5->size(), 32u);
  // Mapped whole or read in pieces, the same bytes give the same digest.
  EXPECT_EQ(md5, FileDigest(platform::ModulePath().value()));
}

}  // namespace
}  // namespace orvanel::config
