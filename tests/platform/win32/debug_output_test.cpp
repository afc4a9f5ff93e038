#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/windows_api.h"
#include "support/sandbox.h"

namespace orvanel::platform {
namespace {

// Standard output gets the bytes exactly, line ends and GBK included; the debugger-only
// variant writes nothing there.
TEST(DebugOutput, StandardOutputGetsTheBytesAsTheyAre) {
  testing::Sandbox sandbox;
  const std::string path = sandbox.Path("stdout.txt");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  WriteDebugLine("[DEBUG][启动]\r\n");
  WriteDebuggerOnly("[DEBUG] debugger only\r\n");
  WriteDebugLine("second\n");
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(file);
  EXPECT_EQ(std::string("[DEBUG][启动]\r\nsecond\n"), sandbox.Read("stdout.txt"));
}

}  // namespace
}  // namespace orvanel::platform
