#pragma once
// Rooms of defense and route nodes, as the node allocation hands them out.

#include <array>
#include <cstdint>

namespace orvanel::nodes {

inline constexpr uint16_t kNodePort = 65522;
inline constexpr size_t kMaxRooms = 30;
inline constexpr size_t kNodesPerRoom = 10;
inline constexpr size_t kNodeGreetingSize = 20;

struct RoomRecord {
  int64_t room_id = 0;  // 0: empty slot
  int32_t level = 0;    // higher is preferred
  std::array<uint32_t, kNodesPerRoom> route_nodes{};    // network byte order, 0 = none
  std::array<uint32_t, kNodesPerRoom> defense_nodes{};  // network byte order, 0 = none
};

using RoomTable = std::array<RoomRecord, kMaxRooms>;

}  // namespace orvanel::nodes
