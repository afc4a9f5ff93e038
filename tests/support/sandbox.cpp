#include "support/sandbox.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace orvanel::testing {
namespace fs = std::filesystem;

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "orvanel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(root_ + "/home/.config");
  fs::create_directories(root_ + "/home/.local/share");
  fs::create_directories(root_ + "/locks");
  const std::pair<const char*, std::string> vars[] = {
      {"HOME", root_ + "/home"},
      {"XDG_CONFIG_HOME", root_ + "/home/.config"},
      {"XDG_DATA_HOME", root_ + "/home/.local/share"},
      {"XDG_CACHE_HOME", root_ + "/home/.cache"},
      {"ORVANEL_LOCK_DIR", root_ + "/locks"},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_env_.emplace_back(name, old ? old : std::string("\x01unset"));
    setenv(name, value.c_str(), 1);
  }
}

Sandbox::~Sandbox() {
  for (const auto& [name, value] : saved_env_) {
    if (value == "\x01unset") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  RemoveTree(root_);
}


int64_t UniqueClientId() {
  static std::atomic<int64_t> counter{0};
  int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  return (static_cast<int64_t>(getpid()) << 32) ^ (now & 0xffffff) ^ (++counter << 24);
}

}  // namespace orvanel::testing
