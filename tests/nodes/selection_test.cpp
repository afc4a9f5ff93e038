/*
 * Tests room selection in NodeSelector. ChooseProbe is checked against a table of probe results. A
 * probe of a room whose only defense node refuses the connection must end without any sleep on the
 * fake clock and without choosing a room.
 */
#include "nodes/selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/machine_identity.h"
#include "support/fake_clock.h"

namespace orvanel::nodes {
namespace {

// Each result reads as room id, level, whether it answered, and time in ms. The expected value is
// the chosen index. In the last case the fastest time is 30, all three rooms are within 20 ms of
// it, level 2 is the highest, and of its two rooms the 35 ms one at index 1 wins.
TEST(RoomChoice, FollowsLevelWithinTwentyMillisecondsOfTheFastest) {
  struct Case {
    const char* label;
    std::vector<ProbeResult> results;
    std::optional<size_t> chosen;
  } cases[] = {
      {"higher level 15 ms slower wins", {{1, 1, true, 30}, {2, 2, true, 45}}, 1},
      {"higher level 30 ms slower loses", {{1, 1, true, 30}, {2, 2, true, 60}}, 0},
      {"exactly 20 ms is still a candidate", {{1, 1, true, 30}, {2, 2, true, 50}}, 1},
      {"only negative levels: no room", {{1, -1, true, 30}, {2, -2, true, 35}}, std::nullopt},
      {"a negative level never beats level 0", {{1, -1, true, 10}, {2, 0, true, 25}}, 1},
      {"equal times: the earlier position", {{1, 1, true, 30}, {2, 1, true, 30}}, 0},
      {"unanswered rooms do not count", {{1, 5, false, 0}, {2, 0, true, 40}}, 1},
      {"nobody answered", {{1, 1, false, 0}}, std::nullopt},
      {"the fastest of the top level", {{1, 2, true, 40}, {2, 2, true, 35}, {3, 1, true, 30}}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseProbe(c.results), c.chosen) << c.label;
  }
}

// A room whose node refuses the connection (it is down) leaves the probe at once: no wait for
// the 3000 ms limit when no probe is left to hear from.
TEST(RoomProbe, RefusedNodeEndsTheProbeAtOnce) {
  // An address in the loopback range, so the connection is refused locally instead of timing out.
  const uint32_t nobody = config::ParseDottedQuad("127.149.1.1").value();  // nothing listens
  RoomTable rooms{};
  rooms[0].room_id = 1;
  rooms[0].level = 1;
  rooms[0].route_nodes[0] = config::ParseDottedQuad("10.9.0.1").value();
  rooms[0].defense_nodes[0] = nobody;
  testing::FakeClock clock;
  NodeSelector selector(clock);
  selector.SetRooms(rooms);
  ::testing::internal::CaptureStdout();
  selector.SelectRoom();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(selector.ChosenRoom());
  // No recorded sleep shows that the probe did not wait out its time limit.
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace orvanel::nodes
