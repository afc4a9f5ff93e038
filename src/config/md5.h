#pragma once
// MD5 (RFC 1321), computed by our own implementation.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace orvanel::config {

class Md5 {
 public:
  Md5();
  void Update(std::span<const uint8_t> bytes);
  std::array<uint8_t, 16> Final();

 private:
  void Transform(const uint8_t block[64]);
  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes fed so far
  uint8_t buffer_[64] = {};
};

// 32 lowercase hexadecimal characters, high nibble first.
std::string DigestHex(const std::array<uint8_t, 16>& digest);

// MD5 of a byte range as 32 lowercase hexadecimal characters.
std::string Md5Hex(std::span<const uint8_t> bytes);

}  // namespace orvanel::config
