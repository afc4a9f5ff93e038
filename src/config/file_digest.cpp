/*
 * Computes the MD5 of a file's whole content as lowercase hex. The file is opened read-only and
 * its size is checked first, then the hasher is fed from one reusable 8192-byte buffer.
 */
#include "config/file_digest.h"

#include <algorithm>
#include <array>

#include "config/md5.h"
#include "platform/files.h"

namespace orvanel::config {

std::optional<std::string> FileDigest(const std::string& path) {
  std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
  if (!file) return std::nullopt;
  std::optional<uint64_t> size = file->Size();
  // A size of 0 skips the loop and yields the digest of no bytes.
  if (!size || *size > kFileDigestMaxSize) return std::nullopt;

  // Each piece is read at its own offset, never more than 8192 bytes at once.
  std::array<uint8_t, 8192> piece;
  Md5 md5;
  for (uint64_t offset = 0; offset < *size;) {
    // The last piece is the remainder: a 20000-byte file is read as 8192, 8192 and 3616 bytes.
    size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), *size - offset));
    std::span<uint8_t> out(piece.data(), count);
    if (!file->ReadAt(offset, out)) return std::nullopt;
    md5.Update(out);
    offset += count;
  }
  return DigestHex(md5.Final());
}

}  // namespace orvanel::config
