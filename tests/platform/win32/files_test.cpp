#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/sandbox.h"

namespace orvanel::platform {
namespace {

using testing::Sandbox;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Files, WholeFilesPrefixesAndPositionedReads) {
  Sandbox sandbox;
  const std::string path = sandbox.Path("data.bin");
  const std::string content = "0123456789abcdef";
  ASSERT_TRUE(WriteWholeFile(path, Bytes(content)));
  EXPECT_EQ(content, sandbox.Read("data.bin"));
  ASSERT_TRUE(WriteWholeFile(path, Bytes(content)));  // replaces, never appends
  EXPECT_EQ(content, sandbox.Read("data.bin"));

  struct Prefix {
    size_t max;
    std::string want;
  };
  for (const Prefix& p : {Prefix{0, ""}, Prefix{1, "0"}, Prefix{15, content.substr(0, 15)},
                          Prefix{16, content}, Prefix{17, content}, Prefix{1 << 20, content}}) {
    EXPECT_EQ(Bytes(p.want), ReadFilePrefix(path, p.max)) << p.max;
  }

  std::optional<ReadOnlyFile> file = ReadOnlyFile::Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(std::optional<uint64_t>(16), file->Size());
  struct Read {
    uint64_t offset;
    size_t size;
    std::optional<std::string> want;  // nullopt: the read must fail
  };
  const Read reads[] = {
      {0, 4, "0123"}, {10, 6, "abcdef"}, {15, 1, "f"}, {0, 0, ""},
      {15, 2, std::nullopt},            // one byte short
      {16, 1, std::nullopt},            // at the end
      {1ull << 33, 1, std::nullopt},    // beyond 4 GiB: the high offset word is used
  };
  for (const Read& r : reads) {
    std::vector<uint8_t> out(r.size);
    bool ok = file->ReadAt(r.offset, out);
    EXPECT_EQ(r.want.has_value(), ok) << r.offset << "+" << r.size;
    if (r.want && ok) {
      EXPECT_EQ(Bytes(*r.want), out) << r.offset;
    }
  }
  // Reading at an offset does not move anything: the same read again gives the same bytes.
  std::vector<uint8_t> again(4);
  EXPECT_TRUE(file->ReadAt(0, again));
  EXPECT_EQ(Bytes("0123"), again);

  ReadOnlyFile moved = std::move(*file);
  EXPECT_EQ(std::optional<uint64_t>(16), moved.Size());
}

TEST(Files, MissingFilesAndFoldersAreNotOpened) {
  Sandbox sandbox;
  std::filesystem::create_directories(sandbox.Path("folder"));
  for (const std::string& path : {sandbox.Path("missing"), sandbox.Path("folder")}) {
    EXPECT_FALSE(ReadOnlyFile::Open(path)) << path;
    EXPECT_FALSE(MappedFile::Open(path)) << path;
    EXPECT_FALSE(ReadFilePrefix(path, 10)) << path;
  }
  EXPECT_FALSE(PathExists(sandbox.Path("missing")));
  EXPECT_TRUE(PathExists(sandbox.Path("folder")));
  EXPECT_FALSE(WriteWholeFile(sandbox.Path("no/such/folder/file"), Bytes("x")));
}

TEST(Files, MappingsShowTheWholeFile) {
  Sandbox sandbox;
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const std::string& content : {std::string(), std::string("x"), big}) {
    std::string path = sandbox.Write("mapped", content);
    std::optional<MappedFile> mapped = MappedFile::Open(path);
    ASSERT_TRUE(mapped) << content.size();
    EXPECT_EQ(content, std::string(mapped->bytes().begin(), mapped->bytes().end())) << content.size();
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(content.size(), moved.bytes().size());
  }
}

// A read-only file cannot be deleted until its attributes are made normal.
TEST(Files, ReadOnlyFileIsDeletedAfterMakingItNormal) {
  Sandbox sandbox;
  std::string path = sandbox.Write("locked.txt", "x");
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_TRUE(PathExists(path));
  EXPECT_FALSE(DeleteFileAt(path));
  EXPECT_TRUE(PathExists(path));
  EXPECT_TRUE(MakeFileNormal(path));
  EXPECT_TRUE(DeleteFileAt(path));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(DeleteFileAt(path));
  EXPECT_FALSE(MakeFileNormal(path));
  NotifyShellAssociationsChanged();  // returns; the shell has nothing to say
}

