#pragma once
// Base64 with the standard alphabet ("+", "/", "=" padding).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvanel::config {

// Decodes `text` into `dest`. Leading blanks and tabs are skipped; trailing blanks, tabs, CR,
// LF and "-" are dropped. The rest must be a multiple of 4 characters of the alphabet ("="
// ends the data). Returns the number of bytes written, or a negative number on an error, in
// which case the bytes decoded before the error stay written. Never writes past dest.size().
int Base64Decode(std::string_view text, std::span<uint8_t> dest);

std::string Base64Encode(std::span<const uint8_t> bytes);

}  // namespace orvanel::config
