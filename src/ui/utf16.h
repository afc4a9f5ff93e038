#pragma once
// UTF-16 texts of the window layer as UTF-8.

#include <string>
#include <string_view>

namespace orvanel::ui {

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace orvanel::ui
