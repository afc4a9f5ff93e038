#pragma once
// The terminal the program was started from, if any: where the user interface draws its status
// and asks its questions when there are no windows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::platform {

// Whether standard error is a terminal, where a line can be drawn again in place.
bool ErrorStreamIsTerminal();

// Whether standard input is a terminal too: a question can be asked and answered there.
bool InputIsTerminal();

// Writes a text to standard error, whole (as far as the stream takes it).
void WriteErrorStream(std::string_view text);

// Reads one line typed on standard input, without its line end. nullopt at the end of input,
// on an error, when an interrupt arrives, or after `timeout_ms`.
std::optional<std::string> ReadInputLine(uint32_t timeout_ms);

}  // namespace orvanel::platform
