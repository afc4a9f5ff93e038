#pragma once
// A temp directory per test, removed afterwards; HOME and the XDG variables point into it so
// that no test touches the real user.

#include <cstdint>
#include <string>
#include <vector>

namespace orvanel::testing {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  // Writes a file (parents created) and returns its path.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
void CopyFile(const std::string& from, const std::string& to);
// Removes a folder and everything in it, giving back any write permission taken away first.
void RemoveTree(const std::string& root);

// A path in the build tree (tests get ORVANEL_BUILD_DIR from CTest).
std::string BuildPath(const std::string& relative);

// A client id unlikely to meet another test's, so named mutexes never collide across
// tests running in parallel.
int64_t UniqueClientId();

}  // namespace orvanel::testing
