#pragma once
// The lab's defense nodes. Each listens on its address, port 65522, and speaks first: a greeting
// whose bytes 12..19 carry a fresh traffic key. A connection that then sends the 146-byte session
// request (masked with that key) is answered with the 148-byte session reply and, once accepted,
// relays frames between the client and the source server that the request's virtual address
// and port name. Probe connections, which read the greeting and close, leave no record.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lab/lab_file.h"
#include "lab/record_log.h"
#include "lab/stop_signal.h"
#include "lab/tcp_service.h"
#include "platform/socket.h"

namespace orvanel::lab {

// Where the lab's own server for each virtual endpoint listens.
class SourceTable {
 public:
  explicit SourceTable(const std::vector<SourceSettings>& sources);
  // The listening endpoint for a virtual address (network byte order) and port (host order).
  std::optional<platform::Endpoint> Find(uint32_t virtual_ip_net, uint16_t port) const;

 private:
  std::map<std::pair<uint32_t, uint16_t>, platform::Endpoint> endpoints_;
};

// What every node of a lab shares; it outlives the nodes.
struct NodeContext {
  const SourceTable& sources;
  RecordLog& records;
  bool record_frames = false;
};

// What a node knows of its room: a session request must name the room's first route node
// (0.0.0.0 when it has none).
struct NodeRoom {
  int32_t id = 0;
  uint32_t route_node_net = 0;
};

// Serves one accepted connection as `settings` say.
void ServeNodeConnection(platform::Socket socket, const NodeSettings& settings,
                         const NodeRoom& room, const NodeContext& context, const StopSignal& stop);

// Listens on settings.address, port 65522; nullptr when that cannot be bound.
std::unique_ptr<TcpService> StartNode(const NodeSettings& settings, const NodeRoom& room,
                                      const NodeContext& context);

}  // namespace orvanel::lab
