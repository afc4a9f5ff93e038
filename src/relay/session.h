#pragma once
// A relay session: one game connection carried to a defense node of the chosen room.

#include <cstdint>

#include "config/configuration.h"
#include "nodes/selection.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "relay/counters.h"

namespace orvanel::relay {

inline constexpr int32_t kDefaultConnectionLimit = 500;

// What every session needs; all of it outlives the sessions.
struct RelayContext {
  const config::Configuration* config = nullptr;
  int32_t max_connections = 0;  // as configured; 0, negative or above 500 means 500
  nodes::NodeSelector* selector = nullptr;
  RelayCounters* counters = nullptr;
  platform::Clock* clock = nullptr;
};

// The limit that applies for a configured value.
int32_t ConnectionLimit(int32_t configured);

// The session thread's body: counts the connection against the limit, reaches a node, shakes
// hands and relays until either side closes. The caller closes the game socket afterwards.
void RunSession(platform::Socket& game, const RelayContext& context);

}  // namespace orvanel::relay
