// The self-update against the lab's update server over loopback. The "client" being replaced is
// a file in a temp directory; the newer client is a shell script that writes the arguments it
// was started with beside itself, so that the restart can be seen.

#include "update/self_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "config/file_digest.h"
#include "config/machine_identity.h"
#include "lab/update_server.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/sandbox.h"
#include "ui/bridge.h"

namespace orvanel::update {
namespace {

constexpr uint16_t kPort = 8080;
const std::string kOldClient = "the running client";

// What the update reports through the bridge.
std::vector<int> g_percents;
int g_window_closes = 0;

void OnProgress(const ui::BridgeArgument& argument) { g_percents.push_back(argument.percent); }
void OnCloseWindow(const ui::BridgeArgument&) { ++g_window_closes; }

ui::BridgeEntry RecordingLookup(const char* name) {
  const std::string_view entry(name);
  if (entry == "@KVQ_DUILIB_GameUpdateProcessChange") return OnProgress;
  if (entry == "@KVQ_DUILIB_CloseUpdateWnd") return OnCloseWindow;
  return nullptr;
}

// A newer client of exactly `size` bytes: it writes its path and arguments, one a line, to
// its path + ".argv".
std::string ClientScript(size_t size) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.argv\"\n";
  return script + std::string(size - script.size() - 1, '#') + "\n";
}

class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    g_percents.clear();
    g_window_closes = 0;
    // The download honours the user's proxy settings; these tests talk to loopback directly.
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    ui::InstallBridgeLookup(RecordingLookup);
    client_ = sandbox_.Write("game/client", kOldClient);
    context_.client_path = client_;
    context_.report_complete = [this](const std::string& md5) { reports_.push_back(md5); };
    context_.end_process = [this] { ++ended_; };
  }
  ~SelfUpdate() override { ui::InstallBridgeLookup(nullptr); }

  std::unique_ptr<lab::UpdateServer> Serve(const std::string& address, lab::UpdateAnswer answer,
                                           const std::string& body = "", size_t short_length = 0,
                                           uint32_t delay_ms = 0) {
    lab::UpdateServerSettings settings;
    settings.listen = {config::ParseDottedQuad(address).value(), kPort};
    settings.answer = answer;
    settings.body = body;
    settings.short_length = short_length;
    settings.delay_ms = delay_ms;
    std::unique_ptr<lab::UpdateServer> server = lab::UpdateServer::Start(settings);
    EXPECT_NE(server, nullptr) << address;
    return server;
  }

  static std::string Url(const std::string& address, const std::string& scheme = "http") {
    return scheme + "://" + address + ":" + std::to_string(kPort) + "/client";
  }

  // The running client is where it was, and no temporary or retired file is left.
  void ExpectUntouched() {
    EXPECT_EQ(testing::ReadFile(client_), kOldClient);
    EXPECT_FALSE(platform::PathExists(client_ + ".tmp"));
    EXPECT_FALSE(platform::PathExists(client_ + ".del"));
    EXPECT_EQ(ended_, 0);
  }

  testing::Sandbox sandbox_;
  std::string client_;
  UpdateContext context_;
  std::vector<std::string> reports_;
  int ended_ = 0;
};

TEST_F(SelfUpdate, EmptyBodyMeansNothingToDownload) {
  auto first = Serve("127.71.1.1", lab::UpdateAnswer::kEmpty);
  auto second = Serve("127.71.1.2", lab::UpdateAnswer::kBody, ClientScript(65536));
  EXPECT_EQ(UpdateFromAddresses(Url("127.71.1.1"), Url("127.71.1.2"), context_),
            DownloadResult::kNothingToDownload);
  EXPECT_EQ(second->requests(), 0) << "the second address is not tried";
  ExpectUntouched();
  EXPECT_TRUE(g_percents.empty());
  EXPECT_EQ(g_window_closes, 0);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SelfUpdate, BelowTheSmallestLengthFailsAndTheSecondIsTried) {
  auto first = Serve("127.71.2.1", lab::UpdateAnswer::kBody, ClientScript(65535));
  auto second = Serve("127.71.2.2", lab::UpdateAnswer::kNotFound);
  EXPECT_EQ(UpdateFromAddresses(Url("127.71.2.1"), Url("127.71.2.2"), context_),
            DownloadResult::kFailed);
  EXPECT_EQ(first->requests(), 1);
  EXPECT_EQ(second->requests(), 1);
  ExpectUntouched();
  EXPECT_TRUE(g_percents.empty());
  EXPECT_EQ(g_window_closes, 0) << "failures before the loop showed no progress";
}

