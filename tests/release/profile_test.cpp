// The settings file: profile texts read and written as the profile functions do, the release
// mode flags and the release-directory rule.

#include "release/profile.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "release/settings.h"
#include "support/sandbox.h"

namespace orvanel::release {
namespace {

using testing::Sandbox;

TEST(ProfileTest, ReadsValuesAsTheProfileFunctionsDo) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"[PATH]\nStart=/a\n", "Start", "/a"},
      {"[path]\nSTART = /a b \t\n", "start", "/a b"},
      {"[PATH]\r\nGame=\"/q r\"\r\n", "Game", "/q r"},
      {"[PATH]\nGame='/q'\n", "Game", "/q"},
      {"[PATH]\nGame=\"/q\n", "Game", "\"/q"},
      {" [ Path ] \nA=1", "a", "1"},
      {"\xEF\xBB\xBF[PATH]\nA=1\n", "A", "1"},
      {"[PATH]\nStart=\n", "Start", ""},
      {"[PATH]\nGame=/g\r", "Game", "/g"},  // a last line without its "\n"
      {"[OTHER]\nStart=x\n[PATH]\nGame=y\n", "Start", std::nullopt},
      {"[PATH]\nGame=y\n[OTHER]\nStart=x\n", "Start", std::nullopt},
      {"[PATH]\n;Start=x\nStart=y\n", "Start", "y"},
      {"Start=x\n", "Start", std::nullopt},
      {"", "Start", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileValue(c.text, "PATH", c.key), c.value) << c.text;
  }
}

TEST(ProfileTest, WritesKeepEveryOtherLine) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"", "Start", "/a", "[PATH]\nStart=/a\n"},
      {"[PATH]\nStart=/a\nGame=/g\n", "START", "/b", "[PATH]\nSTART=/b\nGame=/g\n"},
      {"[PATH]\nStart=/a\n\n[OTHER]\nx=1\n", "Game", "/g",
       "[PATH]\nStart=/a\nGame=/g\n\n[OTHER]\nx=1\n"},
      {"; note\n[OTHER]\nx=1", "Start", "/a", "; note\n[OTHER]\nx=1\n[PATH]\nStart=/a\n"},
      {"[PATH]\r\nStart=/a\r\n", "Game", "/g", "[PATH]\r\nStart=/a\r\nGame=/g\r\n"},
      {"[PATH]\nStart=/a", "Game", "/g", "[PATH]\nStart=/a\nGame=/g\n"},
      {"[PATH]\nStart=/a", "Start", "", "[PATH]\nStart="},
      {"\xEF\xBB\xBF[path]\n", "Game", "/g", "\xEF\xBB\xBF[path]\nGame=/g\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithProfileValue(c.text, "PATH", c.key, c.value), c.expected) << c.text;
  }
}

// Found by the fuzzer: the line end added after a last line "Game=/g\r" made its "\r" part of
// a "\r\n", and the value of Game changed from "/g\r" to "/g" by a write of another key.
TEST(ProfileTest, AWriteNeverChangesAnotherKeysValue) {
  const std::string text = "[PATH]\nGame=/g\r";
  const std::string written = WithProfileValue(text, "PATH", "Start", "/a");
  EXPECT_EQ(ProfileValue(text, "PATH", "Game"), "/g");
  EXPECT_EQ(ProfileValue(written, "PATH", "Game"), "/g");
  EXPECT_EQ(ProfileValue(written, "PATH", "Start"), "/a");
}

