#pragma once
// The server text conversion: the UTF-8 "message" of a response, in the narrow native encoding,
// for the 100-byte field that the debug line and the error box print.

#include <cstddef>
#include <string_view>

#include "base/fixed_text.h"

namespace orvanel::api {

inline constexpr size_t kServerTextMaxUnits = 100;

// The UTF-16 units that `utf8` decodes to; a byte that starts no valid sequence counts as one.
size_t Utf16Units(std::string_view utf8);

// Fails, leaving `out` as it was, when the text is empty, needs more than 100 UTF-16 units,
// cannot be converted, or the converted text with its terminator does not fit 100 bytes.
bool ConvertServerText(std::string_view utf8, FixedText<100>& out);

}  // namespace orvanel::api
