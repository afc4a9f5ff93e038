// Locating the game directory: the keyword search over a tree of fake drives, the modes with the
// user's answers, and the shortcut copy.

#include "release/game_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "release_fixture.h"

namespace orvanel::release {
namespace {

using testing::ReleaseFixture;

// Entries ending in "/" are directories, others files.
void MakeTree(ReleaseFixture& fixture, const std::vector<std::string>& entries) {
  // Directories go through fixture.Dir; each file gets the single byte x, enough for a keyword
  // file to exist.
  for (const std::string& entry : entries) {
    if (entry.ends_with("/")) {
      fixture.Dir(entry.substr(0, entry.size() - 1));
    } else {
      fixture.sandbox().Write(entry, "x");
    }
  }
}

std::vector<std::string> Relative(ReleaseFixture& fixture, std::vector<std::string> paths) {
  // Strips the sandbox root and its separator, then sorts, so the order in which the search visits
  // paths does not matter.
  for (std::string& p : paths) p = p.substr(fixture.sandbox().root().size() + 1);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string GameRelative(ReleaseFixture& fixture) {
  std::string game = fixture.settings().Read(kGameKey);
  // The stored Game path is cut the same way. An empty setting stays empty, and a found directory
  // keeps its trailing separator, as in c/x/.
  return game.empty() ? "" : game.substr(fixture.sandbox().root().size() + 1);
}

// Sets ORVANEL_SEARCH_ROOTS for one scope and removes it on destruction; any value set before is
// not restored.
class ScopedSearchRoots {
 public:
  explicit ScopedSearchRoots(const std::string& roots) {
    setenv("ORVANEL_SEARCH_ROOTS", roots.c_str(), 1);
  }
  ~ScopedSearchRoots() { unsetenv("ORVANEL_SEARCH_ROOTS"); }
};

TEST(KeywordSearchTest, ExaminesEachRootAndThreeLevelsBelowItSkippingWindowsAtTheTop) {
  ReleaseFixture fixture;
  ReleaseContext& context = fixture.MakeContext(testing::Bytes("game"));
  // c/a/b/c/d is four levels down and is not examined. WINDOWS and windows directly under c are
  // skipped in either case, while c/g/windows lower down is examined. The file is not a directory,
  // and the missing root none leaves no entry.
  MakeTree(fixture,
           {"c/a/b/c/d/", "c/WINDOWS/x/", "c/windows/", "c/file.txt", "c/g/windows/", "d/e/"});
  KeywordSearch(
      context,
      {fixture.sandbox().Path("c"), fixture.sandbox().Path("d"), fixture.sandbox().Path("none")},
      {"nothing-here"});
  EXPECT_EQ(
      Relative(fixture, fixture.examined()),
      (std::vector<std::string>{"c", "c/a", "c/a/b", "c/a/b/c", "c/g", "c/g/windows", "d", "d/e"}));
  EXPECT_EQ(GameRelative(fixture), "");
}

TEST(KeywordSearchTest, KeywordRules) {
  std::vector<std::string> twenty_one;
  for (int i = 1; i <= 21; ++i) twenty_one.push_back("k" + std::to_string(i));
  // Lists k<from> to k<to> under dir except k<skip>, so each limit case leaves out exactly one
  // keyword.
  auto files_in = [](const std::string& dir, int from, int to, int skip) {
    std::vector<std::string> files;
    for (int i = from; i <= to; ++i) {
      if (i != skip) files.push_back(dir + "/k" + std::to_string(i));
    }
    return files;
  };
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    std::vector<std::string> keywords;
    std::string game;
    // Whether root d was reached, which shows whether a match under c ended the search.
    bool d_examined;
  };
  // c/x/y/z/w lies four levels below c and is not examined, so z's match stands. The backslash
  // keyword is matched as a path below the candidate. An empty keyword ends the table, so a
  // leading one leaves nothing to match and the search goes on to d.
  const Case cases[] = {
      {"a match on a root", {"c/game.bin", "c/t/", "d/game.bin"}, {"game.bin"}, "c/", false},
      {"the root's first top-level directory may overwrite it",
       {"c/game.bin", "c/t/game.bin"},
       {"game.bin"},
       "c/t/",
       false},
      {"a later match in the same subtree overwrites",
       {"c/t/game.bin", "c/t/deep/game.bin"},
       {"game.bin"},
       "c/t/deep/",
       false},
      {"three levels below the root",
       {"c/x/y/z/game.bin", "c/x/y/z/w/game.bin"},
       {"game.bin"},
       "c/x/y/z/",
       false},
      {"keyword paths with backslashes",
       {"c/x/bin/game.exe", "c/y/game.exe"},
       {"bin\\game.exe"},
       "c/x/",
       false},
      {"all keywords must exist", {"c/x/a", "c/y/a", "c/y/b"}, {"a", "b"}, "c/y/", false},
      {"an empty entry ends the table", {"c/x/k1"}, {"k1", "", "missing"}, "c/x/", false},
      {"an empty table never matches", {"c/x/k1"}, {"", "k1"}, "", true},
      {"no keywords never match", {"c/x/k1"}, {}, "", true},
      {"the read-back after the top-level directory ends the search",
       {"c/x/game.bin", "d/game.bin"},
       {"game.bin"},
       "c/x/",
       false},
  };
  for (const Case& c : cases) {
    ReleaseFixture fixture;
    ReleaseContext& context = fixture.MakeContext(testing::Bytes("game"));
    MakeTree(fixture, c.tree);
    // Root d exists in every case, so whether it was examined can be checked even when the tree
    // has nothing there.
    fixture.Dir("d");
    KeywordSearch(context, {fixture.sandbox().Path("c"), fixture.sandbox().Path("d")}, c.keywords);
    EXPECT_EQ(GameRelative(fixture), c.game) << c.what;
    std::vector<std::string> examined = Relative(fixture, fixture.examined());
    EXPECT_EQ(std::count(examined.begin(), examined.end(), "d") == 1, c.d_examined) << c.what;
  }

  // Only the first 20 keywords take part.
  const std::pair<int, std::string> limits[] = {{21, "c/x/"}, {20, ""}};
  // With k21 missing, the first 20 keywords all still exist and c/x matches; with k20 missing,
  // nothing does.
  for (const auto& [missing, game] : limits) {
    ReleaseFixture fixture;
    ReleaseContext& context = fixture.MakeContext(testing::Bytes("game"));
    MakeTree(fixture, files_in("c/x", 1, 21, missing));
    KeywordSearch(context, {fixture.sandbox().Path("c")}, twenty_one);
    EXPECT_EQ(GameRelative(fixture), game) << "k" << missing << " missing";
  }
}

TEST(LocateGameDirectoryTest, ModesAndAnswers) {
  struct Case {
    const char* what;
    int32_t release_type;
    std::vector<std::string> tree;      // under the fake drive "c"
    std::string game_before;            // "Game" from an earlier run
    std::optional<std::string> chosen;  // the folder prompt's answer (relative)
    bool yes;                           // the answer to "choose it yourself?"
    bool located;
    std::string game;  // "Game" afterwards
    int prompts;
    int questions;
  };
  // Types 0 and 1 keep the start directory and ask nothing. Type 2 reuses an earlier Game or
  // prompts once. Type 3 reuses an earlier Game, or else searches; on no match it asks once and
  // prompts only on yes. A Game pointing at a missing path is cleared, not reused.
  const Case cases[] = {
      {"start directory", 1, {}, "", std::nullopt, false, true, "", 0, 0},
      {"no release type: start directory", 0, {}, "", std::nullopt, false, true, "", 0, 0},
      {"specified: an earlier Game is reused",
       2,
       {},
       "earlier",
       std::nullopt,
       false,
       true,
       "earlier",
       0,
       0},
      {"specified: the prompt", 2, {}, "", "chosen", false, true, "chosen", 1, 0},
      {"specified: the prompt cancelled", 2, {}, "", std::nullopt, false, false, "", 1, 0},
      {"keyword: found", 3, {"c/x/game.bin"}, "", std::nullopt, false, true, "c/x/", 0, 0},
      {"keyword: an earlier Game is reused",
       3,
       {"c/x/game.bin"},
       "earlier",
       std::nullopt,
       false,
       true,
       "earlier",
       0,
       0},
      {"keyword: not found, chosen by hand", 3, {}, "", "chosen", true, true, "chosen", 1, 1},
      {"keyword: not found, refused", 3, {}, "", "chosen", false, false, "", 0, 1},
      {"keyword: a stale Game is cleared first",
       3,
       {},
       "gone",
       std::nullopt,
       false,
       false,
       "",
       0,
       1},
  };
  for (const Case& c : cases) {
    ReleaseFixture fixture;
    ReleaseContext& context = fixture.MakeContext(testing::Bytes("game"));
    MakeTree(fixture, c.tree);
    fixture.Dir("c");
    // Restricts the search to the fake drive c.
    ScopedSearchRoots roots(fixture.sandbox().Path("c"));
    context.settings.Write(kStartKey, fixture.Dir("start"));
    // earlier names a directory that exists; gone names a path never created, so that Game value
    // is stale.
    if (c.game_before == "earlier") context.settings.Write(kGameKey, fixture.Dir("earlier"));
    if (c.game_before == "gone") context.settings.Write(kGameKey, fixture.sandbox().Path("gone"));
    int prompts = 0;
    int questions = 0;
    // The answer folder is created only when the case has one, so the prompt returns an existing
    // path or nothing.
    std::optional<std::string> chosen =
        c.chosen ? std::optional(fixture.Dir(*c.chosen)) : std::nullopt;
    context.questions.choose_folder = [&] {
      ++prompts;
      return chosen;
    };
    context.questions.ask_manual_choice = [&] {
      ++questions;
      return c.yes;
    };
    // Stores the release type in the settings that LocateGameDirectory receives through the
    // context.
    RecordReleaseMode(context.settings, c.release_type);
    EXPECT_EQ(LocateGameDirectory(context, {"game.bin"}), c.located) << c.what;
    EXPECT_EQ(GameRelative(fixture), c.game) << c.what;
    EXPECT_EQ(prompts, c.prompts) << c.what;
    EXPECT_EQ(questions, c.questions) << c.what;
  }
}

TEST(LocateGameDirectoryTest, TheShortcutIsCopiedNextToTheGameUnlessAlreadyThere) {
  ReleaseFixture fixture;
  ReleaseContext& context = fixture.MakeContext(testing::Bytes("game"));
  // This desktop entry under the sandbox's home/Desktop is the shortcut expected to be copied into
  // the start directory.
  fixture.sandbox().Write("home/Desktop/Demo.desktop", "[Desktop Entry]\nExec=\"/client\"\n");
  context.settings.Write(kStartKey, fixture.Dir("start"));
  RecordReleaseMode(context.settings, 1);
  // Mode 1 with no keywords succeeds at once and copies the shortcut along the way.
  ASSERT_TRUE(LocateGameDirectory(context, {}));
  const std::string copy = fixture.sandbox().Path("start/Demo.desktop");
  EXPECT_EQ(testing::ReadFile(copy), "[Desktop Entry]\nExec=\"/client\"\n");

  // Backdating the copy makes any rewrite show up as a changed modification time.
  utimbuf old{1000000000, 1000000000};
  utime(copy.c_str(), &old);
  CopyShortcutInto(context, fixture.sandbox().Path("start"));
  struct stat st {};
  stat(copy.c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1000000000);  // the same content is not copied again

  // Different content at the copy is overwritten with the desktop entry again.
  testing::WriteFile(copy, "changed");
  CopyShortcutInto(context, fixture.sandbox().Path("start"));
  EXPECT_EQ(testing::ReadFile(copy), "[Desktop Entry]\nExec=\"/client\"\n");
}

}  // namespace
}  // namespace orvanel::release
