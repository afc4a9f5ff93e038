/*
 * Turns /proc stat lines into process entries and, from a table of them, picks the processes of a
 * session whose parent lies outside it. A line with any malformed number or too few fields is
 * rejected whole, never returned as a partly filled entry.
 */
#include "platform/posix/process_table.h"

#include <charconv>
#include <map>
#include <string>

namespace orvanel::platform {
namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text fails too, so "12x" is refused rather than read as 12.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcessEntry> ParseProcStat(std::string_view line) {
  // "pid (comm) state ppid pgrp session ... starttime ...": comm may hold spaces and
  // parentheses, so the fields after it are counted from its last ")".
  size_t open = line.find(" (");
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  ProcessEntry entry;
  if (!ParseNumber(line.substr(0, open), entry.pid)) return std::nullopt;

  std::vector<std::string_view> fields;
  // Fields are split at spaces and newlines from after the last ")", so stat field N lands at
  // fields[N-3]: starttime, field 22, is fields[19].
  for (size_t pos = close + 1; pos < line.size();) {
    size_t start = line.find_first_not_of(" \n", pos);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  // After comm: state (3), ppid (4), pgrp (5), session (6), ..., starttime (22).
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  entry.state = fields[0][0];
  if (!ParseNumber(fields[1], entry.parent) || !ParseNumber(fields[3], entry.session) ||
      !ParseNumber(fields[19], entry.start_time)) {
    return std::nullopt;
  }
  return entry;
}

std::vector<ProcessEntry> SelectLeftBehind(const std::vector<ProcessEntry>& table, int ended_pid,
                                           int session, const std::set<ProcessIdentity>& taken) {
  std::map<int, int> session_of;
  // A parent missing from this map counts as outside the session.
  for (const ProcessEntry& e : table) session_of[e.pid] = e.session;
  std::vector<ProcessEntry> left;
  for (const ProcessEntry& e : table) {
    if (e.session != session || e.pid == ended_pid || e.state == 'Z') continue;
    auto parent = session_of.find(e.parent);
    if (parent != session_of.end() && parent->second == session) continue;
    // Matching on pid and start time keeps a reused pid from passing for a process already taken.
    if (taken.count({e.pid, e.start_time}) != 0) continue;
    left.push_back(e);
  }
  return left;
}

}  // namespace orvanel::platform
