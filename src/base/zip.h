#pragma once
// ZIP archives in memory: a reader for the skin archive carried as a resource and a writer for
// the packaging tool. Methods "stored" (0) and "deflate" (8); no encryption, no ZIP64, one disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

// Larger entries are refused by the reader and the writer.
inline constexpr uint64_t kZipMaxEntrySize = 64ull * 1024 * 1024;

enum class ZipMethod : uint16_t { kStored = 0, kDeflate = 8 };

// One member as the central directory describes it.
struct ZipEntryInfo {
  std::string name;  // as stored, "/" between folders; folders end with "/"
  ZipMethod method = ZipMethod::kStored;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint32_t local_header_offset = 0;

  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
 public:
  // Reads the end record and the central directory of `archive`, which must outlive the
  // reader. nullopt when they are missing or damaged, or use what this reader does not support.
  static std::optional<ZipReader> Open(std::span<const uint8_t> archive);

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }

  // The first entry of that exact name, or nullptr.
  const ZipEntryInfo* Find(std::string_view name) const;

  // An entry's content: its local header checked, inflated when deflated, CRC-32 checked.
  // nullopt when any of that fails.
  std::optional<std::vector<uint8_t>> Read(const ZipEntryInfo& entry) const;
  std::optional<std::vector<uint8_t>> Read(std::string_view name) const;

 private:
  explicit ZipReader(std::span<const uint8_t> archive) : archive_(archive) {}
  std::span<const uint8_t> archive_;
  std::vector<ZipEntryInfo> entries_;
};

struct ZipFile {
  std::string name;
  std::vector<uint8_t> data;
};

// An archive holding `files` in the given order. With kDeflate an entry is deflated unless that
// does not make it smaller, in which case it is stored. nullopt when a name is empty or longer
// than 65535 bytes, an entry is larger than kZipMaxEntrySize, or there are more than 65535
// entries or 4 GiB in all.
std::optional<std::vector<uint8_t>> WriteZip(const std::vector<ZipFile>& files, ZipMethod method);

}  // namespace orvanel
