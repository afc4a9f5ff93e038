// The narrow native encoding on Windows is the ANSI code page; the tests run with GBK (936), as
// the players' machines do.

#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanel::platform {
namespace {

// "游戏盾" in GBK, written out.
const std::string kShieldGbk = "\xD3\xCE\xCF\xB7\xB6\xDC";
// The same in UTF-8.
const std::string kShieldUtf8 = "\xE6\xB8\xB8\xE6\x88\x8F\xE7\x9B\xBE";

// Narrow literals are compiled into the ANSI code page while the sources stay UTF-8.
TEST(Text, NarrowLiteralsAreGbk) {
  EXPECT_EQ(kShieldGbk, std::string("游戏盾"));
  EXPECT_EQ(kShieldUtf8, std::string(reinterpret_cast<const char*>(u8"游戏盾")));
}

TEST(Text, ConvertsBothWaysAndRefusesWhatCannotBeSaid) {
  struct Case {
    const char* name;
    std::string utf8;
    std::optional<std::string> narrow;  // nullopt: Utf8ToNarrow must refuse
  };
  const Case cases[] = {
      {"empty", "", std::string()},
      {"ascii", "C:\\Games\\a.exe", std::string("C:\\Games\\a.exe")},
      {"chinese", kShieldUtf8, kShieldGbk},
      {"mixed", "[" + kShieldUtf8 + "](42%)", "[" + kShieldGbk + "](42%)"},
      {"outside GBK", "\xF0\x9F\x98\x80", std::nullopt},        // an emoji
      {"invalid UTF-8", "\xE6\xB8", std::nullopt},               // a cut-off sequence
      {"UTF-8 surrogate", "\xED\xA0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.narrow, Utf8ToNarrow(c.utf8)) << c.name;
    if (c.narrow) {
      EXPECT_EQ(std::optional<std::string>(c.utf8), NarrowToUtf8(*c.narrow)) << c.name;
    }
  }
  // A GBK lead byte without its trail byte is no text.
  EXPECT_FALSE(NarrowToUtf8("\xD3"));
  EXPECT_FALSE(NarrowToUtf8("abc\xD3"));
}

}  // namespace
}  // namespace orvanel::platform
