/*
 * Builds and drives the end-to-end setup. Shield gives each test its own 127.net.b.c address
 * space, a lab started from a JSON description, clients packed by the packaging tool into a
 * sandbox, and child processes that run them. GameConnection plays the game's side over a
 * non-blocking TCP socket, and every wait it makes has a bound. A test must call StartLab before
 * Bodies, WaitFor or lab(), because they all dereference lab_ without checking it. The usual order
 * is BasicLab, then StartLab, then PackClient, then RunReady, and only then dial with
 * GameConnection.
 */
#include "e2e/shield.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "config/machine_identity.h"
#include "platform/clock.h"

namespace orvanel::testing {

// net_ becomes the second octet of every address, so it must stay within 0–255, and two Shields
// that run at the same time need different values.
Shield::Shield(int net) : net_(net) {}

std::string Shield::Address(int b, int c) const {
  return "127." + std::to_string(net_) + "." + std::to_string(b) + "." + std::to_string(c);
}

nlohmann::json Shield::BasicLab(int port) const {
  // sourcePort is a string rather than a number because it can hold a comma list such as
  // "7001,7002", which the port-conflict test uses to give one source two ports.
  return {
      {"api", {{"servers", {{{"address", ApiAddress()}}}}}},
      {"rooms",
       {{{"id", 1}, {"level", 1}, {"routeNodes", {"10.9.0.1"}}, {"defenseNodes", {{{"address", NodeAddress(1, 1)}}}}}}},
      {"sources",
       {{{"virtualIp", VirtualAddress()},
         {"sourcePort", std::to_string(port)},
         {"serverType", 1},
         {"listen", SourceAddress()},
         {"kind", "echo"},
         {"name", "realm-1"}}}},
  };
}

bool Shield::StartLab(const nlohmann::json& lab_file) {
  std::string error;
  lab_.reset();  // a lab that runs already goes first: its addresses are reused
  // Every restart writes its records to the same path in the sandbox.
  lab_ = lab::Lab::Start(lab_file, sandbox_.Path("lab-records.jsonl"), &error);
  // EXPECT records the failure without aborting the test. Callers stop the test by wrapping the
  // returned bool in ASSERT_TRUE.
  EXPECT_TRUE(lab_) << error;
  return lab_ != nullptr;
}

std::string Shield::PackClient(int64_t client_id, uint64_t app_id, const std::string& name,
                               const nlohmann::json& changes) {
  nlohmann::json manifest = {
      {"client", BuildPath("src/orvanel")},
      {"config", {{"name", "Demo"}, {"app", "game"}, {"ext", "exe"}, {"id", client_id}, {"isTransfer", 0}}},
      {"appId", app_id},
      {"apiGroups", {{ApiAddress()}}},
  };
  // merge_patch follows JSON Merge Patch. Objects merge member by member, a null deletes a member,
  // and arrays are replaced whole. For example, {"config":{"ext":null,"isTransfer":1}} drops ext
  // and sets isTransfer to 1, while name, app and id stay as they were.
  manifest.merge_patch(changes);
  std::string manifest_path = sandbox_.Write(name + ".manifest.json", manifest.dump());
  // The output path lies under bin, so that directory has to exist before the tool writes to it.
  std::filesystem::create_directories(sandbox_.Path("bin"));
  std::string out = sandbox_.Path("bin/" + name);
  ChildResult packed = RunChild({BuildPath("tools/pack/orvanel-pack"), "build", "--manifest", manifest_path, "--out", out});
  // A failed pack is only recorded and the path is still returned, so the test goes on and fails
  // later when it runs the client.
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  return out;
}

std::unique_ptr<ChildProcess> Shield::Run(const std::string& client, const std::vector<std::string>& args) {
  // argv[0] is the client path itself, and the caller's arguments follow it. Passing {} therefore
  // starts the client with no arguments at all, unlike the "--SDK" default.
  std::vector<std::string> argv = {client};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv);
}

std::unique_ptr<ChildProcess> Shield::RunReady(const std::string& client, const std::vector<std::string>& args) {
  std::unique_ptr<ChildProcess> process = Run(client, args);
  // The wait allows 30 s for the listener marker. On timeout it records a failure but still
  // returns the process, so the caller can inspect its output.
  EXPECT_TRUE(process->WaitForOutput("[DEBUG][启动端口监听服务完成]", 30000)) << process->OutputSoFar();
  return process;
}

