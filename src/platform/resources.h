#pragma once
// Resources carried inside an executable: (type, numeric id) -> bytes.
// Types are names ("TEXT", "ZIP") or numbers written "#2" (bitmap), "#14" (icon group).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvanel::platform {

inline constexpr const char* kBitmapType = "#2";
inline constexpr const char* kIconGroupType = "#14";

struct ResourceEntry {
  std::string type;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// A resource of the running executable; the bytes stay valid for the life of the process.
// nullopt when there is no such resource.
std::optional<std::span<const uint8_t>> FindOwnResource(const std::string& type, uint32_t id);

// Every resource that the executable at `path` carries (empty when it carries none);
// nullopt when the file cannot be read or its resources are damaged.
std::optional<std::vector<ResourceEntry>> ReadResources(const std::string& path);

// Adds or replaces the given resources in the executable at `path`, keeping all others.
// On failure `error` says why and the file is left as it was.
bool UpdateResources(const std::string& path, const std::vector<ResourceEntry>& entries,
                     std::string* error);

}  // namespace orvanel::platform
