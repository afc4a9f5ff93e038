#pragma once
// The counters all relay sessions share; changed only by atomic operations. The report thread
// reads them and resets all but the connection counter and the total once a minute.

#include <atomic>
#include <cstdint>

namespace orvanel::relay {

struct RelayCounters {
  std::atomic<int32_t> connections{0};         // sessions past the limit and not yet ended
  std::atomic<uint32_t> upstream_packets{0};   // game reads relayed to the node
  std::atomic<uint32_t> downstream_packets{0}; // frames received from nodes
  std::atomic<int32_t> minute_bytes{0};        // payload bytes both ways this minute
  std::atomic<int64_t> total_bytes{0};         // payload bytes both ways since start

  void CountUpstream(size_t payload) {
    upstream_packets.fetch_add(1, std::memory_order_relaxed);
    AddBytes(payload);
  }
  void CountDownstream(size_t payload) {
    downstream_packets.fetch_add(1, std::memory_order_relaxed);
    AddBytes(payload);
  }

 private:
  void AddBytes(size_t payload) {
    minute_bytes.fetch_add(static_cast<int32_t>(payload), std::memory_order_relaxed);
    total_bytes.fetch_add(static_cast<int64_t>(payload), std::memory_order_relaxed);
  }
};

}  // namespace orvanel::relay
