#pragma once
// What the user interface draws, behind one small interface: the loading window, the search
// and update windows with their text and bar, and the tray icon. Each platform draws them its
// own way; the rules of when and what live in UserInterface.

#include <string>

namespace orvanel::ui {

enum class Window { kLoading, kSearch, kUpdate };

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Shows a window, creating it the first time; the loading window brings the tray icon.
  virtual void Show(Window window) = 0;
  virtual void Hide(Window window) = 0;
  // Sets the text (UTF-16, as the window layer takes it) and the bar (0..100) of the search or
  // update window.
  virtual void SetProgress(Window window, const std::u16string& text, int value) = 0;
  virtual void RemoveTrayIcon() = 0;
};

}  // namespace orvanel::ui
