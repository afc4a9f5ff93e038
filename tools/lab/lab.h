#pragma once
// The lab: a local stand-in, on loopback, for everything remote that a client talks to.
// It is started from a lab file (JSON) and runs until it is stopped. Tests start it in their
// own process; `orvanel-lab run LAB.json` starts it as a program.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanel::lab {

// One thing the lab received: a control-API message, or an event of a defense node.
struct Record {
  uint64_t time_ms = 0;  // milliseconds since the lab started
  std::string server;    // the address that received it, dotted quad
  // "api": a control-API message (command and body);
  // "session": a session request at a defense node; "frame": a relay frame from a client;
  // "close": the end of a session (their members are in `fields`, see README.md).
  std::string kind;
  uint32_t command = 0;
  std::string body;  // the decoded (unmasked) body text
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();  // the members of node records
  // The line written by --record: time, server, kind, then command and body for "api" (the body
  // is JSON when it parses, else a string, which may hold bytes that are not UTF-8: dump with
  // error_handler_t::replace), or the members of `fields` for the other kinds.
  nlohmann::ordered_json json() const;
};

class Lab {
 public:
  // Validates the lab file and starts every server it names; nullptr with `error` naming what
  // is wrong (the member's path and why) when the file is invalid or a server cannot start.
  // With a non-empty `record_path`, every record is also appended there as one JSON line.
  static std::unique_ptr<Lab> Start(const nlohmann::json& lab_file, const std::string& record_path,
                                    std::string* error);
  virtual ~Lab() = default;  // stops every server and joins its threads

  // What was started, one line each: "api 127.0.0.11:65521", "node 127.20.1.1:65522",
  // "source 127.31.0.1:7001", "update 127.77.0.20:8080".
  virtual std::vector<std::string> Servers() const = 0;

  // Stops the defense node that listens on `address` as if it died: it takes no more
  // connections, and every connection it serves is closed (its sessions end "stopped").
  // False when no node has that address or it is stopped already.
  virtual bool StopNode(const std::string& address) = 0;
  // Starts a node stopped by StopNode again, as the lab file describes it; false when it runs
  // already or cannot listen.
  virtual bool RestartNode(const std::string& address) = 0;

  // Everything received so far, in order of arrival.
  virtual std::vector<Record> Records() const = 0;
  // Waits at most `timeout_ms` until `done` holds for the records so far.
  virtual bool WaitForRecords(const std::function<bool(const std::vector<Record>&)>& done,
                              int timeout_ms) const = 0;
};

}  // namespace orvanel::lab
