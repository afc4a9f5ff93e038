// Shell folders, search roots, shortcuts and the terminal streams.

#include <gtest/gtest.h>

#include <string>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "platform/shortcuts.h"
#include "platform/terminal.h"
#include "platform/win32/windows_api.h"
#include "support/sandbox.h"

namespace orvanel::platform {
namespace {

TEST(ShellFolders, AppDataExistsAndDesktopIsNamed) {
  std::optional<std::string> app_data = RoamingAppDataFolder();
  ASSERT_TRUE(app_data);
  EXPECT_TRUE(IsDirectory(*app_data)) << *app_data;
  std::optional<std::string> desktop = DesktopFolder();
  ASSERT_TRUE(desktop);
  EXPECT_FALSE(desktop->empty());
}

TEST(Drives, LettersFromCToZ) {
  std::vector<std::string> roots = SearchRoots();
  ASSERT_EQ(24u, roots.size());
  EXPECT_EQ("C:", roots.front());
  EXPECT_EQ("Z:", roots.back());
  EXPECT_TRUE(ListDirectory(roots.front()));  // the system drive can be listed
}

TEST(Shortcuts, WrittenAndReadBack) {
  testing::Sandbox sandbox;
  EXPECT_STREQ(".lnk", ShortcutExtension());
  // Through our own file calls: the narrow texts are GBK, which std::filesystem does not take.
  const std::string folder = sandbox.Path("游戏 目录");
  ASSERT_TRUE(CreateDirectoryAt(folder));
  const std::string target = JoinPath(folder, "game.exe");
  ASSERT_TRUE(WriteWholeFile(target, std::vector<uint8_t>{'x'}));
  const std::string link = sandbox.Path(std::string("游戏盾") + ShortcutExtension());
  ASSERT_TRUE(WriteShortcut(link, target, DirectoryOf(target) + "\\"));
  std::optional<ShortcutTarget> read = ReadShortcut(link);
  ASSERT_TRUE(read);
  EXPECT_TRUE(PathsEqual(target, read->target)) << read->target;
  EXPECT_EQ(DirectoryOf(target) + "\\", read->working_directory);
  // Written over on every start: the second target replaces the first.
  const std::string other = sandbox.Write("other.exe", "y");
  ASSERT_TRUE(WriteShortcut(link, other, sandbox.root()));
  read = ReadShortcut(link);
  ASSERT_TRUE(read);
  EXPECT_TRUE(PathsEqual(other, read->target)) << read->target;

  EXPECT_FALSE(ReadShortcut(sandbox.Write("plain.lnk", "not a shell link")));
  EXPECT_FALSE(ReadShortcut(sandbox.Path("missing.lnk")));
}

// Standard input and standard error swapped for a pipe and a file for the test's length.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&read_end_, &write_end_, nullptr, 0));
    saved_input_ = GetStdHandle(STD_INPUT_HANDLE);
    saved_error_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, read_end_);
  }
  void TearDown() override {
    SetStdHandle(STD_INPUT_HANDLE, saved_input_);
    SetStdHandle(STD_ERROR_HANDLE, saved_error_);
    CloseHandle(read_end_);
    if (write_end_ != nullptr) CloseHandle(write_end_);
  }
  void Type(const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(write_end_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  }
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
  HANDLE saved_input_ = nullptr;
  HANDLE saved_error_ = nullptr;
};

TEST_F(StreamsTest, LinesFromAPipeAndNothingAfterItsEnd) {
  EXPECT_FALSE(InputIsTerminal());
  EXPECT_FALSE(ReadInputLine(50));  // nothing typed: the wait ends
  Type("yes\r\nsecond\nthird");
  EXPECT_EQ(std::optional<std::string>("yes"), ReadInputLine(10000));
  EXPECT_EQ(std::optional<std::string>("second"), ReadInputLine(10000));
  EXPECT_FALSE(ReadInputLine(50));  // a line without its end is not a line yet
  CloseHandle(write_end_);
  write_end_ = nullptr;
  EXPECT_FALSE(ReadInputLine(10000));  // the end of input
}

TEST_F(StreamsTest, ErrorStreamGetsTheBytes) {
  testing::Sandbox sandbox;
  const std::string path = sandbox.Path("stderr.txt");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  SetStdHandle(STD_ERROR_HANDLE, file);
  EXPECT_FALSE(ErrorStreamIsTerminal());
  WriteErrorStream("\r正在更新(42%)...");
  SetStdHandle(STD_ERROR_HANDLE, saved_error_);
  CloseHandle(file);
  EXPECT_EQ("\r正在更新(42%)...", sandbox.Read("stderr.txt"));
}

}  // namespace
}  // namespace orvanel::platform
