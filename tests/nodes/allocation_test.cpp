/*
 * Tests ParseAllocation and AllocationRequestBody. Room writes one room as JSON text with
 * generated addresses, and Parse runs ParseAllocation while collecting every log line. The tests
 * check the first log line of each refused body, where rooms land in the fixed RoomTable, and the
 * exact member order of the request body.
 */
#include "nodes/allocation.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel::nodes {
namespace {

std::string Room(int id, int level, int defense_count, bool with_route = true) {
  std::string defense;
  for (int j = 0; j < defense_count; ++j) {
    defense += (j ? "," : "") + std::string("\"10.0.") + std::to_string(id) + "." + std::to_string(j + 1) + "\"";
  }
  std::string room = "{\"roomId\":" + std::to_string(id) + ",\"roomLevel\":" + std::to_string(level) +
                     ",\"defenseNodes\":[" + defense + "]";
  if (with_route) room += ",\"routeNodes\":[\"10.9.9." + std::to_string(id) + "\"]";
  return room + "}";
}

struct Parsed {
  bool ok;
  // Value-initialised, so slots the parser never fills compare equal to zero.
  RoomTable rooms{};
  std::vector<std::string> log;
};

Parsed Parse(const std::string& body) {
  Parsed parsed{};
  parsed.ok = ParseAllocation(body, parsed.rooms, [&](const std::string& line) { parsed.log.push_back(line); });
  return parsed;
}

TEST(Allocation, RefusalsAndEmptyAnswersSayWhy) {
  struct Case {
    std::string body;
    std::string line;
  } cases[] = {
      {"not json", "[SDK][分配可用节点][JSON数据结构无效]"},
      {R"({"status":500,"message":"busy"})", "[SDK][分配可用节点][返回错误][状态码:500][busy]"},
      {R"({"message":"x"})", "[SDK][分配可用节点][返回错误][状态码:0][x]"},
      {R"({"status":200})", "[SDK][分配可用节点][没找到DATA数据]"},
      {R"({"status":200,"data":{}})", "[SDK][分配可用节点][没找到DATA数据]"},
      {R"({"status":200,"data":[]})", "[SDK][分配可用节点][节点列表为空]"},
      {R"({"status":200,"data":[1,"x"]})", "[SDK][分配可用节点][无可用机房]"},
      {"{\"status\":200,\"data\":[" + Room(5, 1, 1, false) + "]}", "[SDK][分配可用节点][机房(5)缺少路由节点]"},
      {R"({"status":200,"data":[{"roomId":6,"routeNodes":[]}]})", "[SDK][分配可用节点][机房(6)缺少防御节点]"},
  };
  for (const auto& c : cases) {
    Parsed parsed = Parse(c.body);
    EXPECT_FALSE(parsed.ok) << c.body;
    // The ASSERT stops the case before front() can be called on an empty log.
    ASSERT_FALSE(parsed.log.empty()) << c.body;
    EXPECT_EQ(parsed.log.front(), c.line) << c.body;
  }
}

TEST(Allocation, RoomsKeepTheirPositionsWithinTheLimits) {
  std::string data;
  // Room 1 gets 12 defense nodes, room 2 has no route nodes, and levels cycle through i % 3.
  for (int i = 1; i <= 31; ++i) data += (i > 1 ? "," : "") + Room(i, i % 3, i == 1 ? 12 : 1, i != 2);
  // The body starts with a UTF-8 byte order mark, which must be accepted.
  Parsed parsed = Parse("\xEF\xBB\xBF{\"status\":200,\"data\":[" + data + "]}");
  ASSERT_TRUE(parsed.ok);
  // Only the room without a route is logged; the defense overflow and the extra 31st room produce
  // no log line.
  EXPECT_EQ(parsed.log, std::vector<std::string>{"[SDK][分配可用节点][机房(2)缺少路由节点]"});
  EXPECT_EQ(parsed.rooms[0].room_id, 1);
  EXPECT_EQ(parsed.rooms[0].defense_nodes[9], inet_addr("10.0.1.10"));  // 12 given, 10 kept
  EXPECT_EQ(parsed.rooms[0].route_nodes[0], inet_addr("10.9.9.1"));
  // Room 2 is refused but keeps its slot, so room i stays at index i - 1.
  EXPECT_EQ(parsed.rooms[1].room_id, 0);  // its position stays empty
  EXPECT_EQ(parsed.rooms[2].room_id, 3);
  EXPECT_EQ(parsed.rooms[29].room_id, 30);  // the 31st is left out
  // Room 30 has level 30 % 3 = 0.
  EXPECT_EQ(parsed.rooms[29].level, 0);
}

TEST(Allocation, RequestBodyMembersInOrder) {
  api::ClientIdentity identity;
  identity.app_id = 7;
  identity.client_id = 9;
  // The expected text lists these bytes from the least significant one up, giving "01-02-...-08".
  identity.machine_sign = 0x0807060504030201ull;
  // Eight bytes are given, but only the first six appear in the expected MAC text.
  identity.mac = {0x00, 0x50, 0x56, 0xc0, 0x00, 0x01, 0, 0};
  identity.client_md5 = std::string(32, 'a');
  EXPECT_EQ(AllocationRequestBody(identity, inet_addr("10.1.2.3")),
            R"({"appId":7,"clientId":9,"machineSign":"01-02-03-04-05-06-07-08",)"
            R"("macAddress":"00-50-56-c0-00-01","machineIp":"10.1.2.3","roomId":0,"clientMD5":")" +
                std::string(32, 'a') + "\"}");
}

}  // namespace
}  // namespace orvanel::nodes
