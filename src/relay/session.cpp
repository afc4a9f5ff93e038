#include "relay/session.h"

#include <cstring>
#include <exception>

#include "api/cipher.h"
#include "base/debug_line.h"
#include "base/ipv4.h"
#include "relay/session_wire.h"

namespace orvanel::relay {
namespace {

using platform::IoResult;
using platform::NetStatus;
using platform::Socket;

constexpr int kReplyWaitMs = 6000;
constexpr int kIdleWaitMs = 5000;

uint16_t Port16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Sends the masked request and reads the node's answer. True when the node accepted (200).
bool Handshake(Socket& game, nodes::NodeLink& link, platform::Endpoint virtual_endpoint,
               platform::Endpoint game_endpoint, const RelayContext& context) {
  const config::Configuration& config = *context.config;
  SessionRequest request;
  request.route_node = link.route_node;
  request.virtual_port_net = static_cast<uint16_t>((virtual_endpoint.port >> 8) | (virtual_endpoint.port << 8));
  request.virtual_address = virtual_endpoint.address_net;
  request.app_id = config.app_id;
  request.client_id = config.embedded.client_id;
  request.machine_sign = config.identity.machine_sign;
  request.mac = config.identity.mac;
  request.defense_node = link.defense_node;
  request.game_port_net = static_cast<uint16_t>((game_endpoint.port >> 8) | (game_endpoint.port << 8));
  request.client_md5 = std::string(config.identity.client_md5.view());
  request.build_version = std::string(config.embedded.build_version.view());
  request.clock_ms = context.clock->NowMs();

  std::array<uint8_t, kSessionRequestSize> bytes = EncodeSessionRequest(request);
  if (!api::Mask(bytes.data(), bytes.size(), link.key)) return false;
  IoResult sent = link.socket.Send(bytes);
  if (sent.status != NetStatus::kOk || sent.bytes != kSessionRequestSize) return false;

  // Wait for the reply, or for the game to go away; a time-out is no failure by itself.
  platform::WaitEntry entries[] = {{&game, platform::kPeerClosed, 0},
                                   {&link.socket, platform::kReadable, 0}};
  if (platform::WaitForSockets(entries, kReplyWaitMs) < 0) return false;

  std::array<uint8_t, kSessionReplySize> reply_bytes{};
  IoResult got = link.socket.Receive(reply_bytes);
  if (got.status != NetStatus::kOk || got.bytes != kSessionReplySize) return false;
  if (!api::Unmask(reply_bytes.data(), reply_bytes.size(), link.key)) return false;
  std::optional<SessionReply> reply = DecodeSessionReply(reply_bytes);
  if (!reply) return false;

  uint32_t v = virtual_endpoint.address_net;
  DebugLine(reply->status == 200 ? "[DEBUG][连接成功:%d.%d.%d.%d:%d]%s\r\n" : "[DEBUG][连接失败:%d.%d.%d.%d:%d]%s\r\n",
            Octet(v, 0), Octet(v, 1), Octet(v, 2), Octet(v, 3), virtual_endpoint.port, reply->message.c_str());
  return reply->status == 200;
}

// Copies bytes both ways with one frame in flight per direction, until either side closes,
// fails, or the node sends a frame length outside 5..1024. Waits for readiness, never spins.
void RelayLoop(Socket& game, Socket& node, RelayCounters& counters) {
  uint8_t down[kMaxFrameSize];    // one frame from the node
  size_t down_have = 0;           // bytes of it received so far
  size_t down_length = 0;         // its total length, once the header is in
  size_t down_offset = 0;         // next payload byte to send to the game
  uint8_t up[kMaxFrameSize];      // one frame for the node
  size_t up_length = 0;           // 0: nothing pending
  size_t up_offset = 0;

  for (;;) {
    bool progressed = false;
    const bool down_pending = down_length != 0 && down_have == down_length;

    // Node to game: gather one whole frame before any of it goes on.
    if (!down_pending) {
      size_t want = down_have < kFrameHeaderSize ? kFrameHeaderSize - down_have : down_length - down_have;
      IoResult got = node.Receive(std::span<uint8_t>(down + down_have, want));
      if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return;
      if (got.status == NetStatus::kOk) {
        progressed = true;
        down_have += got.bytes;
        if (down_have == kFrameHeaderSize && down_length == 0) {
          down_length = Port16(down);
          if (down_length < kMinFrameSizeFromNode || down_length > kMaxFrameSize) return;
        }
        if (down_length != 0 && down_have == down_length) {
          down_offset = kFrameHeaderSize;
          counters.CountDownstream(down_length - kFrameHeaderSize);
        }
      }
    }

    // Game to node: one read becomes one frame.
    if (up_length == 0) {
      IoResult got = game.Receive(std::span<uint8_t>(up + kFrameHeaderSize, kMaxFramePayloadToNode));
      if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return;
      if (got.status == NetStatus::kOk) {
        progressed = true;
        up_length = got.bytes + kFrameHeaderSize;
        up_offset = 0;
        up[0] = static_cast<uint8_t>(up_length);
        up[1] = static_cast<uint8_t>(up_length >> 8);
        up[2] = 4;
        up[3] = 0;
        counters.CountUpstream(got.bytes);
      }
    }

    if (down_length != 0 && down_have == down_length) {
      IoResult sent = game.Send(std::span<const uint8_t>(down + down_offset, down_length - down_offset));
      if (sent.status == NetStatus::kError || sent.status == NetStatus::kClosed) return;
      if (sent.status == NetStatus::kOk && sent.bytes > 0) {
        progressed = true;
        down_offset += sent.bytes;
        if (down_offset == down_length) down_have = down_length = down_offset = 0;
      }
    }
    if (up_length != 0) {
      IoResult sent = node.Send(std::span<const uint8_t>(up + up_offset, up_length - up_offset));
      if (sent.status == NetStatus::kError || sent.status == NetStatus::kClosed) return;
      if (sent.status == NetStatus::kOk && sent.bytes > 0) {
        progressed = true;
        up_offset += sent.bytes;
        if (up_offset == up_length) up_length = up_offset = 0;
      }
    }
    if (progressed) continue;

    // Nothing moved: wait for what would let something move. An idle session waits for ever,
    // 5000 ms at a time.
    const bool down_ready = down_length != 0 && down_have == down_length;
    auto bit = [](bool on, uint32_t flag) { return on ? flag : 0u; };
    platform::WaitEntry entries[] = {
        {&game, bit(up_length == 0, platform::kReadable) | bit(down_ready, platform::kWritable), 0},
        {&node, bit(!down_ready, platform::kReadable) | bit(up_length != 0, platform::kWritable), 0},
    };
    if (platform::WaitForSockets(entries, kIdleWaitMs) < 0) return;
  }
}

void RunSessionBody(Socket& game, const RelayContext& context) {
  std::optional<platform::Endpoint> local = game.LocalEndpoint();
  std::optional<platform::Endpoint> peer = game.PeerEndpoint();
  if (!local || !peer) return;
  nodes::NodeLink link;
  if (!context.selector->NodeConnect(link)) return;
  if (Handshake(game, link, *local, *peer, context)) {
    try {
      RelayLoop(game, link.socket, *context.counters);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

int32_t ConnectionLimit(int32_t configured) {
  return configured <= 0 || configured > kDefaultConnectionLimit ? kDefaultConnectionLimit : configured;
}

void RunSession(Socket& game, const RelayContext& context) {
  std::optional<platform::Endpoint> local = game.LocalEndpoint();
  std::optional<platform::Endpoint> peer = game.PeerEndpoint();
  if (!local || !peer) return;
  uint32_t v = local->address_net;
  DebugLine("[DEBUG][开始连接:%d.%d.%d.%d:%d][%lld]\r\n", Octet(v, 0), Octet(v, 1), Octet(v, 2),
            Octet(v, 3), local->port, game.handle());

  int32_t limit = ConnectionLimit(context.max_connections);
  if (context.counters->connections.fetch_add(1) + 1 <= limit) {
    try {
      RunSessionBody(game, context);
    } catch (const std::exception&) {
    }
  }
  context.counters->connections.fetch_sub(1);

  DebugLine("[DEBUG][关闭连接:%d.%d.%d.%d:%d][%lld]\r\n", Octet(v, 0), Octet(v, 1), Octet(v, 2),
            Octet(v, 3), local->port, game.handle());
}

}  // namespace orvanel::relay
