// The package store, the package digest and the release, and the names paths are formed from.

#include "release/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "config/md5.h"
#include "pack/package_store.h"
#include "platform/files.h"
#include "release/client_facts.h"
#include "release_fixture.h"

namespace orvanel::release {
namespace {

using testing::ReleaseFixture;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(NamesTest, OnlyPlainNamesFormPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"game", true}, {"My Game 2", true}, {"游戏", true},   {".hidden", true}, {"a..b", true},
      {"", false},    {".", false},        {"..", false},    {"a/b", false},    {"a\\b", false},
      {"C:", false},  {"/etc", false},     {"..\\x", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainFileName(name), plain) << name;

  ClientFacts facts;
  facts.app = "game";
  EXPECT_EQ(PackageFileName(facts), "game");  // no ext: the bare name, no dot
  facts.ext = "exe";
  EXPECT_EQ(PackageFileName(facts), "game.exe");
  facts.ext = "../x";
  EXPECT_EQ(PackageFileName(facts), std::nullopt);
  facts.ext = "exe";
  facts.app = "..";
  EXPECT_EQ(PackageFileName(facts), std::nullopt);
}

TEST(PackageTest, ThePackageIsWalkedForwardInPiecesOf8192) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {1, {1}}, {8191, {8191}}, {8192, {8192}}, {8193, {8192, 1}}, {16385, {8192, 8192, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> package = Pattern(c.size);
    std::vector<uint8_t> store = pack::MakePackageStore(package);
    std::vector<size_t> pieces;
    std::vector<uint8_t> walked;
    ASSERT_TRUE(WalkPackage(store, c.size, [&](std::span<const uint8_t> piece) {
      pieces.push_back(piece.size());
      walked.insert(walked.end(), piece.begin(), piece.end());
      return true;
    }));
    EXPECT_EQ(pieces, c.pieces) << c.size;
    EXPECT_EQ(walked, package) << c.size;
  }
  // The store must hold the header and the whole package.
  std::vector<uint8_t> store(40 + 100);
  auto take = [](std::span<const uint8_t>) { return true; };
  EXPECT_TRUE(WalkPackage(store, 100, take));
  EXPECT_FALSE(WalkPackage(store, 101, take));
  EXPECT_FALSE(WalkPackage({}, 0, take));
}

TEST(PackageTest, TheDigestIsThePackagesMd5AndIsComputedOnce) {
  for (size_t size : {8192u, 8193u}) {
    ReleaseFixture fixture;
    std::vector<uint8_t> package = Pattern(size);
    ReleaseContext& context = fixture.MakeContext(package);
    EXPECT_EQ(context.package.Digest(), config::Md5Hex(package)) << size;
    EXPECT_EQ(context.package.Digest(), config::Md5Hex(package)) << size;
    EXPECT_EQ(fixture.store_reads(), 1);
  }
}

TEST(PackageTest, ReleaseWritesThePackageOrLeavesAnIdenticalFileAlone) {
  for (size_t size : {8192u, 8193u}) {
    ReleaseFixture fixture;
    std::vector<uint8_t> package = Pattern(size);
    ReleaseContext& context = fixture.MakeContext(package);
    context.settings.Write(kStartKey, fixture.Dir("start"));
    const std::string released = fixture.sandbox().Path("start/game.exe");

    ReleasePackage(context);
    EXPECT_EQ(testing::ReadBytes(released), package) << size;
    struct stat st {};
    ASSERT_EQ(stat(released.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);  // the game is a program

    // Identical content: not rewritten.
    utimbuf old{1000000000, 1000000000};
    utime(released.c_str(), &old);
    const int64_t before = ModifiedNs(released);
    ReleasePackage(context);
    EXPECT_EQ(ModifiedNs(released), before);

    // Other content: replaced.
    testing::WriteFile(released, "an older game");
    ReleasePackage(context);
    EXPECT_EQ(testing::ReadBytes(released), package) << size;
  }
}

TEST(PackageTest, NothingIsReleasedWithoutAUsablePackageOrDirectory) {
  {
    // "size" larger than the store less its header: no digest, nothing released.
    ReleaseFixture fixture;
    ClientFacts facts = ReleaseFixture::DefaultFacts();
    facts.package_size = 256 * 4 + 1;  // the store holds one row of 1024 bytes
    ReleaseContext& context = fixture.MakeContext(Pattern(100), facts);
    context.settings.Write(kStartKey, fixture.Dir("start"));
    EXPECT_EQ(context.package.Digest(), std::nullopt);
    ReleasePackage(context);
    EXPECT_FALSE(platform::PathExists(fixture.sandbox().Path("start/game.exe")));
  }
  {
    // A release directory that does not exist is not created.
    ReleaseFixture fixture;
    ReleaseContext& context = fixture.MakeContext(Pattern(10));
    context.settings.Write(kStartKey, fixture.sandbox().Path("gone"));
    ReleasePackage(context);
    EXPECT_FALSE(platform::PathExists(fixture.sandbox().Path("gone")));
  }
  {
    // An empty "ext": the bare "app" name.
    ReleaseFixture fixture;
    ClientFacts facts = ReleaseFixture::DefaultFacts();
    facts.ext = "";
    ReleaseContext& context = fixture.MakeContext(Pattern(10), facts);
    context.settings.Write(kStartKey, fixture.Dir("start"));
    ReleasePackage(context);
    EXPECT_EQ(testing::ReadBytes(fixture.sandbox().Path("start/game")), Pattern(10));
  }
  {
    // An "app" that would lead out of the release directory: refused.
    ReleaseFixture fixture;
    ClientFacts facts = ReleaseFixture::DefaultFacts();
    facts.app = "../escaped";
    facts.ext = "";
    ReleaseContext& context = fixture.MakeContext(Pattern(10), facts);
    context.settings.Write(kStartKey, fixture.Dir("start/inner"));
    ReleasePackage(context);
    EXPECT_FALSE(platform::PathExists(fixture.sandbox().Path("start/escaped")));
    EXPECT_TRUE(std::filesystem::is_empty(fixture.sandbox().Path("start/inner")));
  }
}

}  // namespace
}  // namespace orvanel::release
