// The launch sequence in this process, its waits on a fake clock.

#include "app/launch.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "config/machine_identity.h"
#include "lab/lab.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace orvanel::app {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Every API server accepts and never greets: each attempt waits out its 3000 ms, the next comes
// after 1000 ms, and the first attempt that ends beyond 30 s ends the launch with its message.
TEST(LaunchSequence, SilentApiServersEndTheLaunchAfterThirtySeconds) {
  testing::Sandbox sandbox;
  const std::string servers[] = {"127.148.5.1", "127.148.5.2"};
  std::string error;
  auto lab = lab::Lab::Start({{"api",
                               {{"servers",
                                 {{{"address", servers[0]}, {"silent", true}},
                                  {{"address", servers[1]}, {"silent", true}}}}}}},
                             "", &error);
  ASSERT_NE(lab, nullptr) << error;

  testing::FakeClock clock;
  App app(clock);
  app.sdk_mode = 1;
  app.config.app_id = 148;
  app.config.embedded.instance_suffix.Assign(std::to_string(testing::UniqueClientId()));
  api::ServerList list{};
  list[0] = config::ParseDottedQuad(servers[0]).value();
  list[1] = config::ParseDottedQuad(servers[1]).value();
  app.api.Configure(api::ClientIdentity{}, list);

  const uint64_t start = clock.NowMs();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool launched = RunLaunchSequence(app);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const uint64_t spent = clock.NowMs() - start;

  EXPECT_FALSE(launched);
  EXPECT_NE(err.find(kAppConfigFailed), std::string::npos) << err;
  // Eight attempts of 3001 + 1000 ms: the eighth ends at 32008 ms, the first beyond 30 s.
  EXPECT_EQ(spent, 8u * (3001 + 1000));
  EXPECT_EQ(Count(out, "[DEBUG][开始读取应用配置信息]"), 8u);
  EXPECT_EQ(Count(out, "[DEBUG][连接API服务器超时]"), 8u);
  EXPECT_TRUE(lab->Records().empty());
  EXPECT_EQ(app.api.last_good_server(), 0u);
}

}  // namespace
}  // namespace orvanel::app
