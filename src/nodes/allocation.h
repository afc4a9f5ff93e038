#pragma once
// The node allocation: which rooms of defense and route nodes this client may use.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/control_api.h"
#include "nodes/rooms.h"

namespace orvanel::nodes {

// {"appId","clientId","machineSign","macAddress","machineIp","roomId":0,"clientMD5"} in this
// order; nullopt when the body is not 10..511 bytes long.
std::optional<std::string> AllocationRequestBody(const api::ClientIdentity& identity,
                                                 uint32_t machine_address_net);

// Fills `rooms` from an answer. Every problem goes to `log` (the log writer in production);
// a refusal with a message also shows it in the error box. False when no room could be had.
bool ParseAllocation(std::string_view body, RoomTable& rooms,
                     const std::function<void(const std::string&)>& log);

// Asks until an answer comes (no pause, 30 s at most), then parses it.
bool AllocateNodes(api::ControlApi& api, RoomTable& rooms);

}  // namespace orvanel::nodes
