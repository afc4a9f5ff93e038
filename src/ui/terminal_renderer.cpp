/*
 * Keeps one status line for the terminal and writes it through the `write` callback. Show, Hide
 * and SetProgress change one entry of windows_ under mutex_ and call Draw. Draw builds the line
 * with StatusLine, cuts it to kStatusColumns when drawing in place, and writes only when the line
 * differs from drawn_. PauseDrawing and RemoveTrayIcon erase the line through Clear and stop
 * drawing. ResumeDrawing lifts only the pause, because nothing in this file resets finished_.
 */
#include "ui/terminal_renderer.h"

#include <algorithm>
#include <utility>

#include "ui/utf16.h"

namespace orvanel::ui {
namespace {

constexpr const char* kLoadingText = "游戏盾 正在启动...";
// Carriage return, then erase to the end of the line.
constexpr const char* kReturn = "\r";
constexpr const char* kEraseLine = "\033[K";

std::string Bar(int value) {
  // The value is clamped to 0..100 before scaling. For example, 37 gives 37 * 20 / 100 = 7 '#'
  // cells and 13 '-' cells, and 150 fills all 20.
  const int filled = std::clamp(value, 0, 100) * kBarCells / 100;
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarCells - filled), '-');
  bar += ']';
  return bar;
}

// Cuts a UTF-8 text to `columns`, taking every character beyond ASCII as two columns wide
// (as the Chinese ones are).
std::string FitColumns(const std::string& text, size_t columns) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The byte length comes from the lead byte: below 0x80 is one byte, 0xF0 and up is four, 0xE0
    // and up is three, and anything else counts as two.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const size_t width = lead < 0x80 ? 1 : 2;
    // A character that would pass the limit is dropped whole. With 77 columns used and a limit of
    // 78, a two-column character ends the text at 77.
    if (used + width > columns) break;
    used += width;
    i += length;
  }
  // i only advances by whole sequence lengths read from lead bytes, so the cut falls between
  // characters.
  return text.substr(0, i);
}

}  // namespace

TerminalRenderer::TerminalRenderer(bool in_place, std::function<void(std::string_view)> write)
    : in_place_(in_place), write_(std::move(write)) {}

void TerminalRenderer::Show(Window window) {
  std::lock_guard lock(mutex_);
  windows_[static_cast<int>(window)].visible = true;
  Draw();
}

void TerminalRenderer::Hide(Window window) {
  std::lock_guard lock(mutex_);
  windows_[static_cast<int>(window)].visible = false;
  Draw();
}

void TerminalRenderer::SetProgress(Window window, const std::u16string& text, int value) {
  std::lock_guard lock(mutex_);
  Shown& shown = windows_[static_cast<int>(window)];
  shown.text = Utf16ToUtf8(text);
  shown.value = value;
  Draw();
}

void TerminalRenderer::RemoveTrayIcon() {
  std::lock_guard lock(mutex_);
  Clear();
  finished_ = true;
}

void TerminalRenderer::PauseDrawing() {
  std::lock_guard lock(mutex_);
  Clear();
  paused_ = true;
}

void TerminalRenderer::ResumeDrawing() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  Draw();
}

std::string TerminalRenderer::StatusLine() const {
  // Update is checked before search, and the first window that matches wins; loading is used only
  // when neither has text.
  for (Window window : {Window::kUpdate, Window::kSearch}) {
    const Shown& shown = windows_[static_cast<int>(window)];
    // A window shows once it has its first text.
    if (shown.visible && !shown.text.empty()) return Bar(shown.value) + " " + shown.text;
  }
  if (windows_[static_cast<int>(Window::kLoading)].visible) return kLoadingText;
  return "";
}

void TerminalRenderer::Draw() {
  // When paused or finished nothing is written, and drawn_ is left untouched.
  if (paused_ || finished_ || !write_) return;
  std::string line = StatusLine();
  if (in_place_) line = FitColumns(line, kStatusColumns);
  // An unchanged line is not written again, so elsewhere each distinct status appears once rather
  // than once per call.
  if (line == drawn_) return;
  drawn_ = line;
  if (in_place_) {
    // The return puts the cursor at column 0, and the erase removes what is left of a longer
    // earlier line. An empty line therefore just clears the status.
    write_(std::string(kReturn) + line + kEraseLine);
  } else if (!line.empty()) {
    write_(line + "\n");
  }
}

void TerminalRenderer::Clear() {
  // Resetting drawn_ makes the next Draw after a resume write the line again instead of skipping
  // it as unchanged.
  if (in_place_ && !drawn_.empty() && write_) write_(std::string(kReturn) + kEraseLine);
  drawn_.clear();
}

}  // namespace orvanel::ui
