// The node allocation answer, read into the room table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "nodes/allocation.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  nodes::RoomTable rooms{};
  size_t logged = 0;
  const bool any = nodes::ParseAllocation(body, rooms, [&logged](const std::string& text) {
    FUZZ_CHECK(!text.empty());
    ++logged;
  });
  // Every refusal says why; the table is filled only from an accepted answer.
  if (!any) {
    FUZZ_CHECK(logged >= 1);
    for (const nodes::RoomRecord& room : rooms) {
      FUZZ_CHECK(room.room_id == 0 && room.level == 0);
    }
  }
  return 0;
}
