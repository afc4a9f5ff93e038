#pragma once
// Conversions between the narrow native encoding and UTF-8.
// The narrow native encoding is the ANSI code page on Windows and UTF-8 elsewhere.

#include <optional>
#include <string>
#include <string_view>

namespace orvanel::platform {

// nullopt when the text cannot be represented in the target encoding.
std::optional<std::string> NarrowToUtf8(std::string_view narrow);
std::optional<std::string> Utf8ToNarrow(std::string_view utf8);

}  // namespace orvanel::platform