TEST(ProfileTest, AFileIsCreatedOnWriteAndReadsEmptyWhenMissing) {
  Sandbox sandbox;
  const std::string path = sandbox.Path("Orvanel.ini");
  EXPECT_EQ(ReadProfileValue(path, "PATH", "Start"), std::nullopt);
  sandbox.Write("Orvanel.ini", "; the player's own note\n");
  ASSERT_TRUE(WriteProfileValue(path, "PATH", "Start", "/s"));
  ASSERT_TRUE(WriteProfileValue(path, "PATH", "Game", "/g/"));
  EXPECT_EQ(sandbox.Read("Orvanel.ini"), "; the player's own note\n[PATH]\nStart=/s\nGame=/g/\n");
  EXPECT_FALSE(WriteProfileValue(path, "PATH", "Game", "/a\n[EVIL]"));
  EXPECT_FALSE(WriteProfileValue(sandbox.Path("missing/Orvanel.ini"), "PATH", "Game", "/g"));
  EXPECT_EQ(ReadProfileValue(path, "path", "game"), "/g/");
}

TEST(SettingsTest, ReleaseModeTableAndReleaseDirectoryRule) {
  struct Case {
    int32_t release_type;
    const char*
        flags;  // IsReleaseCurrentDir, isReleaseEnableSpecifyingReleaseDir, isEnableSearchKeyword
    const char* directory;
  };
  const Case cases[] = {
      {0, "000", "/start"}, {1, "100", "/start"}, {2, "010", "/game"},
      {3, "001", "/game"},  {4, "000", "/start"}, {-1, "000", "/start"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    Settings settings;
    settings.SetPath(sandbox.Path("Orvanel.ini"));
    settings.Write(kStartKey, "/start");
    settings.Write(kGameKey, "/game");
    RecordReleaseMode(settings, c.release_type);
    std::string flags = settings.Read(kReleaseCurrentDirKey, kFlagValueSize) +
                        settings.Read(kSpecifyingReleaseDirKey, kFlagValueSize) +
                        settings.Read(kSearchKeywordKey, kFlagValueSize);
    EXPECT_EQ(flags, c.flags) << c.release_type;
    EXPECT_EQ(ReleaseDirectory(settings), c.directory) << c.release_type;
  }
}

TEST(SettingsTest, TheRuleTakesTheFirstSetFlagAndOnlyOneCountsAsSet) {
  struct Case {
    const char* current;
    const char* specifying;
    const char* keyword;
    bool start;
  };
  const Case cases[] = {
      {"1", "1", "1", true},   {"0", "1", "1", false}, {"0", "0", "1", false},
      {"0", "0", "0", true},   {"", "", "", true},     {"yes", "true", "0", true},
      {"01", "0", "1", false},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    sandbox.Write("Orvanel.ini", std::string("[PATH]\nIsReleaseCurrentDir=") + c.current +
                                     "\nisReleaseEnableSpecifyingReleaseDir=" + c.specifying +
                                     "\nisEnableSearchKeyword=" + c.keyword + "\n");
    Settings settings;
    settings.SetPath(sandbox.Path("Orvanel.ini"));
    EXPECT_EQ(ReleaseInStartDirectory(settings), c.start) << c.current << c.specifying << c.keyword;
  }
}

TEST(SettingsTest, ValuesBeyondTheirBufferAreNeverCut) {
  Sandbox sandbox;
  Settings settings;
  EXPECT_EQ(settings.Read(kStartKey), "");  // no path yet: everything reads empty
  EXPECT_FALSE(settings.Write(kStartKey, "/s"));
  EXPECT_FALSE(platform::PathExists(sandbox.Path("Orvanel.ini")));

  settings.SetPath(sandbox.Path("Orvanel.ini"));
  const std::string longest = "/" + std::string(598, 'p');
  EXPECT_TRUE(settings.Write(kStartKey, longest));
  EXPECT_EQ(settings.Read(kStartKey), longest);
  EXPECT_FALSE(settings.Write(kGameKey, longest + "q"));
  EXPECT_EQ(settings.Read(kGameKey), "");

  sandbox.Write("Orvanel.ini", "[PATH]\nGame=/" + std::string(599, 'g') + "\n");
  EXPECT_EQ(settings.Read(kGameKey), "");
}

}  // namespace
}  // namespace orvanel::release
