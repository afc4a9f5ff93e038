/*
 * Asks the control API which rooms of defense and route nodes to use, and fills the room table
 * from its answer. AllocateNodes builds the request from the client identity and the machine's
 * address, and repeats it until an answer arrives or 30 s pass. It then hands the answer to
 * ParseAllocation, whose complaints go to the API's log.
 */
#include "nodes/allocation.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "api/json_fields.h"
#include "api/message.h"
#include "api/reports.h"
#include "api/server_text.h"
#include "base/debug_line.h"
#include "config/machine_identity.h"
#include "ui/error_box.h"

namespace orvanel::nodes {
namespace {

constexpr size_t kRequestBodyMin = 10;
constexpr size_t kRequestBodyLimit = 511;
constexpr size_t kResponseCapacity = 8192;
constexpr size_t kResponseBodyLimit = 4096;
constexpr uint64_t kRequestLoopBoundMs = 30000;

std::string MissingNodes(const char* which, long long room_id) {
  char text[512];
  std::snprintf(text, sizeof text, "[SDK][分配可用节点][机房(%lld)缺少%s节点]", room_id, which);
  return text;
}

// Addresses the way the client reads them: a dotted quad, or nothing (0).
void ReadAddresses(const nlohmann::json& list, std::array<uint32_t, kNodesPerRoom>& out) {
  // At most 10 entries are read; a non-string entry leaves its slot as it was, and a string that
  // is not a dotted quad stores 0.
  for (size_t j = 0; j < kNodesPerRoom && j < list.size(); ++j) {
    if (!list[j].is_string()) continue;
    out[j] = config::ParseDottedQuad(list[j].get_ref<const std::string&>()).value_or(0);
  }
}

}  // namespace

std::optional<std::string> AllocationRequestBody(const api::ClientIdentity& identity,
                                                 uint32_t machine_address_net) {
  // ordered_json keeps keys in insertion order, so the body's fields come out in the order written
  // below.
  nlohmann::ordered_json body;
  body["appId"] = identity.app_id;
  body["clientId"] = identity.client_id;
  body["machineSign"] = config::MachineSignText(identity.machine_sign);
  body["macAddress"] = config::MacAddressText(identity.mac);
  body["machineIp"] = config::MachineIpText(machine_address_net);
  body["roomId"] = 0;
  body["clientMD5"] = identity.client_md5;
  std::string text = body.dump();
  if (text.size() < kRequestBodyMin || text.size() > kRequestBodyLimit) return std::nullopt;
  return text;
}

bool ParseAllocation(std::string_view body, RoomTable& rooms,
                     const std::function<void(const std::string&)>& log) {
  nlohmann::json document = api::ParseDocument(body);
  if (document.is_discarded()) {
    log("[SDK][分配可用节点][JSON数据结构无效]");
    return false;
  }
  FixedText<100> message;
  // The message is read before the status check so that a refusal can both log it and show it.
  if (const std::string* text = api::StringMember(document, "message")) api::ConvertServerText(*text, message);
  int32_t status = api::IntMember(document, "status");
  if (status != 200) {
    char text[512];
    std::snprintf(text, sizeof text, "[SDK][分配可用节点][返回错误][状态码:%d][%s]", status, message.c_str());
    log(text);
    if (!message.empty()) ui::ShowErrorBox("%s", message.c_str());
    return false;
  }
  const nlohmann::json* data = api::ArrayMember(document, "data");
  if (data == nullptr) {
    log("[SDK][分配可用节点][没找到DATA数据]");
    return false;
  }
  if (data->empty()) {
    log("[SDK][分配可用节点][节点列表为空]");
    return false;
  }
  bool any = false;
  // Element i fills rooms[i]; a skipped element leaves its slot as it was, and elements past the
  // 30th are ignored.
  for (size_t i = 0; i < kMaxRooms && i < data->size(); ++i) {
    const nlohmann::json& element = (*data)[i];
    if (!element.is_object()) continue;
    int64_t room_id = api::IntMember(element, "roomId");
    const nlohmann::json* defense = api::ArrayMember(element, "defenseNodes");
    const nlohmann::json* route = api::ArrayMember(element, "routeNodes");
    if (defense == nullptr) {
      log(MissingNodes("防御", room_id));
      continue;
    }
    if (route == nullptr) {
      log(MissingNodes("路由", room_id));
      continue;
    }
    RoomRecord& room = rooms[i];
    room.room_id = room_id;
    room.level = api::IntMember(element, "roomLevel");
    ReadAddresses(*defense, room.defense_nodes);
    ReadAddresses(*route, room.route_nodes);
    any = true;
  }
  // Success needs only one element carrying both node arrays.
  if (!any) {
    log("[SDK][分配可用节点][无可用机房]");
    return false;
  }
  return true;
}

bool AllocateNodes(api::ControlApi& api, RoomTable& rooms) {
  platform::Clock& clock = api.clock();
  const uint64_t start = clock.NowMs();
  std::optional<std::string> answer;
  for (;;) {
    DebugLine("[DEBUG][开始请求分配IP]\r\n");
    std::optional<std::string> body = AllocationRequestBody(api.identity(), api.machine_address());
    // A body out of range would be the same on every pass, so it ends the loop at once instead of
    // retrying.
    if (!body) return false;
    answer = api.Request(api::kNodeAllocation, *body, kResponseCapacity, kResponseBodyLimit);
    if (answer) {
      DebugLine("[DEBUG][分配IP成功][%lld]\r\n", static_cast<long long>(clock.NowMs() - start));
      break;
    }
    // The 30 s bound is checked only after a failed request, so the last request can run past it.
    if (clock.NowMs() - start > kRequestLoopBoundMs) return false;
  }
  // The text goes through "%s", so a percent sign in a server message is printed rather than read
  // as a format.
  return ParseAllocation(*answer, rooms, [&api](const std::string& text) { api::Log(api, "%s", text.c_str()); });
}

}  // namespace orvanel::nodes
