/*
 * Counts the UTF-16 length of server UTF-8 text with its own strict decoder. Only text within 100
 * units is converted to the narrow encoding and stored in the fixed field.
 */
#include "api/server_text.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text.h"

namespace orvanel::api {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid sequence starting at `pos`, 0 when none starts there.
size_t SequenceLength(std::string_view text, size_t pos, uint32_t* code_point) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
    smallest = 0x10000;
  } else {
    // A continuation byte (0x80..0xBF) or a byte of 0xF8 or more cannot lead a sequence.
    return 0;
  }
  // A sequence cut off at the end of the text is invalid.
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) return 0;
    value = value << 6 | (byte & 0x3F);
  }
  // This rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and
  // surrogate values.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

}  // namespace

size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    uint32_t code_point = 0;
    const size_t length = SequenceLength(utf8, pos, &code_point);
    if (length == 0) {
      // The scan resumes at the very next byte, so E4 41 counts as 2 units: one for the bad lead
      // byte and one for 'A'.
      ++units;  // replaced by one unit
      ++pos;
      continue;
    }
    // Supplementary code points need a surrogate pair. F0 9F 98 80 is U+1F600 and counts as 2
    // units.
    units += code_point >= 0x10000 ? 2 : 1;
    pos += length;
  }
  return units;
}

bool ConvertServerText(std::string_view utf8, FixedText<100>& out) {
  // The unit limit is checked before any conversion is tried.
  if (utf8.empty() || Utf16Units(utf8) > kServerTextMaxUnits) return false;
  const std::optional<std::string> narrow = platform::Utf8ToNarrow(utf8);
  if (!narrow || narrow->empty()) return false;
  return out.Assign(*narrow);  // refuses 100 bytes and more: the terminator must fit too
}

}  // namespace orvanel::api
