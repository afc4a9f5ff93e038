#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <utility>

// shlobj.h needs windows.h before it.
#include "platform/win32/windows_api.h"
#include <shlobj.h>

namespace orvanel::platform {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// Opened for reading; others may read too, and rename or delete it (the running client is
// renamed by its self-update while its digest may be taken). INVALID_HANDLE_VALUE when it
// cannot be had.
HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsRegularFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<uint64_t> SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

// One ReadFile at `offset`, whatever the file position: the offset travels in the OVERLAPPED
// record (a synchronous handle still reads there and waits for the data).
bool ReadOnceAt(HANDLE file, uint64_t offset, uint8_t* out, DWORD size, DWORD* got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  *got = 0;
  if (ReadFile(file, out, size, got, &at)) return true;
  return GetLastError() == ERROR_HANDLE_EOF;  // reading at or past the end: 0 bytes
}

// ReadFile takes at most a DWORD at a time; we ask for less so a huge request never wraps.
constexpr size_t kMaxReadPiece = 1u << 30;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool WriteAllTo(HANDLE file, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxReadPiece));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// The identity of the file a path names: volume and file index. nullopt when it cannot be opened.
std::optional<std::pair<DWORD, uint64_t>> FileIdentity(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

std::wstring FullPathOf(const std::string& path) {
  std::wstring wide = win32::AnsiToWide(path);
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  return full;
}

}  // namespace

// Like PathFileExists: anything the name stands for, file or folder.
bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteFileAt(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool MakeFileNormal(const std::string& path) {
  return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

void NotifyShellAssociationsChanged() {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::string& path, size_t max_bytes) {
  std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(path);
  if (!file) return std::nullopt;
  std::optional<uint64_t> size = file->Size();
  if (!size) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(*size, max_bytes)));
  if (!file->ReadAt(0, bytes)) return std::nullopt;
  return bytes;
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAllTo(file, bytes);
  return CloseHandle(file) && ok;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectoryAt(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) || IsDirectory(path);
}

// The copy is written beside the target and moved over it, so a failed copy leaves no half
// file and the target is either the old file or the whole new one.
bool CopyFileReplacing(const std::string& from, const std::string& to) {
  if (!ReadOnlyFile::Open(from)) return false;  // a regular file to copy, or nothing happens
  std::string directory = DirectoryOf(to);
  char temp[MAX_PATH + 1] = {};
  if (GetTempFileNameA(directory.empty() ? "." : directory.c_str(), "orv", 0, temp) == 0) return false;
  bool ok = CopyFileA(from.c_str(), temp, FALSE) &&
            MoveFileExA(temp, to.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) {
    SetFileAttributesA(temp, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(temp);
  }
  return ok;
}

bool RenameFileReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// A directory link (a reparse point) is listed as no directory, so a search stays in its tree.
std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA(JoinPath(path, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    bool is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entries.push_back({name, is_directory});
  } while (FindNextFileA(search, &found));
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  if (!complete) return std::nullopt;
  return entries;
}

std::string JoinPath(const std::string& directory, const std::string& relative) {
  std::string tail = relative;
  std::replace(tail.begin(), tail.end(), '/', '\\');
  if (directory.empty()) return tail;
  size_t start = tail.find_first_not_of('\\');
  tail.erase(0, start == std::string::npos ? tail.size() : start);
  return WithTrailingSeparator(directory) + tail;
}

// C:\Games\a.exe -> C:\Games, and C:\a.exe -> C:\ (the root stays the root).
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return "";
  if (cut == 0) return path.substr(0, 1);
  if (cut == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, cut);
}

std::string WithTrailingSeparator(const std::string& directory) {
  if (!directory.empty() && IsSeparator(directory.back())) return directory;
  return directory + "\\";
}

// Full paths compared without regard to letter case; where both exist, the same file reached
// by two names (a link, a short name) counts as equal too.
bool PathsEqual(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::wstring full_a = FullPathOf(a);
  std::wstring full_b = FullPathOf(b);
  if (CompareStringOrdinal(full_a.c_str(), static_cast<int>(full_a.size()), full_b.c_str(),
                           static_cast<int>(full_b.size()), TRUE) == CSTR_EQUAL) {
    return true;
  }
  std::optional<std::pair<DWORD, uint64_t>> id_a = FileIdentity(a);
  return id_a && id_a == FileIdentity(b);
}

std::optional<bool> IsFileHidden(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool HideFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) return true;
  return SetFileAttributesA(path.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN) != 0;
}

void NotifyShellAttributesChanged(const std::string& path) {
  SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHA, path.c_str(), nullptr);
}

// Windows has no execute permission: `program` changes nothing here.
std::optional<WritableFile> WritableFile::Create(const std::string& path, bool /*program*/) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  return WritableFile(FromHandle(file));
}

WritableFile::WritableFile(WritableFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

WritableFile::~WritableFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool WritableFile::Write(std::span<const uint8_t> bytes) { return WriteAllTo(AsHandle(handle_), bytes); }

bool WritableFile::Flush() { return FlushFileBuffers(AsHandle(handle_)) != 0; }

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  if (!IsRegularFile(file)) {
    CloseHandle(file);
    return std::nullopt;
  }
  return ReadOnlyFile(FromHandle(file));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

std::optional<uint64_t> ReadOnlyFile::Size() const { return SizeOf(AsHandle(handle_)); }

bool ReadOnlyFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    DWORD piece = static_cast<DWORD>(std::min(out.size() - done, kMaxReadPiece));
    DWORD got = 0;
    if (!ReadOnceAt(AsHandle(handle_), offset + done, out.data() + done, piece, &got) || got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

// The mapping needs neither the file nor the mapping handle once the view exists: both are
// closed at once and the view alone keeps the bytes.
std::optional<MappedFile> MappedFile::Open(const std::string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<uint64_t> size = IsRegularFile(file) ? SizeOf(file) : std::nullopt;
  if (!size || *size > SIZE_MAX) {
    CloseHandle(file);
    return std::nullopt;
  }
  if (*size == 0) {  // a file of no bytes cannot be mapped, and needs no mapping
    CloseHandle(file);
    return MappedFile(nullptr, 0, -1);
  }
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (mapping == nullptr) return std::nullopt;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  if (view == nullptr) return std::nullopt;
  return MappedFile(static_cast<const uint8_t*>(view), static_cast<size_t>(*size), 0);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { Release(); }

void MappedFile::Release() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  handle_ = -1;
}

}  // namespace orvanel::platform
