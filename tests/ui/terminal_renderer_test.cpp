// The terminal renderer: one status line for the window in front, drawn in place on a terminal
// and as plain lines elsewhere.

#include "ui/terminal_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanel::ui {
namespace {

// Draws the same story of windows and returns everything written.
std::string Story(bool in_place) {
  std::string written;
  TerminalRenderer renderer(in_place, [&](std::string_view text) { written += text; });
  renderer.Show(Window::kLoading);
  renderer.Show(Window::kUpdate);
  renderer.SetProgress(Window::kUpdate, u"正在更新(0%)...", 0);
  renderer.SetProgress(Window::kUpdate, u"正在更新(50%)...", 50);
  renderer.SetProgress(Window::kUpdate, u"正在更新(50%)...", 50);  // unchanged: not drawn again
  renderer.Hide(Window::kUpdate);
  renderer.Hide(Window::kLoading);
  renderer.Show(Window::kLoading);
  renderer.RemoveTrayIcon();
  renderer.Hide(Window::kLoading);  // after the tray went, nothing is drawn
  return written;
}

TEST(TerminalRenderer, PlainLinesWithoutATerminal) {
  EXPECT_EQ(Story(false),
            "游戏盾 正在启动...\n"
            "[--------------------] 正在更新(0%)...\n"
            "[##########----------] 正在更新(50%)...\n"
            "游戏盾 正在启动...\n"
            "游戏盾 正在启动...\n");
}

TEST(TerminalRenderer, OneLineInPlaceOnATerminal) {
  EXPECT_EQ(Story(true),
            "\r游戏盾 正在启动...\033[K"
            "\r[--------------------] 正在更新(0%)...\033[K"
            "\r[##########----------] 正在更新(50%)...\033[K"
            "\r游戏盾 正在启动...\033[K"
            "\r\033[K"
            "\r游戏盾 正在启动...\033[K"
            "\r\033[K");
}

TEST(TerminalRenderer, InPlaceLineNeverWraps) {
  std::string written;
  TerminalRenderer renderer(true, [&](std::string_view text) { written = text; });
  renderer.Show(Window::kSearch);
  renderer.SetProgress(Window::kSearch, u"正在搜索(/" + std::u16string(200, u'a') + u")...", 3);
  // 78 columns: the bar and a blank (23), four characters two columns wide and "(/" (10), then
  // as many 'a' as fit.
  EXPECT_EQ(written,
            "\r[--------------------] 正在搜索(/" + std::string(78 - 23 - 10, 'a') + "\033[K");
}

}  // namespace
}  // namespace orvanel::ui
