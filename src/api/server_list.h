#pragma once
// The API server list: 60 slots of control-API addresses (network byte order, 0 = empty),
// chosen once at start from the key record's address groups. The generator is seeded from the
// machine sign, so a machine picks the same servers on every start while different machines
// spread over the servers of a group.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel::api {

inline constexpr size_t kServerSlots = 60;
inline constexpr size_t kMaxServerGroups = 30;

using ServerList = std::array<uint32_t, kServerSlots>;

// The linear congruential generator the choice draws from.
class ServerPicker {
 public:
  explicit ServerPicker(uint32_t seed) : state_(seed) {}
  // state = state * 214013 + 2531011; yields bits 16..30 of the state.
  uint32_t Draw() {
    state_ = state_ * 214013u + 2531011u;
    return (state_ >> 16) & 32767u;
  }

 private:
  uint32_t state_;
};

// (low 32 bits of the sign + low 32 bits of sign / 4294967295) mod 2^32.
uint32_t ServerSeed(uint64_t machine_sign);

// From at most 30 groups in order: one address of a group of 1, both of a group of 2, and of a
// larger group a drawn address plus the first later draw that differs from it (at most 1000
// more draws). Stops at 60 addresses.
ServerList BuildServerList(uint64_t machine_sign, const std::vector<std::vector<uint32_t>>& groups);

// One debug line per chosen server.
void LogServerList(const ServerList& list);

}  // namespace orvanel::api
