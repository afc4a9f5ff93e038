// Self-installation, run as it runs for a player: a stand-in client (the probe) started from
// some folder in a temp HOME prepares its per-application folder and, unless it stays where it
// is, installs itself there and starts the copy with "--DEL" and its own path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <sstream>

#include "config/md5.h"
#include "pack/package_store.h"
#include "platform/resources.h"
#include "release/package.h"
#include "release/profile.h"
#include "release_fixture.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace orvanel::release {
namespace {

using testing::Sandbox;

std::string Probe() { return testing::BuildPath("tests/release/orvanel_release_probe"); }

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    std::filesystem::create_directories(sandbox_.Path("home/Desktop"));
    app_folder_ = sandbox_.Path("home/.local/share/Orvanel/" + std::to_string(id_));
  }

  // Copies the probe to `relative` and runs "prepare" there; returns the outcome it logged.
  std::string Prepare(const std::string& relative, bool transfer = false) {
    const std::string probe = sandbox_.Path(relative);
    std::filesystem::create_directories(std::filesystem::path(probe).parent_path());
    if (!std::filesystem::exists(probe)) testing::CopyFile(Probe(), probe);
    testing::ChildResult result =
        testing::RunChild({probe, "prepare"},
                          {"ORVANEL_PROBE_LOG=" + Log(), "ORVANEL_PROBE_NAME=Demo",
                           "ORVANEL_PROBE_ID=" + std::to_string(id_),
                           std::string("ORVANEL_PROBE_TRANSFER=") + (transfer ? "1" : "0")},
                          10000);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return LastLine("prepare|");
  }

  std::string Log() const { return sandbox_.Path("probe.log"); }
  std::string Target() const { return app_folder_ + "/Demo"; }
  std::string Setting(const char* key) const {
    return ReadProfileValue(app_folder_ + "/Orvanel.ini", "PATH", key).value_or("");
  }

  std::string LastLine(const std::string& prefix) const {
    std::istringstream lines(testing::ReadFile(Log()));
    std::string last;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) last = line;
    }
    return last;
  }

  // The installed copy, started with "--DEL", logs the path it was told to delete.
  bool WaitForDel(const std::string& expected) {
    return testing::WaitUntil([&] { return LastLine("del|") == expected; }, 10000);
  }

  Sandbox sandbox_;
  int64_t id_ = testing::UniqueClientId();
  std::string app_folder_;
};

TEST_F(InstallTest, AFirstRunFromTheDesktopRecordsTheAppFolderAndStartsTheCopy) {
  const std::string probe = sandbox_.Path("home/Desktop/Demo");
  EXPECT_EQ(Prepare("home/Desktop/Demo"), "prepare|1|" + probe);
  EXPECT_EQ(Setting("Start"), app_folder_);
  EXPECT_EQ(testing::ReadFile(Target()), testing::ReadFile(Probe()));
  EXPECT_TRUE(WaitForDel("del|" + probe + "|" + Target()));
}

TEST_F(InstallTest, ARunFromElsewhereRecordsItsDirectoryOnceAndRefreshesTheCopy) {
  const std::string download = sandbox_.Path("downloads/Demo");
  EXPECT_EQ(Prepare("downloads/Demo"), "prepare|1|" + download);
  EXPECT_EQ(Setting("Start"), sandbox_.Path("downloads"));
  EXPECT_TRUE(WaitForDel("del|" + download + "|" + Target()));

  // A later download elsewhere: "Start" stays, a copy with other content is replaced.
  testing::WriteFile(Target(), "an older client");
  const std::string fresh = sandbox_.Path("fresh/Demo");
  EXPECT_EQ(Prepare("fresh/Demo"), "prepare|1|" + fresh);
  EXPECT_EQ(Setting("Start"), sandbox_.Path("downloads"));
  EXPECT_EQ(testing::ReadFile(Target()), testing::ReadFile(Probe()));
  EXPECT_TRUE(WaitForDel("del|" + fresh + "|" + Target()));
}

TEST_F(InstallTest, ACopyWithTheSameContentIsOnlyStarted) {
  std::filesystem::create_directories(app_folder_);
  testing::CopyFile(Probe(), Target());
  utimbuf old{1000000000, 1000000000};
  utime(Target().c_str(), &old);
  const std::string download = sandbox_.Path("downloads/Demo");
  EXPECT_EQ(Prepare("downloads/Demo"), "prepare|1|" + download);
  struct stat st {};
  ASSERT_EQ(stat(Target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_TRUE(WaitForDel("del|" + download + "|" + Target()));
}

TEST_F(InstallTest, TheCopyItselfGoesOn) {
  EXPECT_EQ(Prepare("downloads/Demo"), "prepare|1|" + sandbox_.Path("downloads/Demo"));
  EXPECT_TRUE(WaitForDel("del|" + sandbox_.Path("downloads/Demo") + "|" + Target()));
  EXPECT_EQ(Prepare(Target().substr(sandbox_.root().size() + 1)), "prepare|0|" + Target());
  EXPECT_EQ(LastLine("del|"), "del|" + sandbox_.Path("downloads/Demo") + "|" + Target());
}

TEST_F(InstallTest, ATransferClientStaysAndItsStartFollowsIt) {
  EXPECT_EQ(Prepare("stay/Demo", /*transfer=*/true), "prepare|0|" + sandbox_.Path("stay/Demo"));
  EXPECT_EQ(Setting("Start"), sandbox_.Path("stay"));
  EXPECT_EQ(Prepare("moved/Demo", /*transfer=*/true), "prepare|0|" + sandbox_.Path("moved/Demo"));
  EXPECT_EQ(Setting("Start"), sandbox_.Path("moved"));
  EXPECT_FALSE(std::filesystem::exists(Target()));
  EXPECT_EQ(LastLine("del|"), "");
}

// The package store as the packaging tool leaves it: bitmap resource 139 of the client itself.
TEST(OwnPackageStoreTest, TheDigestComesFromTheClientsOwnResource) {
  Sandbox sandbox;
  const std::string probe = sandbox.Path("Demo");
  testing::CopyFile(Probe(), probe);
  std::vector<uint8_t> package(8193);
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<uint8_t>(i % 253);
  std::string error;
  ASSERT_TRUE(platform::UpdateResources(
      probe, {{platform::kBitmapType, kPackageStoreId, pack::MakePackageStore(package)}}, &error))
      << error;
  const std::string log = sandbox.Path("probe.log");
  // The store holds 40 + 9 * 1024 bytes: a size beyond that has no package.
  for (const char* size : {"8193", "9216", "9217"}) {
    testing::ChildResult result =
        testing::RunChild({probe, "digest", size}, {"ORVANEL_PROBE_LOG=" + log}, 10000);
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  // The filler after the reversed package comes first when read as a longer package.
  std::vector<uint8_t> longer(9216 - package.size(), 0);
  longer.insert(longer.end(), package.begin(), package.end());
  EXPECT_EQ(testing::ReadFile(log), "digest|" + config::Md5Hex(package) + "\ndigest|" +
                                        config::Md5Hex(longer) + "\ndigest|none\n");
}

}  // namespace
}  // namespace orvanel::release
