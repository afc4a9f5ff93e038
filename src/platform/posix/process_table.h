#pragma once
// The process table as /proc shows it, and the choice of the processes an ended game left
// behind. Kept apart from the system calls so that the choice can be tested with made-up tables.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanel::platform {

struct ProcessEntry {
  int pid = 0;
  int parent = 0;
  int session = 0;
  uint64_t start_time = 0;  // clock ticks after boot: with the pid, it names one process
  char state = '?';         // 'Z': ended, not yet reaped
};

// (pid, start time): one process. A pid alone never names a process for long: it is given to a
// new process once the old one has gone.
using ProcessIdentity = std::pair<int, uint64_t>;

// One /proc/PID/stat line; nullopt when it is not one.
std::optional<ProcessEntry> ParseProcStat(std::string_view line);

// On Linux the children of a process that ends are handed to another parent at once, so they
// are found by what they keep: the game's session (a game starts in a session of its own and
// its processes stay in it). Left behind are the running processes of `session` whose parent is
// outside the session, other than `ended_pid` and the processes in `taken`.
std::vector<ProcessEntry> SelectLeftBehind(const std::vector<ProcessEntry>& table, int ended_pid,
                                           int session, const std::set<ProcessIdentity>& taken);

}  // namespace orvanel::platform
