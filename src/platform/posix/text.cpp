#include "platform/text.h"

namespace orvanel::platform {

// The narrow encoding is UTF-8 here: nothing to convert.
std::optional<std::string> NarrowToUtf8(std::string_view narrow) { return std::string(narrow); }
std::optional<std::string> Utf8ToNarrow(std::string_view utf8) { return std::string(utf8); }

}  // namespace orvanel::platform
