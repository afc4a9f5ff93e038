#pragma once
// End-to-end fixture: a lab on its own 127.N.x.y addresses, a client packed with the real
// packaging tool against it, and the packed client run as a child process.
//   API server:     127.N.0.11
//   defense nodes:  127.N.1.k (room 1), 127.N.2.k (room 2), ...
//   game dials:     127.N.8.1 (virtual)      source listens: 127.N.9.1

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/lab.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace orvanel::testing {

class Shield {
 public:
  explicit Shield(int net);

  std::string Address(int b, int c) const;  // 127.net.b.c
  std::string ApiAddress() const { return Address(0, 11); }
  std::string VirtualAddress() const { return Address(8, 1); }
  std::string SourceAddress() const { return Address(9, 1); }
  std::string NodeAddress(int room, int k) const { return Address(room, k); }

  // A lab file with one API server, one room of one node and an echo source on `port`.
  nlohmann::json BasicLab(int port) const;

  // Starts the lab; false (with a failure recorded) when it does not start.
  bool StartLab(const nlohmann::json& lab_file);
  lab::Lab& lab() { return *lab_; }

  // Packs a client for this lab with the packaging tool and returns its path ("bin/" + name in
  // the sandbox). `changes` is merged into the manifest (a null member removes one).
  std::string PackClient(int64_t client_id, uint64_t app_id, const std::string& name = "client",
                         const nlohmann::json& changes = nlohmann::json::object());

  // Starts a packed client; waits for nothing.
  std::unique_ptr<ChildProcess> Run(const std::string& client, const std::vector<std::string>& args = {"--SDK"});
  // Starts a packed client and waits until its listeners are up.
  std::unique_ptr<ChildProcess> RunReady(const std::string& client,
                                         const std::vector<std::string>& args = {"--SDK"});

  // Records of one kind: the parsed bodies of "api" messages, the fields of the others
  // ("session", "frame", "close").
  std::vector<nlohmann::json> Bodies(const std::string& kind, uint32_t command = 0);
  // Waits until `count` records of the kind (and command) have arrived.
  bool WaitFor(const std::string& kind, size_t count, int timeout_ms, uint32_t command = 0);

  Sandbox& sandbox() { return sandbox_; }

 private:
  int net_;
  Sandbox sandbox_;
  std::unique_ptr<lab::Lab> lab_;
};

// A blocking game connection with bounded waits.
class GameConnection {
 public:
  GameConnection(const std::string& address, uint16_t port);
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes);
  // Exactly `count` bytes within `timeout_ms`; fewer when the peer closes or time runs out.
  std::string Receive(size_t count, int timeout_ms);
  // True when the peer closes (or resets) the connection within `timeout_ms`.
  bool ClosedWithin(int timeout_ms);

 private:
  platform::Socket socket_;
  bool connected_ = false;
};

}  // namespace orvanel::testing