TEST_F(SelfUpdate, NotFoundFailsAndTheSecondIsTried) {
  auto first = Serve("127.71.3.1", lab::UpdateAnswer::kNotFound);
  auto second = Serve("127.71.3.2", lab::UpdateAnswer::kEmpty);
  EXPECT_EQ(UpdateFromAddresses(Url("127.71.3.1"), Url("127.71.3.2"), context_),
            DownloadResult::kNothingToDownload);
  EXPECT_EQ(first->requests(), 1);
  EXPECT_EQ(second->requests(), 1);
  ExpectUntouched();
}

TEST_F(SelfUpdate, EmptyFirstAddressGoesStraightToTheSecond) {
  auto second = Serve("127.71.4.2", lab::UpdateAnswer::kEmpty);
  EXPECT_EQ(UpdateFromAddresses("", Url("127.71.4.2"), context_),
            DownloadResult::kNothingToDownload);
  EXPECT_EQ(second->requests(), 1);
}

TEST_F(SelfUpdate, DownloadsReportsSwapsAndRestarts) {
  const std::string script = ClientScript(65536);
  // Leftovers of an earlier attempt do not get in the way.
  sandbox_.Write("game/client.tmp", "half of an earlier download");
  sandbox_.Write("game/client.del", "an older retired client");
  // An "https" address is fetched with plain HTTP all the same.
  auto first = Serve("127.71.5.1", lab::UpdateAnswer::kBody, script);
  auto second = Serve("127.71.5.2", lab::UpdateAnswer::kNotFound);

  EXPECT_EQ(UpdateFromAddresses(Url("127.71.5.1", "https"), Url("127.71.5.2"), context_),
            DownloadResult::kInstalled);
  EXPECT_EQ(g_percents, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));
  EXPECT_EQ(g_window_closes, 1);
  EXPECT_EQ(reports_, std::vector<std::string>{config::FileDigest(client_).value_or("none")});
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(second->requests(), 0);
  EXPECT_EQ(testing::ReadFile(client_), script);
  EXPECT_EQ(testing::ReadFile(client_ + ".del"), kOldClient);
  EXPECT_FALSE(platform::PathExists(client_ + ".tmp"));

  // The new client was started with "--UP --DEL" and the retired path.
  const std::string argv_file = client_ + ".argv";
  const std::string expected = client_ + "\n--UP\n--DEL\n" + client_ + ".del\n";
  std::string started;
  for (int i = 0; i < 500 && started != expected; ++i) {
    platform::SleepMs(20);
    if (platform::PathExists(argv_file)) started = testing::ReadFile(argv_file);
  }
  EXPECT_EQ(started, expected);
}

TEST_F(SelfUpdate, BodyThatStopsEarlyFailsInBoundedTime) {
  // 10000 of 65536 bytes, then silence on an open connection.
  auto first = Serve("127.71.6.1", lab::UpdateAnswer::kShortBody, ClientScript(65536), 10000);
  auto second = Serve("127.71.6.2", lab::UpdateAnswer::kNotFound);
  context_.timeouts.receive_ms = 300;
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(UpdateFromAddresses(Url("127.71.6.1"), Url("127.71.6.2"), context_),
            DownloadResult::kFailed);
  EXPECT_LT(platform::MonotonicMs() - start, 5000u);
  EXPECT_EQ(g_percents, std::vector<int>{12});
  EXPECT_EQ(g_window_closes, 1) << "a failure in the loop closes the update window";
  EXPECT_EQ(second->requests(), 1);
  EXPECT_TRUE(reports_.empty());
  ExpectUntouched();
}

TEST_F(SelfUpdate, AnAnswerThatDoesNotComeInTimeFails) {
  // The answer would come after 3 s; the client waits 100 ms for the request to go out and
  // 200 ms for the answer.
  auto first = Serve("127.71.8.1", lab::UpdateAnswer::kBody, ClientScript(65536), 0, 3000);
  auto second = Serve("127.71.8.2", lab::UpdateAnswer::kNotFound);
  context_.timeouts.send_ms = 100;
  context_.timeouts.receive_ms = 200;
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(UpdateFromAddresses(Url("127.71.8.1"), Url("127.71.8.2"), context_),
            DownloadResult::kFailed);
  EXPECT_LT(platform::MonotonicMs() - start, 2500u);
  EXPECT_EQ(second->requests(), 1);
  EXPECT_TRUE(g_percents.empty());
  ExpectUntouched();
}

TEST_F(SelfUpdate, AClientThatCannotStartIsPutBack) {
  auto first = Serve("127.71.7.1", lab::UpdateAnswer::kBody, std::string(65536, '\0'));
  EXPECT_EQ(UpdateFromAddresses(Url("127.71.7.1"), "", context_), DownloadResult::kFailed);
  EXPECT_EQ(reports_.size(), 1u);
  ExpectUntouched();
}

}  // namespace
}  // namespace orvanel::update
