#include "lab/node_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "api/cipher.h"
#include "base/bytes.h"
#include "config/machine_identity.h"
#include "lab/api_server.h"
#include "nodes/rooms.h"
#include "relay/session_wire.h"

namespace orvanel::lab {
namespace {

using nlohmann::ordered_json;
using platform::IoResult;
using platform::NetStatus;
using platform::Socket;
using platform::WaitEntry;

// A frame sent in two pieces: the first 3 bytes, a pause long enough that the client surely
// sees them alone, then the rest.
constexpr size_t kSplitFrameAt = 3;
constexpr uint32_t kSplitPauseMs = 150;
// The source servers are on loopback: a connect that takes longer than this has failed.
constexpr uint32_t kSourceConnectLimitMs = 3000;
// Sessions a node serves at once: 500 concurrent sessions and the probes of their rivals.
constexpr size_t kMaxNodeConnections = 2048;
// The second field of every frame the node sends; the client does not look at it.
constexpr uint16_t kFrameFieldToClient = 0;
// The second field that every frame from a client carries.
constexpr uint16_t kFrameFieldFromClient = 4;
// How much the node reads from a client at once: several whole frames.
constexpr size_t kClientReadSize = 16 * 1024;

std::string Dotted(uint32_t address_net) { return config::MachineIpText(address_net); }

// Ports travel in network byte order: the first byte is the high one.
uint16_t HostPort(uint16_t port_net) {
  uint8_t bytes[2];
  std::memcpy(bytes, &port_net, 2);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", text.empty() ? "" : "-", byte);
    text += pair;
  }
  return text;
}

// One connection to a node, from the greeting to the end of its relay.
class NodeSession {
 public:
  NodeSession(Socket client, const NodeSettings& settings, const NodeRoom& room,
              const NodeContext& context, const StopSignal& stop)
      : client_(std::move(client)),
        settings_(settings),
        room_(room),
        context_(context),
        stop_(stop) {}

  void Run() {
    client_.SetNonBlocking(true);
    client_.SetNoDelay(true);
    if (settings_.silent) {
      DrainUntilClosed();
      return;
    }
    if (settings_.greeting_delay_ms > 0 && !stop_.Sleep(settings_.greeting_delay_ms)) return;
    const uint64_t key = RandomTrafficKey();
    if (!Greet(key)) return;
    std::optional<relay::SessionRequest> request = ReadRequest(key);
    if (!request) return;
    Serve(*request, key);
  }

 private:
  // The node speaks first: `greeting_size` bytes, the key in bytes 12..19 as far as they reach.
  bool Greet(uint64_t key) {
    std::vector<uint8_t> greeting(settings_.greeting_size, 0);
    uint8_t key_bytes[8];
    StoreLe64(key_bytes, key);
    for (size_t i = 0; i < 8 && 12 + i < greeting.size(); ++i) greeting[12 + i] = key_bytes[i];
    return SendAll(client_, greeting, stop_);
  }

  // The 146-byte request, unmasked and decoded. A connection that closes (or stays quiet)
  // before sending anything is a probe and leaves no record; any other failure is recorded.
  std::optional<relay::SessionRequest> ReadRequest(uint64_t key) {
    std::array<uint8_t, relay::kSessionRequestSize> bytes{};
    size_t have = 0;
    while (have < bytes.size()) {
      if (!WaitReadable(client_, stop_, kIdleLimitMs)) break;
      IoResult got = client_.Receive(std::span<uint8_t>(bytes).subspan(have));
      if (got.status == NetStatus::kWouldBlock) continue;
      if (got.status != NetStatus::kOk) break;
      have += got.bytes;
    }
    if (have == 0) return std::nullopt;
    if (have < bytes.size()) {
      RecordRequestError("incomplete request: " + std::to_string(have) + " of " +
                         std::to_string(bytes.size()) + " bytes");
      return std::nullopt;
    }
    api::Unmask(bytes.data(), bytes.size(),
                {static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)});
    if (LoadLe16(bytes.data()) != relay::kSessionRequestSize) {
      RecordRequestError("wrong length field: " + std::to_string(LoadLe16(bytes.data())));
      return std::nullopt;
    }
    std::optional<relay::SessionRequest> request = relay::DecodeSessionRequest(bytes);
    if (!request) RecordRequestError("wrong checksum");
    return request;
  }

