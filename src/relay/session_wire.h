#pragma once
// The session handshake between a relay session and a defense node: a 146-byte request and a
// 148-byte reply, each with a checksum over its own bytes, both masked with the traffic key of
// the node's greeting. Then relay frames: a 16-bit little-endian total length (header
// included), a 16-bit field, the payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvanel::relay {

inline constexpr size_t kSessionRequestSize = 146;
inline constexpr size_t kSessionReplySize = 148;
inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaxFrameSize = 1024;
inline constexpr size_t kMaxFramePayloadToNode = kMaxFrameSize - kFrameHeaderSize;  // 1020
inline constexpr size_t kMinFrameSizeFromNode = 5;

struct SessionRequest {
  uint32_t route_node = 0;          // network byte order
  uint16_t virtual_port_net = 0;    // network byte order
  uint32_t virtual_address = 0;     // network byte order
  uint64_t app_id = 0;
  int64_t client_id = 0;
  uint64_t machine_sign = 0;
  std::array<uint8_t, 8> mac{};     // 6 bytes and 2 zero bytes
  uint32_t defense_node = 0;        // network byte order
  uint16_t game_port_net = 0;       // network byte order
  std::string client_md5;           // 32 characters
  std::string build_version;        // at most 32 bytes
  uint64_t clock_ms = 0;
};

struct SessionReply {
  int32_t status = 0;
  std::string message;  // at most 72 bytes
};

// h = h * 31 + b over all bytes, the checksum field (offset 4) taken as zero.
uint32_t RecordChecksum(std::span<const uint8_t> record);

// Unmasked records with their checksum in place.
std::array<uint8_t, kSessionRequestSize> EncodeSessionRequest(const SessionRequest& request);
std::array<uint8_t, kSessionReplySize> EncodeSessionReply(const SessionReply& reply);

// nullopt when the length field or the checksum is wrong.
std::optional<SessionRequest> DecodeSessionRequest(std::span<const uint8_t, kSessionRequestSize> bytes);
std::optional<SessionReply> DecodeSessionReply(std::span<const uint8_t, kSessionReplySize> bytes);

// Frames from the node are gathered whole before any of their payload goes on to the game: the
// 4-byte header first, then the rest of the total length it gives, which lies within 5..1024.
class FrameGatherer {
 public:
  // Where the next bytes from the node go: the rest of the header, else the rest of the frame;
  // empty while a whole frame waits to be handed on.
  std::span<uint8_t> Room() {
    const size_t want = have_ < kFrameHeaderSize ? kFrameHeaderSize - have_ : length_ - have_;
    return {frame_ + have_, want};
  }
  // `count` bytes arrived in Room(). False when the header gives a length outside 5..1024: the
  // node has broken the stream.
  bool Received(size_t count);
  // The whole frame is in, and some of its payload is still to be handed on.
  bool complete() const { return length_ != 0 && have_ == length_; }
  // The payload not yet handed on; empty until the frame is complete.
  std::span<const uint8_t> Payload() const {
    if (!complete()) return {};
    return {frame_ + offset_, length_ - offset_};
  }
  // `count` bytes of Payload() went on; once all of them have, the next frame begins.
  void HandedOn(size_t count);

 private:
  uint8_t frame_[kMaxFrameSize] = {};
  size_t have_ = 0;    // bytes of the frame received so far
  size_t length_ = 0;  // its total length, once the header is in
  size_t offset_ = 0;  // the next payload byte to hand on
};

}  // namespace orvanel::relay
