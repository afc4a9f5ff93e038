// The sandbox on Windows: a fresh folder under the user's temp folder, removed afterwards.
// Windows programs find the user's folders through the shell, not the environment, so no
// variable is redirected here.

#include <process.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/sandbox.h"

namespace orvanel::testing {
namespace fs = std::filesystem;

Sandbox::Sandbox() {
  static std::atomic<unsigned> counter{0};
  const fs::path temp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path candidate = temp / ("orvanel-test-" + std::to_string(_getpid()) + "-" +
                                 std::to_string(++counter) + "-" + std::to_string(now & 0xffff));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) root_ = candidate.string();
  }
  if (root_.empty()) throw std::runtime_error("cannot create a sandbox folder");
}

Sandbox::~Sandbox() {
  RemoveTree(root_);
}


int64_t UniqueClientId() {
  static std::atomic<int64_t> counter{0};
  int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  return (static_cast<int64_t>(_getpid()) << 32) ^ (now & 0xffffff) ^ (++counter << 24);
}

}  // namespace orvanel::testing
