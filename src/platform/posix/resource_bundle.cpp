/*
 * Reads and writes the bundle laid out in resource_bundle.h. ParseBundle checks the trailer, then
 * walks the directory record by record and rejects any length, offset or size that reaches outside
 * its bounds, and any repeated (type, id). BuildBundle lays the entry bytes end to end from
 * base_size, writes the directory after them and ends with the trailer.
 */
#include "platform/posix/resource_bundle.h"

#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "base/bytes.h"

namespace orvanel::platform {
namespace {

// Type length, id, offset and size around the type text.
constexpr size_t kRecordFixedSize = 4 + 4 + 8 + 8;

// The same bounds ParseBundle enforces on type_length, so a bundle built here can be parsed again.
bool ValidType(const std::string& type) {
  return !type.empty() && type.size() <= kBundleMaxTypeLength;
}

void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out->insert(out->end(), b, b + 4);
}

void AppendLe64(std::vector<uint8_t>* out, uint64_t v) {
  uint8_t b[8];
  StoreLe64(b, v);
  out->insert(out->end(), b, b + 8);
}

}  // namespace

std::optional<BundleLayout> ParseBundle(std::span<const uint8_t> file) {
  const uint64_t file_size = file.size();
  // Too short for a trailer, or no magic: the whole file is the executable with no resources,
  // which is a success.
  if (file_size < kBundleTrailerSize || std::memcmp(file.data() + file_size - sizeof kBundleMagic,
                                                    kBundleMagic, sizeof kBundleMagic) != 0) {
    return BundleLayout{file_size, {}};
  }

  const uint8_t* trailer = file.data() + file_size - kBundleTrailerSize;
  const uint64_t start = LoadLe64(trailer);
  const uint64_t dir_offset = LoadLe64(trailer + 8);
  const uint32_t dir_size = LoadLe32(trailer + 16);
  const uint32_t count = LoadLe32(trailer + 20);

  // The directory runs from its offset right up to the trailer; the entries lie between the
  // bundle start and the directory.
  const uint64_t dir_end = file_size - kBundleTrailerSize;
  // These checks order start <= dir_offset <= dir_end and make dir_size fill that gap exactly, so
  // the later subtractions from dir_offset and dir_size cannot wrap.
  if (start > dir_offset || dir_offset > dir_end || dir_end - dir_offset != dir_size) {
    return std::nullopt;
  }
  // A record takes at least 25 bytes (24 fixed plus one type byte), so a 250-byte directory allows
  // at most 10 entries; a larger count is refused before reserve allocates for it.
  if (count > dir_size / (kRecordFixedSize + 1)) return std::nullopt;

  BundleLayout layout;
  layout.base_size = start;
  layout.entries.reserve(count);
  std::set<std::pair<std::string, uint32_t>> seen;

  const uint8_t* dir = file.data() + dir_offset;
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (dir_size - pos < 4) return std::nullopt;
    const uint32_t type_length = LoadLe32(dir + pos);
    pos += 4;
    if (type_length == 0 || type_length > kBundleMaxTypeLength) return std::nullopt;
    // After the length field the record still needs the type text plus 20 bytes of id, offset and
    // size.
    if (dir_size - pos < type_length + kRecordFixedSize - 4) return std::nullopt;

    BundleEntry entry;
    entry.type.assign(reinterpret_cast<const char*>(dir + pos), type_length);
    pos += type_length;
    entry.id = LoadLe32(dir + pos);
    entry.offset = LoadLe64(dir + pos + 4);
    entry.size = LoadLe64(dir + pos + 12);
    pos += kRecordFixedSize - 4;

    // Comparing size with the room left, rather than adding offset and size, keeps a huge size
    // from overflowing past the check.
    if (entry.offset < start || entry.offset > dir_offset ||
        entry.size > dir_offset - entry.offset) {
      return std::nullopt;
    }
    if (!seen.emplace(entry.type, entry.id).second) return std::nullopt;
    layout.entries.push_back(std::move(entry));
  }
  // Bytes left over after count records also mean damage.
  if (pos != dir_size) return std::nullopt;
  return layout;
}

std::optional<std::vector<uint8_t>> BuildBundle(uint64_t base_size,
                                                const std::vector<ResourceEntry>& entries) {
  if (entries.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  std::set<std::pair<std::string, uint32_t>> seen;
  for (const ResourceEntry& e : entries) {
    // Every entry is checked before any byte is produced.
    if (!ValidType(e.type) || !seen.emplace(e.type, e.id).second) return std::nullopt;
  }

  std::vector<uint8_t> out;
  std::vector<uint8_t> dir;
  for (const ResourceEntry& e : entries) {
    AppendLe32(&dir, static_cast<uint32_t>(e.type.size()));
    dir.insert(dir.end(), e.type.begin(), e.type.end());
    AppendLe32(&dir, e.id);
    // The offset is taken before the data is appended, so it is where this entry will start: with
    // base_size 1000 and entries of 10 and 20 bytes, the offsets are 1000 and 1010, and the
    // directory then starts at 1030.
    AppendLe64(&dir, base_size + out.size());
    AppendLe64(&dir, e.data.size());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  if (dir.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;

  const uint64_t dir_offset = base_size + out.size();
  out.insert(out.end(), dir.begin(), dir.end());

  uint8_t trailer[kBundleTrailerSize];
  StoreLe64(trailer, base_size);
  StoreLe64(trailer + 8, dir_offset);
  StoreLe32(trailer + 16, static_cast<uint32_t>(dir.size()));
  StoreLe32(trailer + 20, static_cast<uint32_t>(entries.size()));
  std::memcpy(trailer + 24, kBundleMagic, sizeof kBundleMagic);
  out.insert(out.end(), trailer, trailer + kBundleTrailerSize);
  return out;
}

}  // namespace orvanel::platform
