#pragma once
// The debug line: a printf-style text formatted into 512 bytes (longer texts are cut) and
// written to the debugger output and standard output.

namespace orvanel {

void DebugLine(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The same text to the debugger output only.
void DebuggerLine(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace orvanel
