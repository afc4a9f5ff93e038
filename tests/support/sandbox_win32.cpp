// The sandbox on Windows: a fresh folder under the user's temp folder, removed afterwards.
// Windows programs find the user's folders through the shell, not the environment, so no
// variable is redirected here.

#include <process.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  return (static_cast<int64_t>(_getpid()) << 32) ^ (now & 0xffffff) ^ (++counter << 24);
}

}  // namespace orvanel::testing