  // Checks the request, finds its source, answers, and relays when the answer is 200.
  void Serve(const relay::SessionRequest& request, uint64_t key) {
    const uint16_t virtual_port = HostPort(request.virtual_port_net);
    std::optional<platform::Endpoint> source_endpoint =
        context_.sources.Find(request.virtual_address, virtual_port);
    Socket source;
    relay::SessionReply reply{settings_.reply_status, settings_.reply_message};
    if (request.defense_node != settings_.address_net) {
      reply = {400, "wrong defense node " + Dotted(request.defense_node)};
    } else if (request.route_node != room_.route_node_net) {
      reply = {400, "wrong route node " + Dotted(request.route_node)};
    } else if (!source_endpoint) {
      reply = {404, "no such source"};
    } else if (reply.status == 200 && !ConnectSource(*source_endpoint, &source)) {
      reply = {502, "source unreachable"};
    }

    ordered_json fields;
    fields["room"] = room_.id;
    fields["virtualIp"] = Dotted(request.virtual_address);
    fields["virtualPort"] = virtual_port;
    fields["routeNode"] = Dotted(request.route_node);
    fields["defenseNode"] = Dotted(request.defense_node);
    fields["appId"] = request.app_id;
    fields["clientId"] = request.client_id;
    fields["machineSign"] = config::MachineSignText(request.machine_sign);
    fields["mac"] = HexBytes(request.mac);
    fields["clientMD5"] = request.client_md5;
    fields["buildVersion"] = request.build_version;
    fields["gamePort"] = HostPort(request.game_port_net);
    fields["clockMs"] = request.clock_ms;
    fields["source"] = source_endpoint ? ordered_json(Dotted(source_endpoint->address_net) + ":" +
                                                      std::to_string(source_endpoint->port))
                                       : ordered_json(nullptr);
    fields["replyStatus"] = settings_.no_reply ? ordered_json(nullptr) : ordered_json(reply.status);
    fields["replyMessage"] =
        settings_.no_reply ? ordered_json(nullptr) : ordered_json(reply.message);
    Add("session", std::move(fields));

    if (settings_.no_reply) {
      End(DrainUntilClosed() ? "client closed" : "stopped");
      return;
    }
    if (settings_.reply_delay_ms > 0 && !stop_.Sleep(settings_.reply_delay_ms)) {
      End("stopped");
      return;
    }
    std::array<uint8_t, relay::kSessionReplySize> reply_bytes = relay::EncodeSessionReply(reply);
    if (settings_.bad_reply) StoreLe32(&reply_bytes[4], LoadLe32(&reply_bytes[4]) + 1);
    api::Mask(reply_bytes.data(), reply_bytes.size(),
              {static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)});
    if (!SendAll(client_, reply_bytes, stop_)) {
      End(stop_.stopped() ? "stopped" : "client closed");
      return;
    }
    if (reply.status != 200) {
      End("refused");
      return;
    }
    if (settings_.frame_length != 0 && settings_.frame_length_on.empty() &&
        !SendConfiguredFrame()) {
      End(stop_.stopped() ? "stopped" : "client closed");
      return;
    }
    Relay(source);
  }

  bool ConnectSource(platform::Endpoint endpoint, Socket* source) {
    Socket socket = Socket::Tcp();
    if (!socket.valid() || !socket.SetNonBlocking(true)) return false;
    NetStatus status = socket.Connect(endpoint);
    if (status == NetStatus::kWouldBlock) {
      if (!WaitWritable(socket, stop_, kSourceConnectLimitMs)) return false;
      status = socket.ConnectResult();
    }
    if (status != NetStatus::kOk) return false;
    socket.SetNoDelay(true);
    *source = std::move(socket);
    return true;
  }

  // The frame that the lab file asks for right after the reply: its header says
  // `frame_length`, and as many payload bytes follow as that length leaves after the header.
  bool SendConfiguredFrame() {
    const size_t length = settings_.frame_length;
    std::vector<uint8_t> frame(std::max(length, relay::kFrameHeaderSize), 'x');
    StoreLe16(frame.data(), static_cast<uint16_t>(length));
    StoreLe16(frame.data() + 2, kFrameFieldToClient);
    if (!SendFrame(frame)) return false;
    ++frames_out_;
    bytes_out_ += frame.size() - relay::kFrameHeaderSize;
    return true;
  }

  // A client frame whose payload is the lab file's trigger text.
  bool IsFrameTrigger(std::span<const uint8_t> payload) const {
    const std::string& trigger = settings_.frame_length_on;
    return settings_.frame_length != 0 && !trigger.empty() && payload.size() == trigger.size() &&
           std::equal(payload.begin(), payload.end(), trigger.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  }

  // A whole frame to the client, in two pieces when the lab file says so.
  bool SendFrame(std::span<const uint8_t> frame) {
    if (!settings_.split_frames) return SendAll(client_, frame, stop_);
    return SendAll(client_, frame.first(kSplitFrameAt), stop_) && stop_.Sleep(kSplitPauseMs) &&
           SendAll(client_, frame.subspan(kSplitFrameAt), stop_);
  }

  // Frames from the client become bytes to the source; bytes from the source become frames of
  // at most 1020 payload bytes to the client. Either side closing ends both.
  //
  // From the client the node reads as much as `in` holds (several frames, headers and payloads
  // together) and takes whole frames out of it one at a time; it reads again only once every
  // whole frame in `in` has gone on to the source, so that a slow source holds the client back
  // through TCP and no more than `in` waits here. To the client, one frame is in flight.
  //
  // A side whose last call would have blocked, or came short of what was asked (the queue is
  // empty, or full, then), is not called again until a wait finds it ready.
  void Relay(Socket& source) {
    // Client to source: the bytes read and not yet handed on, from `in_start` to `in_end`. The
    // frame taken out of them (`up_whole`) starts at `in_start`.
    std::array<uint8_t, kClientReadSize> in{};
    size_t in_start = 0;
    size_t in_end = 0;
    size_t up_length = 0;  // payload bytes of the frame taken out
    size_t up_sent = 0;
    bool up_whole = false;
    // Source to client: one frame, header included.
    std::array<uint8_t, relay::kMaxFrameSize> down{};
    size_t down_length = 0;
    size_t down_sent = 0;
    bool client_readable = true, client_writable = true;
    bool source_readable = true, source_writable = true;

    // Takes the next frame out of `in` once its header and payload are all there; false when
    // its header is bad (the session has ended then).
    auto take_frame = [&]() -> bool {
      if (in_end - in_start < relay::kFrameHeaderSize) return true;
      const uint16_t length = LoadLe16(in.data() + in_start);
      const uint16_t field = LoadLe16(in.data() + in_start + 2);
      if (length < relay::kMinFrameSizeFromNode || length > relay::kMaxFrameSize ||
          field != kFrameFieldFromClient) {
        End("bad frame", {{"length", length}, {"field", field}});
        return false;
      }
      if (in_end - in_start < length) return true;
      up_whole = true;
      up_length = length - relay::kFrameHeaderSize;
      up_sent = 0;
      ++frames_in_;
      bytes_in_ += up_length;
      if (context_.record_frames) {
        Add("frame", {{"length", up_length + relay::kFrameHeaderSize}, {"payload", up_length}});
      }
      return true;
    };
    // The frame taken out has gone on (or was answered in its place).
    auto drop_frame = [&]() {
      in_start += relay::kFrameHeaderSize + up_length;
      up_whole = false;
      up_length = up_sent = 0;
    };

    for (;;) {
      if (stop_.stopped()) return End("stopped");
      bool moved = false;

      if (!up_whole && !take_frame()) return;
      if (!up_whole && client_readable) {
        // No whole frame is left in `in`: what remains of a frame moves to the front.
        if (in_start != 0) {
          std::memmove(in.data(), in.data() + in_start, in_end - in_start);
          in_end -= in_start;
          in_start = 0;
        }
        const std::span<uint8_t> room = std::span<uint8_t>(in).subspan(in_end);
        IoResult got = client_.Receive(room);
        if (got.status == NetStatus::kClosed) return End("client closed");
        if (got.status == NetStatus::kError) return End("client failed");
        client_readable = got.status == NetStatus::kOk && got.bytes == room.size();
        if (got.status == NetStatus::kOk) {
          moved = true;
          in_end += got.bytes;
          if (!take_frame()) return;
        }
      }
      std::span<const uint8_t> up;
      if (up_whole) {
        up = std::span<const uint8_t>(in).subspan(in_start + relay::kFrameHeaderSize, up_length);
      }

      if (up_whole && IsFrameTrigger(up)) {
        // The frame the lab file asks for, in place of this one; a frame to the client that is
        // under way goes out whole first.
        if (down_length != 0 &&
            !SendAll(client_, std::span<const uint8_t>(down.data() + down_sent, down_length - down_sent),
                     stop_)) {
          return End(stop_.stopped() ? "stopped" : "client failed");
        }
        down_length = 0;
        if (!SendConfiguredFrame()) return End(stop_.stopped() ? "stopped" : "client failed");
        drop_frame();
        moved = true;
      } else if (up_whole && source_writable) {
        const std::span<const uint8_t> rest = up.subspan(up_sent);
        IoResult sent = source.Send(rest);
        if (sent.status == NetStatus::kError) return End("source failed");
        source_writable = sent.status == NetStatus::kOk && sent.bytes == rest.size();
        if (sent.status == NetStatus::kOk) {
          moved = true;
          up_sent += sent.bytes;
          if (up_sent == up_length) drop_frame();
        }
      }

      if (down_length == 0 && source_readable) {
        const std::span<uint8_t> room = std::span<uint8_t>(down).subspan(relay::kFrameHeaderSize);
        IoResult got = source.Receive(room);
        if (got.status == NetStatus::kClosed) return End("source closed");
        if (got.status == NetStatus::kError) return End("source failed");
        source_readable = got.status == NetStatus::kOk && got.bytes == room.size();
        if (got.status == NetStatus::kOk) {
          moved = true;
          down_length = got.bytes + relay::kFrameHeaderSize;
          down_sent = 0;
          StoreLe16(down.data(), static_cast<uint16_t>(down_length));
          StoreLe16(down.data() + 2, kFrameFieldToClient);
          ++frames_out_;
          bytes_out_ += got.bytes;
        }
      }

      if (down_length != 0 && settings_.split_frames) {
        // Sent whole, with its pause, before anything else moves: a test mode, not a fast one.
        if (!SendFrame(std::span<const uint8_t>(down.data(), down_length)))
          return End(stop_.stopped() ? "stopped" : "client failed");
        down_length = 0;
        moved = true;
      } else if (down_length != 0 && client_writable) {
        const std::span<const uint8_t> rest(down.data() + down_sent, down_length - down_sent);
        IoResult sent = client_.Send(rest);
        if (sent.status == NetStatus::kError) return End("client failed");
        client_writable = sent.status == NetStatus::kOk && sent.bytes == rest.size();
        if (sent.status == NetStatus::kOk) {
          moved = true;
          down_sent += sent.bytes;
          if (down_sent == down_length) down_length = 0;
        }
      }

      if (moved) continue;
      WaitEntry entries[2] = {
          {&client_,
           (up_whole ? 0u : platform::kReadable) | (down_length != 0 ? platform::kWritable : 0u),
           0},
          {&source,
           (up_whole ? platform::kWritable : 0u) | (down_length == 0 ? platform::kReadable : 0u),
           0},
      };
      if (stop_.WaitForSockets(entries, kNoLimit) <= 0) continue;
      if (entries[0].got & platform::kHangupOrError) {
        // Reported even for a socket that is not being read: without this the loop would spin.
        return End("client closed");
      } else if (entries[1].got & platform::kHangupOrError) {
        return End("source closed");
      }
      client_readable = client_readable || (entries[0].got & platform::kReadable) != 0;
      client_writable = client_writable || (entries[0].got & platform::kWritable) != 0;
      source_readable = source_readable || (entries[1].got & platform::kReadable) != 0;
      source_writable = source_writable || (entries[1].got & platform::kWritable) != 0;
    }
  }

  // Reads and drops whatever comes; true when the client closed, false on stop.
  bool DrainUntilClosed() {
    uint8_t buffer[512];
    while (WaitReadable(client_, stop_, kNoLimit)) {
      IoResult got = client_.Receive(buffer);
      if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return true;
    }
    return false;
  }

  void RecordRequestError(const std::string& error) { Add("session", {{"error", error}}); }

  void End(const std::string& reason, ordered_json extra = ordered_json::object()) {
    ordered_json fields;
    fields["reason"] = reason;
    for (auto& [name, value] : extra.items()) fields[name] = value;
    fields["framesIn"] = frames_in_;
    fields["bytesIn"] = bytes_in_;
    fields["framesOut"] = frames_out_;
    fields["bytesOut"] = bytes_out_;
    Add("close", std::move(fields));
  }

  void Add(const std::string& kind, ordered_json fields) {
    Record record;
    record.server = settings_.address;
    record.kind = kind;
    record.fields = std::move(fields);
    context_.records.Add(std::move(record));
  }

  Socket client_;
  const NodeSettings& settings_;
  const NodeRoom& room_;
  const NodeContext& context_;
  const StopSignal& stop_;
  uint64_t frames_in_ = 0;  // frames from the client, and their payload bytes
  uint64_t bytes_in_ = 0;
  uint64_t frames_out_ = 0;  // frames to the client, and their payload bytes
  uint64_t bytes_out_ = 0;
};

}  // namespace

SourceTable::SourceTable(const std::vector<SourceSettings>& sources) {
  for (const SourceSettings& source : sources) {
    for (uint16_t port : source.ports) {
      endpoints_[{source.virtual_ip_net, port}] = {source.listen_net, port};
    }
  }
}

std::optional<platform::Endpoint> SourceTable::Find(uint32_t virtual_ip_net, uint16_t port) const {
  auto found = endpoints_.find({virtual_ip_net, port});
  if (found == endpoints_.end()) return std::nullopt;
  return found->second;
}

void ServeNodeConnection(Socket socket, const NodeSettings& settings, const NodeRoom& room,
                         const NodeContext& context, const StopSignal& stop) {
  NodeSession(std::move(socket), settings, room, context, stop).Run();
}

std::unique_ptr<TcpService> StartNode(const NodeSettings& settings, const NodeRoom& room,
                                      const NodeContext& context) {
  return TcpService::Start(
      {{settings.address_net, nodes::kNodePort}},
      [settings, room, &context](Socket socket, platform::Endpoint, const StopSignal& stop) {
        ServeNodeConnection(std::move(socket), settings, room, context, stop);
      },
      kMaxNodeConnections);
}

}  // namespace orvanel::lab
