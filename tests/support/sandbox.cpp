#include "support/sandbox.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  std::error_code ec;
  // Give back write permission first, so that tests which take it away still clean up.
  for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

std::string Sandbox::Write(const std::string& relative, const std::string& content) const {
  std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, content);
  return path;
}

std::string Sandbox::Read(const std::string& relative) const { return ReadFile(Path(relative)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string BuildPath(const std::string& relative) {
  const char* dir = std::getenv("ORVANEL_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/" + relative;
}

int64_t UniqueClientId() {
  static std::atomic<int64_t> counter{0};
  int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  return (static_cast<int64_t>(getpid()) << 32) ^ (now & 0xffffff) ^ (++counter << 24);
}

}  // namespace orvanel::testing
