// The self-update against the lab's update server over loopback. The "client" being replaced is
// a file in a temp directory; the newer client is a shell script that writes the arguments it
// was started with beside itself, so that the restart can be seen.

#include "update/self_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/file_digest.h"
#include "config/machine_identity.h"
#include "lab/update_server.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/sandbox.h"
#include "ui/bridge.h"
#include "update/signature.h"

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

  // Serves `body` and, when given, `signature` at the address + ".sig".
  std::unique_ptr<lab::UpdateServer> ServeSigned(const std::string& address,
                                                 const std::string& body,
                                                 std::optional<std::string> signature) {
    lab::UpdateServerSettings settings;
    settings.listen = {config::ParseDottedQuad(address).value(), kPort};
    settings.body = body;
    settings.signature = std::move(signature);
    std::unique_ptr<lab::UpdateServer> server = lab::UpdateServer::Start(settings);
    EXPECT_NE(server, nullptr) << address;
    return server;
  }

  // The signature that `key` makes over `bytes`.
  std::string SignatureOf(const std::string& bytes, const SigningKey& key) {
    std::optional<UpdateSignature> signature = SignFile(sandbox_.Write("signed", bytes), key);
    EXPECT_TRUE(signature);
    return signature ? std::string(signature->begin(), signature->end()) : std::string();
  }

  // What the started client wrote: its path and arguments, one a line; waits up to 10 s.
  std::string WaitForStartedClient(const std::string& expected) {
    const std::string argv_file = client_ + ".argv";
    std::string started;
    for (int i = 0; i < 500 && started != expected; ++i) {
      platform::SleepMs(20);
      if (platform::PathExists(argv_file)) started = testing::ReadFile(argv_file);
    }
    return started;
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
  EXPECT_EQ(first->requests(), 1) << "a client without a key asks for no signature";
  EXPECT_EQ(second->requests(), 0);
  EXPECT_EQ(testing::ReadFile(client_), script);
  EXPECT_EQ(testing::ReadFile(client_ + ".del"), kOldClient);
  EXPECT_FALSE(platform::PathExists(client_ + ".tmp"));

  // The new client was started with "--UP --DEL" and the retired path.
  const std::string expected = client_ + "\n--UP\n--DEL\n" + client_ + ".del\n";
  EXPECT_EQ(WaitForStartedClient(expected), expected);
}

TEST_F(SelfUpdate, AKeyedClientInstallsOnlyWhatItsOperatorSigned) {
  std::optional<SigningKey> key = MakeSigningKey();
  ASSERT_TRUE(key);
  context_.update_key = PublicKeyOf(*key);
  // The first address has no signature: refused like any failed download, so the second,
  // signed one is installed.
  const std::string unsigned_script = ClientScript(65536 + 100);
  const std::string script = ClientScript(65536);
  auto first = ServeSigned("127.160.1.1", unsigned_script, std::nullopt);
  auto second = ServeSigned("127.160.1.2", script, SignatureOf(script, *key));

  EXPECT_EQ(UpdateFromAddresses(Url("127.160.1.1"), Url("127.160.1.2"), context_),
            DownloadResult::kInstalled);
  EXPECT_EQ(first->requests(), 2) << "the client and its signature";
  EXPECT_EQ(second->requests(), 2);
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(testing::ReadFile(client_), script);
  EXPECT_FALSE(platform::PathExists(client_ + ".tmp"));
  const std::string expected = client_ + "\n--UP\n--DEL\n" + client_ + ".del\n";
  EXPECT_EQ(WaitForStartedClient(expected), expected);
}

TEST_F(SelfUpdate, AKeyedClientRefusesAMissingMalformedOrWrongSignature) {
  std::optional<SigningKey> key = MakeSigningKey();
  std::optional<SigningKey> other_key = MakeSigningKey();
  ASSERT_TRUE(key && other_key);
  context_.update_key = PublicKeyOf(*key);
  const std::string script = ClientScript(65536);
  const std::string good = SignatureOf(script, *key);
  const struct {
    const char* label;
    std::optional<std::string> signature;
  } cases[] = {
      {"no signature (404)", std::nullopt},
      {"empty", ""},
      {"63 bytes", good.substr(0, 63)},
      {"65 bytes", good + "!"},
      {"zeros", std::string(64, '\0')},
      {"signed other bytes", SignatureOf(ClientScript(65537), *key)},
      {"signed by another key", SignatureOf(script, *other_key)},
  };
  int host = 0;
  for (const auto& c : cases) {
    auto server = ServeSigned("127.160.2." + std::to_string(++host), script, c.signature);
    EXPECT_EQ(UpdateFromAddresses(Url("127.160.2." + std::to_string(host)), "", context_),
              DownloadResult::kFailed)
        << c.label;
    EXPECT_EQ(server->requests(), 2) << c.label;
    EXPECT_TRUE(reports_.empty()) << c.label;
    ExpectUntouched();
  }
}

TEST_F(SelfUpdate, BodyThatStopsEarlyFailsInBoundedTime) {
  // 10000 of 65536 bytes, then silence on an open connection (failing after the 300 ms the
  // client waits), or the server's close (failing at once, long before the 30 s it would wait).
  struct Case {
    lab::UpdateAnswer answer;
    uint32_t receive_ms;
    uint64_t bound_ms;
    std::string first;
    std::string second;
  } cases[] = {
      {lab::UpdateAnswer::kShortBody, 300, 5000, "127.71.6.1", "127.71.6.2"},
      {lab::UpdateAnswer::kShortBodyThenClose, 30000, 15000, "127.149.6.1", "127.149.6.2"},
  };
  for (const Case& c : cases) {
    g_percents.clear();
    g_window_closes = 0;
    auto first = Serve(c.first, c.answer, ClientScript(65536), 10000);
    auto second = Serve(c.second, lab::UpdateAnswer::kNotFound);
    context_.timeouts.receive_ms = c.receive_ms;
    const uint64_t start = platform::MonotonicMs();
    EXPECT_EQ(UpdateFromAddresses(Url(c.first), Url(c.second), context_), DownloadResult::kFailed)
        << c.first;
    EXPECT_LT(platform::MonotonicMs() - start, c.bound_ms) << c.first;
    EXPECT_EQ(g_percents, std::vector<int>{12}) << c.first;
    EXPECT_EQ(g_window_closes, 1) << "a failure in the loop closes the update window";
    EXPECT_EQ(second->requests(), 1) << c.first;
    EXPECT_TRUE(reports_.empty()) << c.first;
    ExpectUntouched();
  }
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
