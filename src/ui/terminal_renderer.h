#pragma once
// The user interface on a terminal: one status line for the window in front (update, then
// search, then loading), drawn again in place on a terminal or written as a line of its own
// for each change elsewhere.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/renderer.h"

namespace orvanel::ui {

// Cells of the drawn bar, and the widest status line drawn in place (so that it never wraps
// on a terminal of 80 columns).
inline constexpr int kBarCells = 20;
inline constexpr size_t kStatusColumns = 78;

class TerminalRenderer final : public Renderer {
 public:
  // `in_place`: the output is a terminal. `write` takes what is drawn.
  TerminalRenderer(bool in_place, std::function<void(std::string_view)> write);

  void Show(Window window) override;
  void Hide(Window window) override;
  void SetProgress(Window window, const std::u16string& text, int value) override;
  // The tray icon has no likeness here: its removal ends the drawing, and the status line
  // leaves the terminal.
  void RemoveTrayIcon() override;

  // While a question is asked on the terminal nothing is drawn; afterwards the status returns.
  void PauseDrawing();
  void ResumeDrawing();

 private:
  struct Shown {
    bool visible = false;
    std::string text;  // UTF-8
    int value = 0;
  };

  std::string StatusLine() const;
  void Draw();
  void Clear();

  const bool in_place_;
  const std::function<void(std::string_view)> write_;
  std::mutex mutex_;  // guards everything below
  Shown windows_[3];  // by Window
  bool paused_ = false;
  bool finished_ = false;
  std::string drawn_;  // the status line on the terminal, or the last line written
};

}  // namespace orvanel::ui
