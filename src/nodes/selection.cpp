/*
 * Chooses a room of defense nodes and connects to one of its nodes. A room is chosen by racing TCP
 * connections to the same-index defense node of every usable room, taking the quickest greeting
 * and preferring a higher level among near ties. The choice lives in chosen_ under chosen_lock_
 * and is flagged by chosen_set_, while selection_lock_ makes selecting and forgetting take turns.
 * NodeConnect selects when needed, then connects to whichever node of the chosen room greets
 * first.
 */
#include "nodes/selection.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/debug_line.h"
#include "base/ipv4.h"
#include "relay/socket_factory.h"

namespace orvanel::nodes {
namespace {

using platform::IoResult;
using platform::NetStatus;
using platform::Socket;

constexpr uint64_t kProbeLimitMs = 3000;
constexpr uint64_t kProbeSettleMs = 100;  // the wait ends at the first pass after this with an answer
constexpr uint64_t kCandidateWindowMs = 20;
constexpr int kProbeReceiveBufferBytes = 5242880;
constexpr int kProbeSendBufferBytes = 65536;

// One receive of up to 64 bytes: a greeting is exactly 20 of them.
IoResult ReceiveGreeting(Socket& socket, uint8_t (&buffer)[64]) {
  // The 64-byte buffer lets a longer read show up as a size other than 20, which no caller counts
  // as a greeting.
  return socket.Receive(std::span<uint8_t>(buffer, sizeof buffer));
}

// Waits until one of the sockets is readable (or fails), at most `timeout_ms`.
void WaitReadable(std::span<Socket* const> sockets, uint64_t timeout_ms, platform::Clock& clock) {
  std::vector<platform::WaitEntry> entries;
  for (Socket* socket : sockets) {
    if (socket->valid()) entries.push_back({socket, platform::kReadable, 0});
  }
  // A timeout of 0 becomes 1 ms, and with no valid socket the call sleeps instead, so the callers'
  // loops never spin without pause.
  int timeout = static_cast<int>(std::max<uint64_t>(timeout_ms, 1));
  if (entries.empty()) {
    clock.SleepMs(static_cast<uint32_t>(timeout));
    return;
  }
  platform::WaitForSockets(entries, timeout);
}

}  // namespace

std::optional<size_t> ChooseProbe(std::span<const ProbeResult> results) {
  std::optional<size_t> fastest;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].answered) continue;
    if (!fastest || results[i].elapsed_ms < results[*fastest].elapsed_ms) fastest = i;
  }
  if (!fastest) return std::nullopt;
  // Answers at 30 ms level 1, 45 ms level 3 and 60 ms level 5 give a window ending at 50 ms. The
  // candidates are then the first two, the top level is 3, and the 45 ms room is chosen.
  uint64_t window = results[*fastest].elapsed_ms + kCandidateWindowMs;
  auto candidate = [&](size_t i) { return results[i].answered && results[i].elapsed_ms <= window; };

  int32_t top_level = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (candidate(i)) top_level = std::max(top_level, results[i].level);
  }
  std::optional<size_t> chosen;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!candidate(i) || results[i].level != top_level) continue;
    if (!chosen || results[i].elapsed_ms < results[*chosen].elapsed_ms) chosen = i;
  }
  return chosen;
}

Socket OpenProbeConnection(uint32_t node_address_net) {
  Socket socket = relay::CreateTcpSocket({0, 0});
  if (!socket.valid()) return {};
  socket.SetReceiveBuffer(kProbeReceiveBufferBytes);
  socket.SetSendBuffer(kProbeSendBufferBytes);
  NetStatus status = socket.Connect({node_address_net, kNodePort});
  // kWouldBlock is accepted: the connection may still be in progress, and the probing loops learn
  // its outcome from their receives.
  if (status != NetStatus::kOk && status != NetStatus::kWouldBlock) return {};
  return socket;
}

