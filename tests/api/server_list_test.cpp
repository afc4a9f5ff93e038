/*
 * Checks how the control-API server list is built from a machine sign. ServerSeed turns the 64-bit
 * sign into a 32-bit seed for ServerPicker, whose draws choose addresses from each group of
 * candidates. The result is a fixed-size ServerList in which a zero entry is an unused slot, and
 * the same sign always gives the same list. LogServerList prints one debug line per used slot.
 */
#include "api/server_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/machine_identity.h"

namespace orvanel::api {
namespace {

uint32_t At(int last_octet) {
  // value() throws if the text does not parse, so a bad helper input fails the test loudly.
  return config::ParseDottedQuad("127.0.0." + std::to_string(last_octet)).value();
}

std::vector<uint32_t> Group(std::initializer_list<int> octets) {
  std::vector<uint32_t> group;
  for (int octet : octets) group.push_back(At(octet));
  return group;
}

std::vector<uint32_t> Used(const ServerList& list) {
  std::vector<uint32_t> used;
  for (uint32_t address : list) {
    // Zero marks an empty slot, so it is dropped to compare only the chosen servers.
    if (address != 0) used.push_back(address);
  }
  return used;
}

TEST(ServerList, SeedsTheGeneratorFromTheMachineSign) {
  EXPECT_EQ(ServerSeed(0x0123456789ABCDEFull), 2328826710u);
  EXPECT_EQ(ServerSeed(0xFFFFFFFFFFFFFFFFull), 0u);  // 0xFFFFFFFF + 1, modulo 2^32
  EXPECT_EQ(ServerSeed(338), 338u);
  // The picker's draws depend only on its seed, so a seed of 1 always yields these two values
  // first.
  ServerPicker picker(1);
  EXPECT_EQ(picker.Draw(), 41u);
  EXPECT_EQ(picker.Draw(), 18467u);
}

// Groups of 1, 2 and 5 addresses, a group whose three addresses are the same (it adds one and
// uses up 1001 draws), then a group of 3 drawn from what is left of the sequence.
TEST(ServerList, PicksFromEachGroupByTheSeededDraws) {
  const std::vector<std::vector<uint32_t>> groups = {
      Group({1}), Group({2, 3}), Group({4, 5, 6, 7, 8}), Group({9, 9, 9}), Group({10, 11, 12})};
  const struct {
    uint64_t sign;
    std::vector<uint32_t> expected;
  } cases[] = {
      {0x0123456789ABCDEFull, Group({1, 2, 3, 7, 5, 9, 10, 11})},
      {0xFFFFFFFFFFFFFFFFull, Group({1, 2, 3, 7, 8, 9, 10, 11})},
      {338, Group({1, 2, 3, 6, 5, 9, 12, 11})},
  };
  for (const auto& c : cases) {
    // A group of one address contributes it directly. The repeated 9 shows that duplicates
    // collapse into one entry.
    EXPECT_EQ(Used(BuildServerList(c.sign, groups)), c.expected) << std::hex << c.sign;
    // Building twice from the same sign must give identical lists, including the empty slots.
    EXPECT_EQ(BuildServerList(c.sign, groups), BuildServerList(c.sign, groups))
        << std::hex << c.sign;
  }
}

TEST(ServerList, HoldsAtMostSixtyServersFromThirtyGroups) {
  std::vector<std::vector<uint32_t>> groups;
  // 31 groups of two give 62 candidates, more than the 60 slots available.
  for (int g = 0; g < 31; ++g) groups.push_back(Group({2 * g + 1, 2 * g + 2}));
  const ServerList list = BuildServerList(338, groups);
  EXPECT_EQ(list.front(), At(1));
  EXPECT_EQ(list.back(), At(60));  // the 31st group finds no room
  EXPECT_EQ(Used(list).size(), 60u);
}

TEST(ServerList, WritesOneLinePerChosenServer) {
  ServerList list{};
  list[0] = At(11);
  list[1] = At(12);
  ::testing::internal::CaptureStdout();
  LogServerList(list);
  // Only the two non-zero slots are printed. Each line holds the dotted address and ends with a
  // newline.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[DEBUG][分配API服务器:127.0.0.11]\n[DEBUG][分配API服务器:127.0.0.12]\n");
}

}  // namespace
}  // namespace orvanel::api
