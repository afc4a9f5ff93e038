/*
 * Checks the session wire format. A sample request is encoded and compared byte for byte with a
 * fixed hex image, then decoded back. Replies are checked for their length and checksum.
 * FrameGatherer is fed streams split into pieces to show which frame lengths it accepts. Hex,
 * SampleRequest, Gather and Frame only build the inputs and render the outputs.
 */
#include "relay/session_wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orvanel::relay {
namespace {

// Lowercase hex, high nibble first, two characters per byte with no separators, so n bytes give 2n
// characters.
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
  // Ports and addresses are held in network byte order, as htons and inet_addr produce them; the
  // decode checks convert back with ntohs.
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

  // A single flipped bit inside the record makes the decoder refuse the whole request.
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

  // Byte 0 carries the record length and bytes 4 to 7 the checksum. The checksum is recomputed
  // after the length changes, so only the length check can refuse this copy.
  std::array<uint8_t, kSessionReplySize> wrong_length = bytes;
  wrong_length[0] = 147;
  uint32_t checksum = RecordChecksum(wrong_length);
  std::memcpy(&wrong_length[4], &checksum, 4);
  EXPECT_FALSE(DecodeSessionReply(wrong_length));
  // Here the checksum is left stale, so one flipped bit is enough for a refusal.
  bytes[90] ^= 1;
  EXPECT_FALSE(DecodeSessionReply(bytes));
}

// Feeds `stream` in pieces of at most `piece` bytes and hands every whole frame on at once.
// Returns the payloads handed on; `broken` tells whether a length ended the stream.
std::string Gather(const std::vector<uint8_t>& stream, size_t piece, bool* broken) {
  FrameGatherer frames;
  std::string payloads;
  *broken = false;
  for (size_t pos = 0; pos < stream.size();) {
    std::span<uint8_t> room = frames.Room();
    // Copies no more than the gatherer offers, one piece, or what is left, so with pieces of 1 and
    // 3 bytes the frames arrive cut at every offset.
    size_t count = std::min({room.size(), piece, stream.size() - pos});
    std::memcpy(room.data(), stream.data() + pos, count);
    pos += count;
    if (!frames.Received(count)) {
      *broken = true;
      break;
    }
    // A whole frame's payload is taken and released before any more bytes are fed.
    if (frames.complete()) {
      std::span<const uint8_t> payload = frames.Payload();
      payloads.append(payload.begin(), payload.end());
      frames.HandedOn(payload.size());
    }
  }
  return payloads;
}

// The first two bytes hold total_length little-endian, and the rest is fill, so the payload is
// total_length - 4 bytes. The buffer never shrinks below 4 bytes, so length 0 still gets a full
// header.
std::vector<uint8_t> Frame(size_t total_length, char fill) {
  std::vector<uint8_t> frame(total_length < 4 ? 4 : total_length, static_cast<uint8_t>(fill));
  frame[0] = static_cast<uint8_t>(total_length);
  frame[1] = static_cast<uint8_t>(total_length >> 8);
  frame[2] = 4;
  frame[3] = 0;
  return frame;
}

TEST(SessionWire, FramesFromTheNodeAreGatheredWholeWithLengthsFrom5To1024) {
  struct Case {
    size_t length;
    bool broken;
  };
  const Case cases[] = {
      {4, true}, {5, false}, {1024, false}, {1025, true}, {0, true}, {65535, true},
  };
  for (size_t piece : {1, 3, 4096}) {
    for (const Case& c : cases) {
      // Every stream opens with a valid 5-byte frame carrying 'a', so even when the second frame's
      // length breaks the stream that 'a' must already have been handed on. Lengths 4, 0, 1025 and
      // 65535 break it; 5 and 1024 pass.
      std::vector<uint8_t> stream = Frame(5, 'a');
      std::vector<uint8_t> next = Frame(c.length, 'b');
      stream.insert(stream.end(), next.begin(), next.end());
      bool broken = false;
      std::string payloads = Gather(stream, piece, &broken);
      EXPECT_EQ(broken, c.broken) << c.length << " in pieces of " << piece;
      EXPECT_EQ(payloads, "a" + (c.broken ? "" : std::string(c.length - 4, 'b')))
          << c.length << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace orvanel::relay
