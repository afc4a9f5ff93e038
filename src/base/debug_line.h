#pragma once
// The debug line: a printf-style text formatted into 512 bytes (longer texts are cut) and
// written to the debugger output and standard output.

#include "base/printf_format.h"

namespace orvanel {

void DebugLine(const char* format, ...) ORVANEL_PRINTF_FORMAT(1, 2);

// The same text to the debugger output only.
void DebuggerLine(const char* format, ...) ORVANEL_PRINTF_FORMAT(1, 2);

}  // namespace orvanel
