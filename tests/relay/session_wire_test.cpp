#include "relay/session_wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvanel::relay {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

SessionRequest SampleRequest() {
  SessionRequest request;
  request.route_node = inet_addr("10.0.0.1");
  request.virtual_port_net = htons(7000);
  request.virtual_address = inet_addr("127.1.2.3");
  request.app_id = 7;
  request.client_id = 42;
  request.machine_sign = 0x0102030405060708ull;
  request.mac = {0x00, 0x50, 0x56, 0xc0, 0x00, 0x01, 0, 0};
  request.defense_node = inet_addr("10.0.0.2");
  request.game_port_net = htons(50000);
  request.client_md5 = "0123456789abcdef0123456789abcdef";
  request.build_version = "2024.07.2001";
  request.clock_ms = 123456789;
  return request;
}

TEST(SessionWire, RequestHasItsFixedLayout) {
  std::array<uint8_t, kSessionRequestSize> bytes = EncodeSessionRequest(SampleRequest());
  EXPECT_EQ(Hex(bytes),
            "92000100f132723800000a0000011b587f01020307000000000000002a0000000000000001000000"
            "0807060504030201005056c0000100000a0000010a0000020000c3507f0102031b58303132333435"
            "3637383961626364656630313233343536373839616263646566323032342e30372e323030310000"
            "00000000000000000000000000000000000015cd5b0700000000");

  std::optional<SessionRequest> decoded = DecodeSessionRequest(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->virtual_address, inet_addr("127.1.2.3"));
  EXPECT_EQ(ntohs(decoded->virtual_port_net), 7000);
  EXPECT_EQ(decoded->client_md5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(decoded->build_version, "2024.07.2001");

  bytes[100] ^= 1;
  EXPECT_FALSE(DecodeSessionRequest(bytes));
}

TEST(SessionWire, ReplyNeedsItsLengthAndChecksum) {
  std::array<uint8_t, kSessionReplySize> bytes = EncodeSessionReply({403, "refused"});
  std::optional<SessionReply> reply = DecodeSessionReply(bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->message, "refused");

  // A message that fills all 72 bytes ends with the record.
  reply = DecodeSessionReply(EncodeSessionReply({200, std::string(80, 'm')}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, std::string(72, 'm'));

  std::array<uint8_t, kSessionReplySize> wrong_length = bytes;
  wrong_length[0] = 147;
  uint32_t checksum = RecordChecksum(wrong_length);
  std::memcpy(&wrong_length[4], &checksum, 4);
  EXPECT_FALSE(DecodeSessionReply(wrong_length));
  bytes[90] ^= 1;
  EXPECT_FALSE(DecodeSessionReply(bytes));
}

}  // namespace
}  // namespace orvanel::relay
