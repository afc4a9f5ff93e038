#pragma once
// Where debug lines go: the debugger output and standard output.

#include <string_view>

namespace orvanel::platform {

// Writes one already formatted text to the debugger output and to standard output, whole.
void WriteDebugLine(std::string_view text);

// Writes a text to the debugger output only (standard output does not see it).
void WriteDebuggerOnly(std::string_view text);

}  // namespace orvanel::platform
