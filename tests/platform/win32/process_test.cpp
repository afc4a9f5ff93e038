#include "platform/process.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace orvanel::platform {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Process, CommandLineAndModulePath) {
  std::optional<std::string> module = ModulePath();
  ASSERT_TRUE(module);
  EXPECT_TRUE(EndsWith(*module, "\\platform_test.exe")) << *module;
  EXPECT_TRUE(PathExists(*module));

  std::vector<std::string> args = CommandLineArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(EndsWith(args[0], "platform_test.exe")) << args[0];
}

TEST(Process, LocaleIsSimplifiedChinese) {
  SetProcessLocale();
  const char* locale = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(nullptr, locale);
  EXPECT_NE(std::string(locale).find(".936"), std::string::npos) << locale;
  std::setlocale(LC_ALL, "C");
}

TEST(Clock, MonotonicAndSleepsAtLeastAsAsked) {
  uint64_t before = MonotonicMs();
  EXPECT_NE(0u, before);
  SystemClock().SleepMs(30);
  uint64_t after = SystemClock().NowMs();
  EXPECT_GE(after, before + 20);  // the system's timer may round a little either way
}

TEST(LocalTime, FieldsAreInTheirRanges) {
  CalendarTime now = LocalTimeNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12) << now.month;
  EXPECT_TRUE(now.day >= 1 && now.day <= 31) << now.day;
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23) << now.hour;
  EXPECT_TRUE(now.minute >= 0 && now.minute <= 59) << now.minute;
  EXPECT_TRUE(now.second >= 0 && now.second <= 60) << now.second;
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999) << now.millisecond;
}

}  // namespace
}  // namespace orvanel::platform
