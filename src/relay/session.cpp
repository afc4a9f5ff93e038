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
  FrameGatherer down;             // one frame from the node
  uint8_t up[kMaxFrameSize];      // one frame for the node
  size_t up_length = 0;           // 0: nothing pending
  size_t up_offset = 0;
  // A side whose last call would have blocked, or whose last read came short of what was asked
  // (the queue is empty then), is not called again until a wait finds it ready: a busy relay
  // spends no calls on the sides that have nothing for it.
  bool node_readable = true, game_readable = true, game_writable = true, node_writable = true;

  for (;;) {
    bool progressed = false;

    // Node to game: gather one whole frame before any of it goes on.
    if (!down.complete() && node_readable) {
      const std::span<uint8_t> room = down.Room();
      IoResult got = node.Receive(room);
      if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return;
      node_readable = got.status == NetStatus::kOk && got.bytes == room.size();
      if (got.status == NetStatus::kOk) {
        progressed = true;
        if (!down.Received(got.bytes)) return;
        if (down.complete()) counters.CountDownstream(down.Payload().size());
      }
    }

    // Game to node: one read becomes one frame.
    if (up_length == 0 && game_readable) {
      IoResult got = game.Receive(std::span<uint8_t>(up + kFrameHeaderSize, kMaxFramePayloadToNode));
      if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return;
      game_readable = got.status == NetStatus::kOk && got.bytes == kMaxFramePayloadToNode;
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

    if (down.complete() && game_writable) {
      IoResult sent = game.Send(down.Payload());
      if (sent.status == NetStatus::kError || sent.status == NetStatus::kClosed) return;
      game_writable = sent.status == NetStatus::kOk;
      if (sent.status == NetStatus::kOk && sent.bytes > 0) {
        progressed = true;
        down.HandedOn(sent.bytes);
      }
    }
    if (up_length != 0 && node_writable) {
      IoResult sent = node.Send(std::span<const uint8_t>(up + up_offset, up_length - up_offset));
      if (sent.status == NetStatus::kError || sent.status == NetStatus::kClosed) return;
      node_writable = sent.status == NetStatus::kOk;
      if (sent.status == NetStatus::kOk && sent.bytes > 0) {
        progressed = true;
        up_offset += sent.bytes;
        if (up_offset == up_length) up_length = up_offset = 0;
      }
    }
    if (progressed) continue;

    // Nothing moved: wait for what would let something move. An idle session waits for ever,
    // 5000 ms at a time.
    const bool down_ready = down.complete();
    auto bit = [](bool on, uint32_t flag) { return on ? flag : 0u; };
    platform::WaitEntry entries[] = {
        {&game, bit(up_length == 0, platform::kReadable) | bit(down_ready, platform::kWritable), 0},
        {&node, bit(!down_ready, platform::kReadable) | bit(up_length != 0, platform::kWritable), 0},
    };
    if (platform::WaitForSockets(entries, kIdleWaitMs) < 0) return;
    // A hang-up or an error counts as ready: the next call reports it.
    constexpr uint32_t kIn = platform::kReadable | platform::kHangupOrError;
    constexpr uint32_t kOut = platform::kWritable | platform::kHangupOrError;
    game_readable = game_readable || (entries[0].got & kIn) != 0;
    game_writable = game_writable || (entries[0].got & kOut) != 0;
    node_readable = node_readable || (entries[1].got & kIn) != 0;
    node_writable = node_writable || (entries[1].got & kOut) != 0;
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