std::vector<nlohmann::json> Shield::Bodies(const std::string& kind, uint32_t command) {
  std::vector<nlohmann::json> bodies;
  for (const lab::Record& record : lab_->Records()) {
    // A command of 0 matches any command. The filter is the same one WaitFor uses, so a count that
    // WaitFor reached will also show up here.
    if (record.kind != kind || (command != 0 && record.command != command)) continue;
    if (kind != "api") {
      // Non-api records are returned as a copy of their fields, made through a dump and parse
      // round trip.
      bodies.push_back(nlohmann::json::parse(record.fields.dump()));
      continue;
    }
    // Parsing with exceptions turned off gives a discarded value for bodies that are not JSON.
    // Such a body is then kept as a plain JSON string instead of throwing.
    nlohmann::json body = nlohmann::json::parse(record.body, nullptr, false);
    bodies.push_back(body.is_discarded() ? nlohmann::json(record.body) : body);
  }
  return bodies;
}

bool Shield::WaitFor(const std::string& kind, size_t count, int timeout_ms, uint32_t command) {
  return lab_->WaitForRecords(
      [&](const std::vector<lab::Record>& records) {
        size_t seen = 0;
        for (const lab::Record& record : records) {
          if (record.kind == kind && (command == 0 || record.command == command)) ++seen;
        }
        return seen >= count;
      },
      timeout_ms);
}

GameConnection::GameConnection(const std::string& address, uint16_t port) {
  std::optional<uint32_t> ip = config::ParseDottedQuad(address);
  socket_ = platform::Socket::Tcp();
  // On a bad address or a socket that fails, connected_ stays false. Send and Receive then just
  // fail or return nothing.
  if (!ip || !socket_.valid() || !socket_.SetNonBlocking(true)) return;
  socket_.SetNoDelay(true);
  platform::NetStatus status = socket_.Connect({*ip, port});
  // Because the socket is non-blocking, connect usually returns kWouldBlock. The constructor then
  // waits up to 5 s for the socket to become writable and reads the real outcome from
  // ConnectResult.
  if (status == platform::NetStatus::kWouldBlock) {
    platform::WaitEntry entry{&socket_, platform::kWritable, 0};
    platform::WaitForSockets({&entry, 1}, 5000);
    status = socket_.ConnectResult();
  }
  connected_ = status == platform::NetStatus::kOk;
}

bool GameConnection::Send(const std::string& bytes) {
  size_t done = 0;
  uint64_t deadline = platform::MonotonicMs() + 10000;
  // Partial sends are resumed from `done` until every byte is out. If the 10 s deadline passes
  // first, the loop stops and the method returns false.
  while (done < bytes.size() && platform::MonotonicMs() < deadline) {
    platform::IoResult sent =
        socket_.Send({reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done});
    if (sent.status == platform::NetStatus::kOk) {
      done += sent.bytes;
    } else if (sent.status == platform::NetStatus::kWouldBlock) {
      platform::WaitEntry entry{&socket_, platform::kWritable, 0};
      // On kWouldBlock it waits at most 100 ms for writability and then tries again. Any status
      // other than kOk or kWouldBlock fails at once.
      platform::WaitForSockets({&entry, 1}, 100);
    } else {
      return false;
    }
  }
  return done == bytes.size();
}

std::string GameConnection::Receive(size_t count, int timeout_ms) {
  std::string got;
  uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (got.size() < count) {
    uint64_t now = platform::MonotonicMs();
    if (now >= deadline) break;
    platform::WaitEntry entry{&socket_, platform::kReadable, 0};
    platform::WaitForSockets({&entry, 1}, static_cast<int>(deadline - now));
    uint8_t buffer[65536];
    // It never asks for more than the bytes still missing, so bytes beyond `count` stay in the
    // socket for the next Receive.
    size_t want = std::min(sizeof buffer, count - got.size());
    platform::IoResult r = socket_.Receive({buffer, want});
    if (r.status == platform::NetStatus::kOk) {
      got.append(reinterpret_cast<char*>(buffer), r.bytes);
    } else if (r.status != platform::NetStatus::kWouldBlock) {
      break;
    }
  }
  return got;
}

bool GameConnection::ClosedWithin(int timeout_ms) {
  uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    uint64_t now = platform::MonotonicMs();
    if (now >= deadline) return false;
    platform::WaitEntry entry{&socket_, platform::kReadable, 0};
    platform::WaitForSockets({&entry, 1}, static_cast<int>(deadline - now));
    uint8_t buffer[4096];
    // Any data that arrives in the meantime is read and thrown away. Only a close or an error
    // counts, and a quiet open socket returns false once the deadline passes.
    platform::IoResult r = socket_.Receive(buffer);
    if (r.status == platform::NetStatus::kClosed || r.status == platform::NetStatus::kError) return true;
  }
}

}  // namespace orvanel::testing