std::optional<RoomRecord> NodeSelector::ChosenRoom() const {
  // The unlocked check makes the no-room case cheap; the recheck under chosen_lock_ catches a
  // ForgetRoom in between, and the copy is taken under that lock.
  if (!chosen_set_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(chosen_lock_);
  if (!chosen_set_.load(std::memory_order_relaxed)) return std::nullopt;
  return chosen_;
}

// Defense nodes get knocked offline: a chosen room that no longer answers is forgotten, so that
// the next selection can find a room that does, instead of failing every game connection
// until the player restarts the client.
void NodeSelector::ForgetRoom(int64_t room_id) {
  // Locks are taken in the same order as SelectRoom, which holds selection_lock_ while ProbeRooms
  // takes chosen_lock_; the reverse order could deadlock against it.
  std::lock_guard lock(selection_lock_);
  std::lock_guard hold(chosen_lock_);
  // Only the room that failed is forgotten: if another thread has already chosen a different room,
  // that choice stays.
  if (!chosen_set_.load(std::memory_order_relaxed) || chosen_.room_id != room_id) return;
  chosen_set_.store(false, std::memory_order_release);
  chosen_ = RoomRecord{};
  DebugLine("[DEBUG][机房无响应,重新选择机房:%lld]\r\n", static_cast<long long>(room_id));
}

void NodeSelector::SelectRoom() {
  if (chosen_set_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(selection_lock_);
  try {
    // The flag is read again under selection_lock_, so a thread that waited while another selected
    // does no probing. Node index 0 of every room is raced first, then 1, up to 9.
    for (size_t k = 0; k < kNodesPerRoom && !chosen_set_.load(std::memory_order_acquire); ++k) {
      ProbeRooms(k);
    }
  } catch (...) {
    // A fault in a probe ends the selection; the next session tries again.
  }
}

// Probes defense node `node_index` of every usable room at once and chooses a room.
bool NodeSelector::ProbeRooms(size_t node_index) {
  std::array<ProbeResult, kMaxRooms> results{};
  std::array<Socket, kMaxRooms> sockets;
  bool any_socket = false;
  for (size_t r = 0; r < kMaxRooms; ++r) {
    const RoomRecord& room = rooms_[r];
    uint32_t node = room.defense_nodes[node_index];
    // A room is probed only when its slot is filled and it has a defense node at this index and a
    // first route node, which ConnectToRoom later hands out.
    if (room.room_id == 0 || node == 0 || room.route_nodes[0] == 0) continue;
    sockets[r] = OpenProbeConnection(node);
    results[r] = {room.room_id, room.level, false, 0};
    DebugLine("[DEBUG][开始检测机房:%d.%d.%d.%d]\r\n", Octet(node, 0), Octet(node, 1), Octet(node, 2),
              Octet(node, 3));
    any_socket = any_socket || sockets[r].valid();
  }
  if (!any_socket) return false;

  const uint64_t start = clock_.NowMs();
  bool any_answered = false;
  for (;;) {
    bool any_open = false;
    for (size_t r = 0; r < kMaxRooms; ++r) {
      if (!sockets[r].valid()) continue;
      if (!results[r].answered) {
        uint8_t buffer[64];
        IoResult got = ReceiveGreeting(sockets[r], buffer);
        if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) {
          sockets[r].Close();
        } else if (got.status == NetStatus::kOk && got.bytes == kNodeGreetingSize) {
          results[r].answered = true;
          results[r].elapsed_ms = clock_.NowMs() - start;
          any_answered = true;
        }
        // Any other size is left alone until the wait ends.
      }
      // Counted after this pass's receive: a node that refused or closed just now is gone.
      any_open = any_open || sockets[r].valid();
    }
    // Answered sockets stay valid, so after any answer the loop ends only on the 100 ms or 3000 ms
    // rule.
    if (!any_open) break;
    uint64_t elapsed = clock_.NowMs() - start;
    // A first answer at 40 ms does not end the wait; later answers still count until the first
    // pass after 100 ms.
    if (elapsed > kProbeSettleMs && any_answered) break;
    if (elapsed > kProbeLimitMs) break;

    std::vector<Socket*> waiting;
    for (size_t r = 0; r < kMaxRooms; ++r) {
      if (sockets[r].valid() && !results[r].answered) waiting.push_back(&sockets[r]);
    }
    // The wait ends just past the settle point once an answer is in, and just past the limit
    // before that; a deadline already passed waits 1 ms.
    uint64_t until = any_answered ? kProbeSettleMs + 1 : kProbeLimitMs + 1;
    WaitReadable(waiting, until > elapsed ? until - elapsed : 1, clock_);
  }

  std::optional<size_t> chosen = ChooseProbe(results);
  if (!chosen) return false;
  // The room is found again by id in rooms_, and chosen_ and the flag are set together under
  // chosen_lock_.
  for (const RoomRecord& room : rooms_) {
    if (room.room_id != results[*chosen].room_id) continue;
    {
      std::lock_guard hold(chosen_lock_);
      chosen_ = room;
      chosen_set_.store(true, std::memory_order_release);
    }
    uint32_t node = room.defense_nodes[node_index];
    DebugLine("[DEBUG][%u][成功选中机房:%d.%d.%d.%d]\r\n", static_cast<unsigned>(results[*chosen].elapsed_ms),
              Octet(node, 0), Octet(node, 1), Octet(node, 2), Octet(node, 3));
    return true;
  }
  return false;
}

bool NodeSelector::NodeConnect(NodeLink& link) {
  // There are two attempts: after the first failed connection the room is forgotten so that the
  // second SelectRoom probes afresh, and a second failure forgets nothing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SelectRoom();
    std::optional<RoomRecord> room = ChosenRoom();
    if (!room) return false;
    if (ConnectToRoom(*room, link)) return true;
    if (attempt == 0) ForgetRoom(room->room_id);
  }
  return false;
}

