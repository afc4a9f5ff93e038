# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed.cmake
# Writes a C++ source that defines `std::span<const uint8_t> NAME()` over INPUT's bytes.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <cstdint>\n#include <span>\n\n"
     "namespace orvanel::pack {\nnamespace {\nconst uint8_t kBytes[] = {\n${bytes}\n};\n}  // namespace\n"
     "std::span<const uint8_t> ${NAME}() { return kBytes; }\n}  // namespace orvanel::pack\n")
