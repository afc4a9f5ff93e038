#pragma once
// The file digest: MD5 of a whole file's content, read in pieces of at most 8192 bytes.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanel::config {

inline constexpr uint64_t kFileDigestMaxSize = 1073741824;  // 2^30 bytes

// 32 lowercase hexadecimal characters; nullopt when the file cannot be opened, is larger than
// 2^30 bytes, or a read fails. Nothing is ever created.
std::optional<std::string> FileDigest(const std::string& path);

}  // namespace orvanel::config