bool NodeSelector::ConnectToRoom(const RoomRecord& chosen, NodeLink& link) {
  const RoomRecord* room = &chosen;
  link.room_id = room->room_id;

  std::array<Socket, kNodesPerRoom> sockets;
  bool any_socket = false;
  for (size_t k = 0; k < kNodesPerRoom; ++k) {
    uint32_t node = room->defense_nodes[k];
    if (node == 0) continue;
    DebugLine("[DEBUG][开始测试节点:%d.%d.%d.%d]\r\n", Octet(node, 0), Octet(node, 1), Octet(node, 2),
              Octet(node, 3));
    sockets[k] = OpenProbeConnection(node);
    any_socket = any_socket || sockets[k].valid();
  }
  if (!any_socket) return false;

  const uint64_t start = clock_.NowMs();
  for (;;) {
    bool any_open = false;
    for (size_t k = 0; k < kNodesPerRoom; ++k) {
      if (!sockets[k].valid()) continue;
      uint8_t buffer[64];
      IoResult got = ReceiveGreeting(sockets[k], buffer);
      // A socket with nothing yet stays open. Anything other than a 20-byte greeting drops that
      // node, unlike the room probe, which waits on other sizes.
      if (got.status == NetStatus::kWouldBlock) {
        any_open = true;
        continue;
      }
      if (got.status != NetStatus::kOk || got.bytes != kNodeGreetingSize) {
        sockets[k].Close();
        continue;
      }
      uint32_t node = room->defense_nodes[k];
      link.socket = std::move(sockets[k]);
      // The greeting's bytes 12..15 and 16..19, little-endian, become the link key; the first node
      // to greet wins, and the route node is always the room's first.
      link.key = {LoadLe32(buffer + 12), LoadLe32(buffer + 16)};
      link.route_node = room->route_nodes[0];
      link.defense_node = node;
      DebugLine("[DEBUG][%lld][成功选中节点:%d.%d.%d.%d]\r\n",
                static_cast<long long>(clock_.NowMs() - start), Octet(node, 0), Octet(node, 1),
                Octet(node, 2), Octet(node, 3));
      link.connected_at_ms = clock_.NowMs();
      return true;
    }
    uint64_t elapsed = clock_.NowMs() - start;
    if (!any_open || elapsed > kProbeLimitMs) return false;
    std::vector<Socket*> waiting;
    for (Socket& socket : sockets) waiting.push_back(&socket);
    WaitReadable(waiting, kProbeLimitMs + 1 - elapsed, clock_);
  }
}

int32_t NodeSelector::MeasureLatency() {
  std::optional<RoomRecord> room = ChosenRoom();
  if (!room) return 0;
  for (uint32_t node : room->defense_nodes) {
    if (node == 0) continue;
    std::array<Socket, 3> sockets = {OpenProbeConnection(node), OpenProbeConnection(node),
                                     OpenProbeConnection(node)};
    const uint64_t start = clock_.NowMs();
    std::optional<uint64_t> elapsed;
    for (;;) {
      bool any_open = false;
      for (Socket& socket : sockets) {
        if (!socket.valid()) continue;
        uint8_t buffer[64];
        IoResult got = ReceiveGreeting(socket, buffer);
        if (got.status == NetStatus::kOk && got.bytes == kNodeGreetingSize) {
          elapsed = clock_.NowMs() - start;
          break;
        }
        if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) {
          socket.Close();
        } else {
          any_open = true;
        }
      }
      uint64_t spent = clock_.NowMs() - start;
      if (elapsed || !any_open || spent > kProbeLimitMs) break;
      Socket* waiting[] = {&sockets[0], &sockets[1], &sockets[2]};
      WaitReadable(waiting, kProbeLimitMs + 1 - spent, clock_);
    }
    // Half the time to a greeting is returned. A node with no greeting within 3000 ms passes the
    // turn to the next defense node, and 0 means no node answered or no room is chosen.
    if (elapsed) return static_cast<int32_t>(*elapsed / 2);
  }
  return 0;
}

}  // namespace orvanel::nodes
