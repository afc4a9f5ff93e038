/*
 * Keeps every record in memory under one mutex and, once a file is open, also appends each one to
 * that file as a JSON line. Add wakes every WaitFor caller so that it checks its condition against
 * the whole list again.
 */
#include "lab/record_log.h"

#include <chrono>
#include <utility>

#include "platform/clock.h"

namespace orvanel::lab {

RecordLog::RecordLog() : start_ms_(platform::MonotonicMs()) {}

bool RecordLog::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Append mode keeps the lines already in the file, and binary mode writes each '\n' unchanged on
  // every platform.
  file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
  return file_.is_open();
}

void RecordLog::Add(Record record) {
  // The time is taken before the lock, so waiting for the mutex does not count toward the stamp.
  record.time_ms = platform::MonotonicMs() - start_ms_;
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_.is_open()) {
    try {
      // Bytes that are not UTF-8 (a body the client mangled) are replaced, never a failure.
      file_ << record.json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << '\n';
      file_.flush();
    } catch (const nlohmann::json::exception&) {
      // The record is still kept in memory.
    }
  }
  records_.push_back(std::move(record));
  added_.notify_all();
}

std::vector<Record> RecordLog::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

bool RecordLog::WaitFor(const std::function<bool(const std::vector<Record>&)>& done,
                        int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout counts as zero. The condition is checked before any wait, so a condition
  // that already holds returns true at once.
  return added_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                         [&] { return done(records_); });
}

}  // namespace orvanel::lab
