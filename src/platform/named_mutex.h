#pragma once
// Machine-wide named mutexes. A mutex exists while some process holds it and disappears with
// that process, crashed or not.

#include <cstdint>
#include <string>

namespace orvanel::platform {

enum class MutexCreate { kCreated, kAlreadyExists, kFailed };

class NamedMutex {
 public:
  NamedMutex() = default;
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // Creates the mutex with initial ownership. kCreated hands back a held mutex; when the name
  // already exists the attempt is released and closed and an empty object comes back.
  static NamedMutex Create(const std::string& name, MutexCreate* outcome);

  // Whether a mutex of this name exists now (opened by name and closed again).
  static bool Exists(const std::string& name);

  bool held() const { return handle_ != -1; }
  // Releases and closes the handle, if held.
  void Close();

 private:
  explicit NamedMutex(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

}  // namespace orvanel::platform
