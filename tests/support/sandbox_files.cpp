// What the sandbox does the same way on every platform: files in and out, and the cleanup.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/sandbox.h"

namespace orvanel::testing {
namespace fs = std::filesystem;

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

void RemoveTree(const std::string& root) {
  std::error_code ec;
  // Give back write permission first, so that tests which take it away still clean up.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root, ec);
}

}  // namespace orvanel::testing
