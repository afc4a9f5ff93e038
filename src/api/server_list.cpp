/*
 * Chooses servers deterministically by seeding ServerPicker from the machine sign and drawing
 * indices into each group. Groups are visited in order and addresses are appended until the 60
 * slots are full.
 */
#include "api/server_list.h"

#include "base/debug_line.h"
#include "config/machine_identity.h"

namespace orvanel::api {

uint32_t ServerSeed(uint64_t machine_sign) {
  // Example: a sign of 2^32 + 5 has low bits 5, and divided by 4294967295 it gives 1, so the seed
  // is 6.
  return static_cast<uint32_t>(machine_sign) + static_cast<uint32_t>(machine_sign / 4294967295u);
}

ServerList BuildServerList(uint64_t machine_sign,
                           const std::vector<std::vector<uint32_t>>& groups) {
  ServerPicker picker(ServerSeed(machine_sign));
  ServerList list{};
  size_t count = 0;
  auto append = [&](uint32_t address) {
    if (count < kServerSlots) list[count++] = address;
  };
  for (size_t g = 0; g < groups.size() && g < kMaxServerGroups && count < kServerSlots; ++g) {
    const std::vector<uint32_t>& group = groups[g];
    // Groups of up to two are taken whole without drawing, so only larger groups advance the
    // generator.
    if (group.size() <= 2) {
      for (uint32_t address : group) append(address);
      continue;
    }
    const uint32_t first = group[picker.Draw() % group.size()];
    append(first);
    // If all 1000 draws repeat the first address, as a group of duplicates can make them, the
    // group adds only one address.
    for (int tries = 0; tries < 1000; ++tries) {
      const uint32_t other = group[picker.Draw() % group.size()];
      if (other != first) {
        append(other);
        break;
      }
    }
  }
  return list;
}

void LogServerList(const ServerList& list) {
  for (uint32_t address : list) {
    // Empty slots, which are 0, are not logged.
    if (address != 0)
      DebugLine("[DEBUG][分配API服务器:%s]\n", config::MachineIpText(address).c_str());
  }
}

}  // namespace orvanel::api
