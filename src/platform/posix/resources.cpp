// Resources on POSIX: the bundle appended to the executable (see resource_bundle.h).

#include "platform/resources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/resource_bundle.h"

namespace orvanel::platform {
namespace {

// Reads errno, so it must run before close or any other call that can change it; the failure paths
// below set the error first for that reason.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A regular file mapped read-only, unmapped when the object goes. An empty file has no
// mapping and empty bytes.
class FileMapping {
 public:
  // The descriptor is closed on every path: the mapping stays valid without it, so the object
  // holds none.
  static std::optional<FileMapping> Open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrnoText("cannot open", path);
      return std::nullopt;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
      *error = ErrnoText("cannot stat", path);
      ::close(fd);
      return std::nullopt;
    }
    // Only regular files are mapped; a directory or device gets its own message.
    if (!S_ISREG(st.st_mode)) {
      *error = path + " is not a regular file";
      ::close(fd);
      return std::nullopt;
    }
    FileMapping mapping;
    // Kept so that UpdateResources can give the rewritten file the same permission bits.
    mapping.mode_ = st.st_mode;
    // mmap of zero bytes fails, so an empty file keeps data_ null and size_ zero.
    if (st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        *error = ErrnoText("cannot map", path);
        ::close(fd);
        return std::nullopt;
      }
      mapping.data_ = static_cast<const uint8_t*>(p);
      mapping.size_ = static_cast<size_t>(st.st_size);
    }
    ::close(fd);
    return mapping;
  }

  // The moved-from object is left with a null pointer, so its destructor does not unmap what this
  // one now owns.
  FileMapping(FileMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mode_(other.mode_) {}
  FileMapping& operator=(FileMapping&&) = delete;
  ~FileMapping() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  }

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  mode_t mode() const { return mode_; }

  // Hands the mapping over for the life of the process.
  std::span<const uint8_t> Keep() {
    // With data_ cleared the destructor unmaps nothing, so the span stays valid until the process
    // ends.
    std::span<const uint8_t> kept(data_, size_);
    data_ = nullptr;
    size_ = 0;
    return kept;
  }

 private:
  FileMapping() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  mode_t mode_ = 0;
};

// The running executable, mapped once and never unmapped, so the spans handed out stay valid.
struct OwnBundle {
  std::span<const uint8_t> file;
  // nullopt when mapping failed or the bundle is damaged; a file with no bundle gives a layout
  // with no entries.
  std::optional<BundleLayout> layout;
};

// The error text is dropped: a program that cannot read its own file just has no resources.
OwnBundle LoadOwnBundle() {
  std::string error;
  std::optional<FileMapping> mapping = FileMapping::Open("/proc/self/exe", &error);
  if (!mapping) return {};
  OwnBundle own;
  own.file = mapping->Keep();
  own.layout = ParseBundle(own.file);
  return own;
}

// write may take only part of the buffer; the loop resumes after what was written, retries after a
// signal, and fails on an error or a zero-byte write.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::span<const uint8_t>> FindOwnResource(const std::string& type, uint32_t id) {
  // Loaded on the first call and reused by every later one.
  static const OwnBundle own = LoadOwnBundle();
  if (!own.layout) return std::nullopt;
  for (const BundleEntry& e : own.layout->entries) {
    // The span points into the kept mapping, so it outlives this call.
    if (e.type == type && e.id == id) return EntryBytes(own.file, e);
  }
  return std::nullopt;
}

// Entry bytes are copied out because the mapping is unmapped on return; a file without a bundle
// gives an empty list.
std::optional<std::vector<ResourceEntry>> ReadResources(const std::string& path) {
  std::string error;
  std::optional<FileMapping> mapping = FileMapping::Open(path, &error);
  if (!mapping) return std::nullopt;
  std::optional<BundleLayout> layout = ParseBundle(mapping->bytes());
  if (!layout) return std::nullopt;

  std::vector<ResourceEntry> entries;
  for (const BundleEntry& e : layout->entries) {
    std::span<const uint8_t> bytes = EntryBytes(mapping->bytes(), e);
    entries.push_back({e.type, e.id, {bytes.begin(), bytes.end()}});
  }
  return entries;
}

bool UpdateResources(const std::string& path, const std::vector<ResourceEntry>& entries,
                     std::string* error) {
  std::string why;
  std::optional<FileMapping> mapping = FileMapping::Open(path, &why);
  if (!mapping) {
    if (error) *error = why;
    return false;
  }
  std::optional<BundleLayout> layout = ParseBundle(mapping->bytes());
  if (!layout) {
    if (error) *error = "the resources of " + path + " are damaged";
    return false;
  }

  // Existing entries keep their place; a new entry replaces the one with its (type, id) or
  // comes after all others.
  std::vector<ResourceEntry> merged;
  for (const BundleEntry& e : layout->entries) {
    std::span<const uint8_t> bytes = EntryBytes(mapping->bytes(), e);
    merged.push_back({e.type, e.id, {bytes.begin(), bytes.end()}});
  }
  // When `entries` itself repeats a (type, id), the first is appended and the later one overwrites
  // its data.
  for (const ResourceEntry& e : entries) {
    bool replaced = false;
    for (ResourceEntry& old : merged) {
      if (old.type == e.type && old.id == e.id) {
        old.data = e.data;
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.push_back(e);
  }

  // base_size comes from the old trailer, so the old bundle is dropped and replaced, not appended
  // to.
  std::optional<std::vector<uint8_t>> bundle = BuildBundle(layout->base_size, merged);
  if (!bundle) {
    if (error) *error = "a resource type is empty or longer than 64 characters";
    return false;
  }

  // Write beside the target and rename over it, so the target is either the old file or the
  // whole new one.
  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the XXXXXX and creates the file exclusively, in the target's folder so that
  // rename stays on one file system.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot create a file beside", path);
    return false;
  }
  std::span<const uint8_t> base = mapping->bytes().first(static_cast<size_t>(layout->base_size));
  // 07777 keeps only the permission bits, so an executable stays executable; fsync puts the data
  // on disk before rename makes it visible.
  bool ok = WriteAll(fd, base) && WriteAll(fd, *bundle) &&
            ::fchmod(fd, mapping->mode() & 07777) == 0 && ::fsync(fd) == 0;
  if (!ok) why = ErrnoText("cannot write", temp);
  // close can report a late write error, so it also fails the update; when writing already failed,
  // that first reason is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = ErrnoText("cannot write", temp);
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    why = ErrnoText("cannot replace", path);
  }
  // On failure the temporary file is removed and path is left as it was.
  if (!ok) {
    ::unlink(temp.c_str());
    if (error) *error = why;
  }
  return ok;
}

}  // namespace orvanel::platform
