// The wire formats pinned with fixed vectors, so that the client and the lab, which share this
// code, cannot agree on a wrong byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cipher.h"
#include "api/message.h"

namespace orvanel::api {
namespace {

// Hex digits are read in pairs, so a trailing odd digit is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// As the greeting test shows, value() puts the second word in the high half, so this key's value
// is 0x0123456789ABCDEF.
constexpr TrafficKey kKey{0x89ABCDEFu, 0x01234567u};

TEST(TrafficCipher, MasksAServerTimeRequestToFixedBytes) {
  // The keystream is one 32-bit word per 4-byte block, chosen by block index.
  EXPECT_EQ(KeystreamWord(kKey.value(), 0), 0x9af8dec4u);
  EXPECT_EQ(KeystreamWord(kKey.value(), 1), 0x873ab3dau);

  std::vector<uint8_t> message = BuildMessage(kServerTime, R"({"default":""})");
  // The 14-character body plus the header gives 30 bytes, which leaves 16 bytes for the header.
  ASSERT_EQ(message.size(), 30u);
  ASSERT_TRUE(Mask(message.data(), message.size(), kKey));
  EXPECT_EQ(message, FromHex("e2def89af0da3a87cf887c73c35dbe5f545464b13468b7a436febd46d92e"));

  // The first block alone gives the length back.
  std::vector<uint8_t> prefix(message.begin(), message.begin() + 4);
  ASSERT_TRUE(Unmask(prefix.data(), prefix.size(), kKey));
  // Each block unmasks on its own. The first four bytes give back the total length, 30, stored low
  // byte first.
  EXPECT_EQ(prefix, (std::vector<uint8_t>{30, 0, 0, 0}));
}

TEST(TrafficCipher, RoundTripsEveryLengthAndRefusesBadArguments) {
  // The lengths include ones that are not multiples of 4, plus the largest accepted length, 8192.
  for (size_t length : {1u, 3u, 4u, 5u, 1023u, 8192u}) {
    std::vector<uint8_t> buffer(length);
    for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> original = buffer;
    ASSERT_TRUE(Mask(buffer.data(), length, kKey)) << length;
    EXPECT_NE(buffer, original) << length;
    ASSERT_TRUE(Unmask(buffer.data(), length, kKey)) << length;
    EXPECT_EQ(buffer, original) << length;
  }
  std::vector<uint8_t> buffer(8193, 5);
  EXPECT_FALSE(Mask(buffer.data(), 8193, kKey));
  EXPECT_FALSE(Mask(buffer.data(), 0, kKey));
  EXPECT_FALSE(Mask(nullptr, 4, kKey));
  EXPECT_FALSE(Mask(buffer.data(), 4, TrafficKey{}));
  // Each refused call (too long, zero length, null pointer, empty key) leaves the buffer
  // untouched.
  EXPECT_EQ(buffer, std::vector<uint8_t>(8193, 5));
}

TEST(Greeting, EncodesToFixedBytesAndRejectsABadChecksum) {
  Greeting greeting;
  greeting.client_address_net = 0x0100007fu;  // 127.0.0.1
  greeting.status = 200;
  greeting.reason = "ok";
  greeting.key = {0x11223344u, 0x55667788u};
  std::array<uint8_t, kGreetingSize> bytes = EncodeGreeting(greeting);
  // The address bytes appear in network order (7f000001) and the status 200 appears as c8 stored
  // low byte first. The reason text is padded with zeros, and the two key words close the
  // greeting, each stored low byte first.
  std::string expected =
      "00000000f27e338d7f000001c80000006f6b" + std::string(124, '0') + "4433221188776655";
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), FromHex(expected));

  std::optional<Greeting> decoded = DecodeGreeting(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->status, 200);
  EXPECT_EQ(decoded->reason, "ok");
  EXPECT_EQ(decoded->key.value(), 0x5566778811223344ull);
  EXPECT_EQ(decoded->client_address_net, 0x0100007fu);

  // Flipping a single bit inside the zero padding is enough for the checksum to fail.
  bytes[40] ^= 1;
  EXPECT_FALSE(DecodeGreeting(bytes));
}

}  // namespace
}  // namespace orvanel::api
