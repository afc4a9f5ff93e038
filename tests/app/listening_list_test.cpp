/*
 * Checks how the listening list is built from source-server rows. Each row with a non-zero type
 * contributes one entry per port parsed from its port text, tagged with that row's virtual
 * address. The rows are read in order, and the first type-zero row ends the table. DecimalPrefix
 * reads a leading decimal number the way the C runtime does.
 */
#include "app/listening_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel::app {
namespace {

std::vector<uint16_t> Ports(const std::vector<ListeningEntry>& list) {
  std::vector<uint16_t> ports;
  for (const auto& entry : list) ports.push_back(entry.port);
  return ports;
}

TEST(ListeningList, SourcePortTexts) {
  struct Case {
    const char* text;
    std::vector<uint16_t> ports;
  } cases[] = {
      {"700,701", {700, 701}},
      {"700-702", {700, 701, 702}},
      {"702-700", {}},
      {"80,,443", {80}},
      {",80", {}},
      {"80,", {80}},
      {"0,65536,443", {443}},
      {"65535-65537", {65535, 0, 1}},
      {"-2", {0, 1, 2}},
      {" 81x,82", {81, 82}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SourceServerView server{1, "127.0.0.5", c.text};
    EXPECT_EQ(Ports(BuildListeningList({&server, 1})), c.ports) << '"' << c.text << '"';
  }
}

TEST(ListeningList, ServerTypeZeroEndsTheTableAndAddressesFollowTheirServer) {
  SourceServerView servers[] = {
      {1, "127.0.0.5", "80"},
      {2, "127.0.0.6", "81"},
      {0, "127.0.0.7", "82"},
      {1, "127.0.0.8", "83"},
  };
  std::vector<ListeningEntry> list = BuildListeningList(servers);
  // The type-zero row ends the table, so the row after it is ignored even though its type is 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].virtual_address, "127.0.0.5");
  EXPECT_EQ(list[1].virtual_address, "127.0.0.6");
  EXPECT_EQ(list[1].port, 81);
}

TEST(ListeningList, StopsAtThreeThousandEntries) {
  SourceServerView servers[] = {
      {1, "127.0.0.5", "1-2999"},
      {1, "127.0.0.6", "5000-5004"},
      {1, "127.0.0.7", "6000"},
  };
  std::vector<ListeningEntry> list = BuildListeningList(servers);
  // The list stops at 3000 entries: 2999 ports from the first row plus 5000, the first port of the
  // next row.
  ASSERT_EQ(list.size(), 3000u);
  EXPECT_EQ(list.back().port, 5000);
  EXPECT_EQ(list.back().virtual_address, "127.0.0.6");
}

TEST(ListeningList, DecimalPrefixReadsLikeTheRuntime) {
  EXPECT_EQ(DecimalPrefix(""), 0);
  EXPECT_EQ(DecimalPrefix("  42abc"), 42);
  EXPECT_EQ(DecimalPrefix("-17"), -17);
  // A value past the int range saturates to 2147483647 instead of wrapping.
  EXPECT_EQ(DecimalPrefix("99999999999999"), 2147483647);
}

}  // namespace
}  // namespace orvanel::app
