#pragma once
// The resource bundle that carries a POSIX executable's resources, appended to its end.
//
//   [ the executable as built ][ entry bytes ... ][ directory ][ trailer, 32 bytes ]
//
// Directory, one record per entry: type length (u32), type text, id (u32), offset (u64),
// size (u64). Offsets are from the start of the file.
// Trailer, the last 32 bytes of the file: bundle start (u64, where the executable as built
// ends), directory offset (u64), directory size (u32), entry count (u32), magic "ORVNRES1".
// All integers are little-endian. A file that does not end with the magic has no bundle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace orvanel::platform {

inline constexpr char kBundleMagic[8] = {'O', 'R', 'V', 'N', 'R', 'E', 'S', '1'};
inline constexpr size_t kBundleTrailerSize = 32;
inline constexpr size_t kBundleMaxTypeLength = 64;

// Where one entry's bytes lie in the file.
struct BundleEntry {
  std::string type;
  uint32_t id = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct BundleLayout {
  uint64_t base_size = 0;  // the executable without its bundle
  std::vector<BundleEntry> entries;
};

// Reads the bundle at the end of `file`. A file without the magic gives base_size = its size
// and no entries; nullopt when a bundle is there but damaged (an offset or size outside the
// file, a malformed directory, an entry given twice).
std::optional<BundleLayout> ParseBundle(std::span<const uint8_t> file);

// The bytes to append to an executable of `base_size` bytes so that it carries `entries`.
// nullopt when an entry's type is empty or longer than kBundleMaxTypeLength, or when two
// entries share a (type, id).
std::optional<std::vector<uint8_t>> BuildBundle(uint64_t base_size,
                                                const std::vector<ResourceEntry>& entries);

// The bytes of one entry, from a file that ParseBundle accepted.
inline std::span<const uint8_t> EntryBytes(std::span<const uint8_t> file, const BundleEntry& e) {
  return file.subspan(static_cast<size_t>(e.offset), static_cast<size_t>(e.size));
}

}  // namespace orvanel::platform
