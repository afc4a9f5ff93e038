#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvanel::platform {
namespace {

// Named mutexes are lock files in one machine-wide directory (sticky, writable by all, like
// /tmp), each held by an open-file-description lock: the kernel drops the lock with the last
// descriptor, so a crashed holder never leaves a stale mutex. The files themselves stay.
std::string LockDirectory() {
  const char* dir = std::getenv("ORVANEL_LOCK_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp/.orvanel-locks";
}

bool EnsureLockDirectory(const std::string& dir) {
  if (mkdir(dir.c_str(), 01777) == 0) {
    chmod(dir.c_str(), 01777);  // the umask may have taken bits away
    return true;
  }
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "Global\Orvanel_1_42" -> "Global%5COrvanel_1_42": every byte outside [A-Za-z0-9._-] escaped.
std::string LockPath(const std::string& name) {
  std::string file;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      file += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      file += escaped;
    }
  }
  return LockDirectory() + "/" + file;
}

struct flock WholeFileWriteLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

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
  if (handle_ != -1) close(static_cast<int>(handle_));
  handle_ = -1;
}

NamedMutex NamedMutex::Create(const std::string& name, MutexCreate* outcome) {
  *outcome = MutexCreate::kFailed;
  std::string dir = LockDirectory();
  if (!EnsureLockDirectory(dir)) return {};
  std::string path = LockPath(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  fchmod(fd, 0666);  // other users' processes must be able to take it too; fails if not ours
  struct flock lock = WholeFileWriteLock();
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    *outcome = MutexCreate::kCreated;
    return NamedMutex(fd);
  }
  int error = errno;
  close(fd);
  if (error == EAGAIN || error == EACCES) *outcome = MutexCreate::kAlreadyExists;
  return {};
}

bool NamedMutex::Exists(const std::string& name) {
  int fd = open(LockPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Asking does not take the lock, so a creator racing with us is never turned away.
  struct flock lock = WholeFileWriteLock();
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace orvanel::platform
