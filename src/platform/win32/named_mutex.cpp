// Named kernel mutexes. The kernel destroys one with the last handle to it, so a crashed
// holder never leaves a stale mutex behind.

#include "platform/named_mutex.h"

#include <utility>

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NamedMutex::~NamedMutex() { Close(); }

void NamedMutex::Close() {
  if (handle_ == -1) return;
  ReleaseMutex(AsHandle(handle_));  // fails harmlessly on a thread that does not own it
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

// Created with initial ownership. When the name already existed the system opened that mutex
// instead (without giving us ownership): the attempt is released and closed.
NamedMutex NamedMutex::Create(const std::string& name, MutexCreate* outcome) {
  *outcome = MutexCreate::kFailed;
  HANDLE handle = CreateMutexA(nullptr, TRUE, name.c_str());
  if (handle == nullptr) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    ReleaseMutex(handle);
    CloseHandle(handle);
    *outcome = MutexCreate::kAlreadyExists;
    return {};
  }
  *outcome = MutexCreate::kCreated;
  return NamedMutex(reinterpret_cast<intptr_t>(handle));
}

// Opening by name does not take the mutex, so a creator racing with us is never turned away.
bool NamedMutex::Exists(const std::string& name) {
  HANDLE handle = OpenMutexA(MUTEX_MODIFY_STATE, FALSE, name.c_str());
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace orvanel::platform
