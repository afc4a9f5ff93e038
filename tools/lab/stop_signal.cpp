/*
 * Implements a stop flag that both sleeping threads and socket waits notice. Sleep waits on a
 * condition variable. WaitForSockets adds one end of a loopback TCP pair to every wait, and Stop
 * shuts down the other end, which makes the added end readable. Waits are cut into slices so that
 * callers come back regularly to check stopped().
 */
#include "lab/stop_signal.h"

#include <algorithm>
#include <vector>

#include "config/machine_identity.h"

namespace orvanel::lab {
namespace {

using platform::NetStatus;
using platform::Socket;
using platform::WaitEntry;

// The loopback connect and accept of the wake wire take no time; this only bounds them.
constexpr int kWireOpenLimitMs = 1000;

bool WaitOne(const Socket& socket, uint32_t want) {
  WaitEntry entry{&socket, want, 0};
  return platform::WaitForSockets(std::span<WaitEntry>(&entry, 1), kWireOpenLimitMs) > 0;
}

}  // namespace

StopSignal::StopSignal() {
  Socket listener = Socket::Tcp();
  // Port 0 lets the system choose a free port, which LocalEndpoint reads back.
  const platform::Endpoint loopback{*config::ParseDottedQuad("127.0.0.1"), 0};
  if (!listener.valid() || !listener.Bind(loopback) || !listener.Listen(1) ||
      !listener.SetNonBlocking(true)) {
    // On any failure wake_ stays invalid, and waits then use the shorter stop-check slice.
    return;
  }
  std::optional<platform::Endpoint> where = listener.LocalEndpoint();
  Socket near_end = Socket::Tcp();
  if (!where || !near_end.valid() || !near_end.SetNonBlocking(true)) return;
  NetStatus status = near_end.Connect(*where);
  if (status == NetStatus::kWouldBlock && WaitOne(near_end, platform::kWritable)) {
    status = near_end.ConnectResult();
  }
  if (status != NetStatus::kOk || !WaitOne(listener, platform::kReadable)) return;
  Socket far_end = listener.Accept(&status);
  if (status != NetStatus::kOk) return;
  // Both ends are kept only when the whole pair has connected.
  wake_ = std::move(near_end);
  wake_peer_ = std::move(far_end);
}

void StopSignal::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  changed_.notify_all();
  // After the shutdown the near end reads as closed and stays readable, so every later wait
  // returns at once.
  if (wake_peer_.valid()) wake_peer_.ShutdownBoth();
}

bool StopSignal::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool StopSignal::Sleep(uint32_t ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false when the stop comes before `ms` have passed, or had already come; returns true
  // after a full sleep.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

int StopSignal::WaitForSockets(std::span<WaitEntry> entries, uint32_t limit_ms) const {
  std::vector<WaitEntry> all(entries.begin(), entries.end());
  all.push_back({&wake_, platform::kReadable, 0});
  const uint32_t slice = wake_.valid() ? kWakeWireSliceMs : kStopCheckMs;
  // Even with a larger limit, a wait never lasts longer than one slice.
  const int ready = platform::WaitForSockets(all, static_cast<int>(std::min(slice, limit_ms)));
  if (ready < 0) {
    // The pause keeps a caller that loops on a failing wait from spinning.
    Sleep(kStopCheckMs);
    return -1;
  }
  int count = 0;
  // Only the caller's entries are copied back and counted, so a stop alone yields 0 and the caller
  // then checks stopped().
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].got = all[i].got;
    if (all[i].got != 0) ++count;
  }
  return count;
}

}  // namespace orvanel::lab
