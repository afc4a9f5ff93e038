#pragma once
// Profile (INI) texts as the Windows profile functions read and write them: "[section]" lines
// and "key=value" lines, section and key names compared without regard to case.

#include <optional>
#include <string>
#include <string_view>

namespace orvanel::release {

// The value of `key` in the first `section`, without the blanks around it and without one pair
// of matching quotes around it; nullopt when the key is missing.
std::optional<std::string> ProfileValue(std::string_view text, std::string_view section,
                                        std::string_view key);

// The text with `key` of `section` set to `value`: its line rewritten in place, else a line
// added after the section's last entry, else the section added at the end. Every other line
// stays as it was, line ends included.
std::string WithProfileValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

// The same on a file. A missing or unreadable file reads as empty.
std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                            std::string_view key);
// Creates the file when needed; written beside and moved over, so a failed write leaves the old
// file. False when the key or value holds a line end, or the file cannot be written.
bool WriteProfileValue(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value);

}  // namespace orvanel::release
