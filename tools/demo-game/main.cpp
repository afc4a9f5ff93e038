// A small stand-in for a game client: it connects to a game server address (in the demo, a
// virtual address that the shield listens on), sends a numbered PING line now and then and
// prints each answer with its round-trip time.
//
//   orvanel-demo-game [--count N] [--interval-ms MS] ADDRESS:PORT
//
// N = 0 plays until interrupted. The game server answers "PING 7" with "PONG 7 <its name>".
// Started without arguments, as a launcher starts a game, it reads them from the file beside
// itself named after it with ".cfg" added ("game" reads "game.cfg"), one line.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/machine_identity.h"
#include "platform/clock.h"
#include "platform/netinfo.h"
#include "platform/socket.h"

namespace {

using orvanel::platform::IoResult;
using orvanel::platform::NetStatus;
using orvanel::platform::Socket;

int Usage() {
  std::fprintf(stderr,
               "usage: orvanel-demo-game [--count N] [--interval-ms MS] ADDRESS:PORT\n"
               "       (or those arguments on the first line of the file PROGRAM.cfg)\n");
  return 2;
}

// Reads one line (without its line feed) within `timeout_ms`.
bool ReadLine(Socket& socket, std::string& pending, std::string& line, int timeout_ms) {
  uint64_t deadline = orvanel::platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    uint64_t now = orvanel::platform::MonotonicMs();
    if (now >= deadline) return false;
    orvanel::platform::WaitEntry entry{&socket, orvanel::platform::kReadable, 0};
    orvanel::platform::WaitForSockets({&entry, 1}, static_cast<int>(deadline - now));
    uint8_t buffer[1024];
    IoResult got = socket.Receive(buffer);
    if (got.status == NetStatus::kClosed || got.status == NetStatus::kError) return false;
    if (got.status == NetStatus::kOk) pending.append(reinterpret_cast<char*>(buffer), got.bytes);
  }
}

bool SendAll(Socket& socket, const std::string& text) {
  size_t done = 0;
  uint64_t deadline = orvanel::platform::MonotonicMs() + 5000;
  while (done < text.size()) {
    IoResult sent = socket.Send({reinterpret_cast<const uint8_t*>(text.data()) + done, text.size() - done});
    if (sent.status == NetStatus::kOk) {
      done += sent.bytes;
    } else if (sent.status != NetStatus::kWouldBlock || orvanel::platform::MonotonicMs() > deadline) {
      return false;
    } else {
      orvanel::platform::WaitEntry entry{&socket, orvanel::platform::kWritable, 0};
      orvanel::platform::WaitForSockets({&entry, 1}, 100);
    }
  }
  return true;
}

// The arguments from "<program>.cfg": the words of its first line.
std::vector<std::string> ArgumentsFromFile(const std::string& program) {
  std::ifstream file(program + ".cfg");
  std::string line;
  std::getline(file, line);
  std::istringstream words(line);
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() && argc > 0) args = ArgumentsFromFile(argv[0]);
  long count = 10;
  long interval_ms = 1000;
  std::string target;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--count" && i + 1 < args.size()) {
      count = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (args[i] == "--interval-ms" && i + 1 < args.size()) {
      interval_ms = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (target.empty() && !args[i].starts_with("-")) {
      target = args[i];
    } else {
      return Usage();
    }
  }
  size_t colon = target.rfind(':');
  if (colon == std::string::npos || count < 0 || interval_ms < 0) return Usage();
  std::optional<uint32_t> address = orvanel::config::ParseDottedQuad(target.substr(0, colon));
  long port = std::strtol(target.c_str() + colon + 1, nullptr, 10);
  if (!address || port < 1 || port > 65535) return Usage();

  orvanel::platform::StartNetworking();
  Socket socket = Socket::Tcp();
  socket.SetNoDelay(true);
  socket.SetNonBlocking(true);
  NetStatus status = socket.Connect({*address, static_cast<uint16_t>(port)});
  if (status == NetStatus::kWouldBlock) {
    orvanel::platform::WaitEntry entry{&socket, orvanel::platform::kWritable, 0};
    orvanel::platform::WaitForSockets({&entry, 1}, 5000);
    status = socket.ConnectResult();
  }
  if (status != NetStatus::kOk) {
    std::printf("[game] cannot reach %s\n", target.c_str());
    return 1;
  }
  std::printf("[game] connected to %s\n", target.c_str());
  std::fflush(stdout);

  std::string pending;
  for (long seq = 1; count == 0 || seq <= count; ++seq) {
    uint64_t sent_at = orvanel::platform::MonotonicMs();
    std::string line;
    if (!SendAll(socket, "PING " + std::to_string(seq) + "\n") || !ReadLine(socket, pending, line, 10000)) {
      std::printf("[game] connection lost\n");
      return 1;
    }
    std::printf("[game] %s (%llu ms)\n", line.c_str(),
                static_cast<unsigned long long>(orvanel::platform::MonotonicMs() - sent_at));
    std::fflush(stdout);
    if (count == 0 || seq < count) orvanel::platform::SleepMs(static_cast<uint32_t>(interval_ms));
  }
  std::printf("[game] done\n");
  return 0;
}