TEST(Files, PathTexts) {
  struct Join {
    std::string directory, relative, want;
  };
  const Join joins[] = {
      {"C:\\Games", "a.exe", "C:\\Games\\a.exe"},
      {"C:\\Games\\", "a.exe", "C:\\Games\\a.exe"},
      {"C:\\Games", "\\bin/x\\a.exe", "C:\\Games\\bin\\x\\a.exe"},  // the control API's "\\"
      {"C:", "a.exe", "C:\\a.exe"},
      {"", "bin/a.exe", "bin\\a.exe"},
  };
  for (const Join& j : joins) EXPECT_EQ(j.want, JoinPath(j.directory, j.relative)) << j.relative;
  struct Cut {
    std::string path, want;
  };
  const Cut cuts[] = {
      {"C:\\Games\\a.exe", "C:\\Games"}, {"C:\\a.exe", "C:\\"}, {"C:/x/a.exe", "C:/x"},
      {"a.exe", ""},                         {"\\a.exe", "\\"},
  };
  for (const Cut& c : cuts) EXPECT_EQ(c.want, DirectoryOf(c.path)) << c.path;
  EXPECT_EQ("C:\\Games\\", WithTrailingSeparator("C:\\Games"));
  EXPECT_EQ("C:\\Games\\", WithTrailingSeparator("C:\\Games\\"));
  EXPECT_EQ("C:/Games/", WithTrailingSeparator("C:/Games/"));
}

TEST(Files, DirectoriesAndTheirListings) {
  Sandbox sandbox;
  const std::string root = sandbox.Path("tree");
  EXPECT_FALSE(IsDirectory(root));
  EXPECT_FALSE(ListDirectory(root));
  EXPECT_TRUE(CreateDirectoryAt(root));
  EXPECT_TRUE(CreateDirectoryAt(root));  // already there
  EXPECT_TRUE(IsDirectory(root));
  EXPECT_FALSE(CreateDirectoryAt(JoinPath(root, "no\\parent")));
  std::optional<std::vector<DirectoryEntry>> empty = ListDirectory(root);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(CreateDirectoryAt(JoinPath(root, "sub")));
  ASSERT_TRUE(WriteWholeFile(JoinPath(root, "游戏.exe"), Bytes("x")));
  std::optional<std::vector<DirectoryEntry>> listed = ListDirectory(root);
  ASSERT_TRUE(listed);
  std::map<std::string, bool> names;
  for (const DirectoryEntry& e : *listed) names[e.name] = e.is_directory;
  EXPECT_EQ((std::map<std::string, bool>{{"sub", true}, {"游戏.exe", false}}), names);
  EXPECT_FALSE(IsDirectory(JoinPath(root, "游戏.exe")));
}

TEST(Files, PathsEqualIgnoresCaseAndSeparators) {
  Sandbox sandbox;
  const std::string file = sandbox.Write("Dir/Client.exe", "x");
  EXPECT_TRUE(PathsEqual(file, file));
  EXPECT_TRUE(PathsEqual(sandbox.Path("Dir/Client.exe"), sandbox.Path("dir\\CLIENT.EXE")));
  EXPECT_TRUE(PathsEqual(sandbox.Path("Dir/x/../Client.exe"), file));
  EXPECT_FALSE(PathsEqual(sandbox.Path("Dir/Client2.exe"), file));
  EXPECT_TRUE(PathsEqual("C:\\No\\Such", "c:/no/such"));  // by text where nothing exists
}

TEST(Files, CopyRenameHideAndWritableFiles) {
  Sandbox sandbox;
  const std::string from = sandbox.Write("from.exe", "new content");
  const std::string to = sandbox.Write("to.exe", "old");
  EXPECT_TRUE(CopyFileReplacing(from, to));
  EXPECT_EQ("new content", sandbox.Read("to.exe"));
  EXPECT_EQ("new content", sandbox.Read("from.exe"));
  EXPECT_FALSE(CopyFileReplacing(sandbox.Path("missing.exe"), to));
  EXPECT_EQ("new content", sandbox.Read("to.exe"));  // a failed copy leaves the target alone
  EXPECT_FALSE(CopyFileReplacing(from, sandbox.Path("no/such/dir/x.exe")));

  EXPECT_TRUE(RenameFileReplacing(from, to));
  EXPECT_FALSE(PathExists(from));
  EXPECT_EQ("new content", sandbox.Read("to.exe"));
  EXPECT_FALSE(RenameFileReplacing(from, to));

  EXPECT_EQ(std::optional<bool>(false), IsFileHidden(to));
  EXPECT_TRUE(HideFile(to));
  EXPECT_TRUE(HideFile(to));
  EXPECT_EQ(std::optional<bool>(true), IsFileHidden(to));
  EXPECT_EQ("new content", sandbox.Read("to.exe"));
  NotifyShellAttributesChanged(to);
  EXPECT_FALSE(IsFileHidden(from));
  EXPECT_FALSE(HideFile(from));

  const std::string written = sandbox.Path("written.bin");
  sandbox.Write("written.bin", "something longer than what comes");
  std::optional<WritableFile> file = WritableFile::Create(written, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Write(Bytes("abc")));
  WritableFile moved = std::move(*file);
  EXPECT_TRUE(moved.Write(Bytes("def")));
  EXPECT_TRUE(moved.Flush());
  EXPECT_EQ("abcdef", sandbox.Read("written.bin"));
  EXPECT_FALSE(WritableFile::Create(sandbox.Path("no/such/dir/x"), false));
}

}  // namespace
}  // namespace orvanel::platform
