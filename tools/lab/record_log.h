#pragma once
// Everything the lab received, in order of arrival, optionally appended to a file as JSON lines.

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lab/lab.h"

namespace orvanel::lab {

class RecordLog {
 public:
  RecordLog();

  // Appends every later record to `path` as one line, flushed per line; false when the file
  // cannot be opened.
  bool OpenFile(const std::string& path);

  // Stamps the record with the milliseconds since the log was made and keeps it.
  void Add(Record record);

  std::vector<Record> Snapshot() const;
  bool WaitFor(const std::function<bool(const std::vector<Record>&)>& done, int timeout_ms) const;

 private:
  const uint64_t start_ms_;
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<Record> records_;  // guarded by mutex_
  std::ofstream file_;           // guarded by mutex_
};

}  // namespace orvanel::lab
