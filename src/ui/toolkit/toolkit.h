#pragma once
// A small retained-mode window toolkit for the skinned windows: a window builds a tree of
// controls from a layout XML in the skin archive, paints it with GDI+, looks controls up by
// name and tells the window about clicks. Windows only.
//
// Layout language (all values text):
//   Window size="w,h" caption="l,t,r,b"; Font name size bold default (numbered from 0);
//   VerticalLayout / HorizontalLayout width height bkcolor="#AARRGGBB";
//   Label, Button, Progress, GifAnim with name, float, pos="l,t,r,b", text, align, font,
//   textcolor, normalimage/hotimage/pushedimage (Button), bkimage/foreimage/min/max/value
//   (Progress), bkimage/autoplay (GifAnim, drawn over its whole box).
// A floating control sits at pos inside its parent; a bottom not below the top is read as a
// height, a right not beyond the left as a width ("20,52,600,20": 580 by 20 at 20,52). Other
// children share their layout's length, a fixed width or height taken first. A text colour
// with alpha 0 counts as opaque.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::ui::toolkit {

// The module whose windows these are, and the skin archive the layouts and images come from
// (the bytes must outlive every window). False when GDI+ cannot start or the archive cannot
// be read.
bool Initialize(HINSTANCE instance, std::span<const uint8_t> skin_archive);

enum class Kind { kVerticalLayout, kHorizontalLayout, kLabel, kButton, kProgress, kGifAnim };

class Window;

class Control {
 public:
  explicit Control(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  const std::wstring& name() const { return name_; }
  const RECT& rect() const { return rect_; }  // in the window's client coordinates
  const std::wstring& text() const { return text_; }
  int value() const { return value_; }

  // Each change repaints the window.
  void SetText(std::wstring text);
  void SetValue(int value);  // clamped to min..max
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  void SetFixedXY(int x, int y);  // a floating control's position inside its parent

 private:
  friend class Window;

  Kind kind_;
  Window* window_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  std::wstring align_;
  bool floating_ = false;
  RECT pos_{};
  int fixed_width_ = 0;   // 0: not fixed
  int fixed_height_ = 0;
  Gdiplus::ARGB bkcolor_ = 0;
  Gdiplus::ARGB textcolor_ = 0xFF000000;
  int font_ = -1;  // -1: the window's default font
  std::string image_[3];  // normal/hot/pushed, or track/fill, or the animation
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool autoplay_ = true;  // an animation runs by itself
  UINT frame_ = 0;
  RECT rect_{};
  std::vector<std::unique_ptr<Control>> children_;
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  // Creates the window (no parent, visible, overlapped, default place) and builds its layout;
  // InitWindow runs before this returns. False when the window or its layout fails.
  bool Create(const wchar_t* title);
  HWND hwnd() const { return hwnd_; }

  // Closes the window with `result` as its answer.
  void Close(int result);

  Control* FindControl(std::wstring_view name) const;
  // The innermost control under a client point, or nullptr.
  Control* ControlAt(POINT point) const;
  const RECT& caption() const { return caption_; }

  void Relayout();

 protected:
  virtual const wchar_t* GetWindowClassName() const = 0;
  virtual const wchar_t* GetSkinFile() const = 0;
  virtual void InitWindow() {}
  // Sets `handled` to answer a message itself; otherwise the toolkit handles it.
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
  // `point` in client coordinates.
  virtual LRESULT OnNcHitTest(POINT point);
  // "click" when a button was pressed and released over itself.
  virtual void Notify(Control& control, std::wstring_view type);

  int result() const { return result_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT DefaultMessage(UINT message, WPARAM wparam, LPARAM lparam);
  bool BuildLayout();
  void Paint(HDC dc);
  void PaintControl(Gdiplus::Graphics& g, const Control& control);
  void DrawText(Gdiplus::Graphics& g, const Control& control);
  void Arrange(Control& control, RECT area);
  void AdvanceAnimations(Control& control);
  void SetHot(Control* control);

  HWND hwnd_ = nullptr;
  RECT caption_{};
  SIZE size_{};
  struct FontInfo {
    std::wstring name;
    int size = 12;
    bool bold = false;
  };
  std::vector<FontInfo> fonts_;
  int default_font_ = 0;
  std::unique_ptr<Control> root_;
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  bool tracking_ = false;
  int result_ = 0;
};

}  // namespace orvanel::ui::toolkit
