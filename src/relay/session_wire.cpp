/*
 * Lays out the handshake records and reassembles the frames that come from the node. Integers are
 * little-endian, while addresses and ports already in network order are copied as held. Encoders
 * write the checksum at offset 4 last, since it covers the whole record, and decoders recompute
 * it. FrameGatherer tracks one frame across partial reads and writes.
 */
#include "relay/session_wire.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace orvanel::relay {
namespace {

void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Addresses and ports travel in network byte order: their bytes are copied as held.
void StoreRaw32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void StoreRaw16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint32_t LoadRaw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t LoadRaw16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

uint32_t RecordChecksum(std::span<const uint8_t> record) {
  uint32_t h = 0;
  // Unsigned arithmetic wraps modulo 2^32, and bytes 4..7 count as zero so that the stored
  // checksum does not feed into itself. Example: {1,2,3,4,7} gives 1, 33, 1026, 31810, then
  // 31810*31 = 986110.
  for (size_t i = 0; i < record.size(); ++i) h = h * 31 + ((i >= 4 && i < 8) ? 0 : record[i]);
  return h;
}

std::array<uint8_t, kSessionRequestSize> EncodeSessionRequest(const SessionRequest& request) {
  std::array<uint8_t, kSessionRequestSize> b{};
  StoreLe16(&b[0], kSessionRequestSize);
  StoreLe16(&b[2], 1);
  StoreRaw32(&b[10], request.route_node);
  StoreRaw16(&b[14], request.virtual_port_net);
  StoreRaw32(&b[16], request.virtual_address);
  StoreLe64(&b[20], request.app_id);
  StoreLe64(&b[28], static_cast<uint64_t>(request.client_id));
  StoreLe32(&b[36], 1);
  StoreLe64(&b[40], request.machine_sign);
  std::memcpy(&b[48], request.mac.data(), 8);
  // The route node, address and port appear twice; decoding reads only the copies at offsets 10,
  // 14 and 16.
  StoreRaw32(&b[56], request.route_node);
  StoreRaw32(&b[60], request.defense_node);
  StoreRaw16(&b[66], request.game_port_net);
  StoreRaw32(&b[68], request.virtual_address);
  StoreRaw16(&b[72], request.virtual_port_net);
  std::memcpy(&b[74], request.client_md5.data(), std::min<size_t>(request.client_md5.size(), 32));
  std::memcpy(&b[106], request.build_version.data(), std::min<size_t>(request.build_version.size(), 32));
  StoreLe64(&b[138], request.clock_ms);
  StoreLe32(&b[4], RecordChecksum(b));
  return b;
}

std::optional<SessionRequest> DecodeSessionRequest(std::span<const uint8_t, kSessionRequestSize> b) {
  if (LoadLe16(&b[0]) != kSessionRequestSize || LoadLe32(&b[4]) != RecordChecksum(b)) return std::nullopt;
  SessionRequest request;
  request.route_node = LoadRaw32(&b[10]);
  request.virtual_port_net = LoadRaw16(&b[14]);
  request.virtual_address = LoadRaw32(&b[16]);
  request.app_id = LoadLe64(&b[20]);
  request.client_id = static_cast<int64_t>(LoadLe64(&b[28]));
  request.machine_sign = LoadLe64(&b[40]);
  std::memcpy(request.mac.data(), &b[48], 8);
  request.defense_node = LoadRaw32(&b[60]);
  request.game_port_net = LoadRaw16(&b[66]);
  // The digest keeps all 32 bytes, zeros included, while the version stops at its first zero byte.
  request.client_md5.assign(reinterpret_cast<const char*>(&b[74]), 32);
  const char* version = reinterpret_cast<const char*>(&b[106]);
  request.build_version.assign(version, strnlen(version, 32));
  request.clock_ms = LoadLe64(&b[138]);
  return request;
}

std::array<uint8_t, kSessionReplySize> EncodeSessionReply(const SessionReply& reply) {
  std::array<uint8_t, kSessionReplySize> b{};
  StoreLe16(&b[0], kSessionReplySize);
  StoreLe32(&b[8], static_cast<uint32_t>(reply.status));
  // The message runs to the end of the record (76 + 72 = 148) and has no ending zero when it is 72
  // bytes long.
  std::memcpy(&b[76], reply.message.data(), std::min<size_t>(reply.message.size(), 72));
  StoreLe32(&b[4], RecordChecksum(b));
  return b;
}

std::optional<SessionReply> DecodeSessionReply(std::span<const uint8_t, kSessionReplySize> b) {
  if (LoadLe16(&b[0]) != kSessionReplySize || LoadLe32(&b[4]) != RecordChecksum(b)) return std::nullopt;
  SessionReply reply;
  reply.status = static_cast<int32_t>(LoadLe32(&b[8]));
  const char* message = reinterpret_cast<const char*>(&b[76]);
  reply.message.assign(message, strnlen(message, 72));
  return reply;
}

bool FrameGatherer::Received(size_t count) {
  have_ += count;
  // Room() asks for no more than the rest of the header, so have_ lands exactly on 4 and the
  // length is read once per frame.
  if (have_ == kFrameHeaderSize && length_ == 0) {
    length_ = LoadLe16(frame_);
    if (length_ < kMinFrameSizeFromNode || length_ > kMaxFrameSize) return false;
  }
  if (complete()) offset_ = kFrameHeaderSize;
  return true;
}

void FrameGatherer::HandedOn(size_t count) {
  offset_ += count;
  // Handing on 6 payload bytes as 4 and then 2 takes offset_ from 4 to 8, then to 10; the reset
  // then lets Room() ask for a new header.
  if (offset_ == length_) have_ = length_ = offset_ = 0;
}

}  // namespace orvanel::relay
