/*
 * Implements the skinned windows. Initialize starts GDI+ and opens the skin archive that every
 * layout and image is read from. WindowProc binds a Window at WM_NCCREATE and hands each message
 * first to the subclass's HandleMessage, then to DefaultMessage. WM_CREATE builds the control tree
 * from the skin XML, sizes the window, starts the animation timer and calls InitWindow. WM_SIZE
 * arranges the tree, WM_PAINT draws it off screen, and mouse messages track the hot and pushed
 * button and report clicks through Notify.
 */
#include "ui/toolkit/toolkit.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/zip.h"
#include "ui/toolkit/xml.h"

namespace orvanel::ui::toolkit {
namespace {

// The GIF animation's timer on each window.
constexpr UINT_PTR kAnimationTimer = 1;
// Every animation steps one frame per tick of this interval; the frame delays stored in a GIF are
// not read.
constexpr UINT kAnimationMs = 100;

// Set by Initialize. Window class registration and creation use g_instance; LoadImage and
// BuildLayout fail while g_skin is empty.
HINSTANCE g_instance = nullptr;
std::optional<ZipReader> g_skin;

// Images stay decoded for the life of the process; GDI+ keeps reading the stream behind an
// image, so the stream stays too.
struct CachedImage {
  // Created with fDeleteOnRelease TRUE, so the HGLOBAL holding the bytes belongs to this stream.
  IStream* stream = nullptr;
  std::unique_ptr<Gdiplus::Image> image;
  // Frames along the time dimension, kept at least 1 so the modulo in PaintControl and
  // AdvanceAnimations never divides by zero.
  UINT frames = 1;
};
std::map<std::string, CachedImage>& ImageCache() {
  static std::map<std::string, CachedImage> cache;
  return cache;
}

// Two passes: the first call returns the needed length and the second fills the buffer. Empty
// input or a failed conversion gives an empty string.
std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// An image of the skin archive, or nullptr when it is missing or cannot be decoded.
CachedImage* LoadImage(const std::string& name) {
  if (name.empty() || !g_skin) return nullptr;
  auto& cache = ImageCache();
  // An entry without an image is a load that failed earlier, so it answers nullptr without reading
  // the archive again.
  if (auto it = cache.find(name); it != cache.end()) return it->second.image ? &it->second : nullptr;
  // The entry is inserted before loading, so any failure below leaves it empty and the name stays
  // failed for the rest of the process.
  CachedImage& entry = cache[name];
  std::optional<std::vector<uint8_t>> bytes = g_skin->Read(name);
  // An empty file is treated like a missing one.
  if (!bytes || bytes->empty()) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
  if (!memory) return nullptr;
  void* target = GlobalLock(memory);
  std::copy(bytes->begin(), bytes->end(), static_cast<uint8_t*>(target));
  GlobalUnlock(memory);
  // On success the stream owns the memory; GlobalFree is only needed when the stream was not
  // created.
  if (CreateStreamOnHGlobal(memory, TRUE, &entry.stream) != S_OK) {
    GlobalFree(memory);
    return nullptr;
  }
  auto image = std::make_unique<Gdiplus::Image>(entry.stream);
  if (image->GetLastStatus() != Gdiplus::Ok) return nullptr;
  GUID dimension = Gdiplus::FrameDimensionTime;
  // A still image may report no time frames and then counts as one frame.
  const UINT frames = image->GetFrameCount(&dimension);
  entry.frames = frames > 0 ? frames : 1;
  entry.image = std::move(image);
  return &entry;
}

// Text that is not a number gives 0.
int ToInt(const std::string& text) { return std::atoi(text.c_str()); }

// "a,b,c,d" into a rectangle; missing numbers are 0.
RECT ToRect(const std::string& text) {
  long v[4] = {0, 0, 0, 0};
  size_t start = 0;
  // Each pass reads up to the next comma, and the loop stops once start passes the end. "5,6"
  // gives 5,6,0,0: after "6" start is 4, past size 3. An empty text gives all zeros.
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    v[i] = std::atol(text.substr(start, comma - start).c_str());
    start = comma + 1;
  }
  return RECT{v[0], v[1], v[2], v[3]};
}

// "#AARRGGBB" (or "#RRGGBB", opaque).
Gdiplus::ARGB ToColor(const std::string& text) {
  // Text without a leading '#' gives 0, which is fully transparent.
  if (text.empty() || text[0] != '#') return 0;
  const unsigned long value = std::strtoul(text.c_str() + 1, nullptr, 16);
  // Seven characters means no alpha, so 0xFF is added ("#336699" becomes 0xFF336699). Any other
  // length is taken as written, so "#80336699" keeps alpha 0x80.
  return text.size() == 7 ? static_cast<Gdiplus::ARGB>(value | 0xFF000000ul)
                          : static_cast<Gdiplus::ARGB>(value);
}

// Only "true" or "1" count as true; any other text is false.
bool ToBool(const std::string& text) { return text == "true" || text == "1"; }

// An unknown element name gives nullopt, which makes BuildLayout fail.
std::optional<Kind> KindOf(const std::string& name) {
  if (name == "VerticalLayout") return Kind::kVerticalLayout;
  if (name == "HorizontalLayout") return Kind::kHorizontalLayout;
  if (name == "Label") return Kind::kLabel;
  if (name == "Button") return Kind::kButton;
  if (name == "Progress") return Kind::kProgress;
  if (name == "GifAnim") return Kind::kGifAnim;
  return std::nullopt;
}

// Half-open: a point on the right or bottom edge is outside.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

Gdiplus::Rect ToGdi(const RECT& r) {
  return Gdiplus::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// A missing or undecodable image draws nothing.
void DrawStretched(Gdiplus::Graphics& g, const std::string& name, const RECT& r) {
  CachedImage* image = LoadImage(name);
  if (image) g.DrawImage(image->image.get(), ToGdi(r));
}

}  // namespace

bool Initialize(HINSTANCE instance, std::span<const uint8_t> skin_archive) {
  // GDI+ starts on the first successful call, and later calls skip it. A failed start leaves the
  // token at 0, so the next call tries again.
  static ULONG_PTR gdiplus_token = 0;
  if (!gdiplus_token) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplus_token, &input, nullptr) != Gdiplus::Ok) return false;
  }
  g_instance = instance;
  // Opening replaces any earlier archive. The image cache is keyed by name only and is not
  // cleared, so images already decoded keep being used.
  g_skin = ZipReader::Open(skin_archive);
  return g_skin.has_value();
}

void Control::SetText(std::wstring text) {
  text_ = std::move(text);
  if (window_) InvalidateRect(window_->hwnd(), nullptr, FALSE);
}

void Control::SetValue(int value) {
  // The upper bound is max(min_, max_) so std::clamp always gets lo <= hi. With min 0 and max -5
  // every value becomes 0.
  value_ = std::clamp(value, min_, std::max(min_, max_));
  if (window_) InvalidateRect(window_->hwnd(), nullptr, FALSE);
}

void Control::SetFixedWidth(int width) {
  fixed_width_ = width;
  if (window_) window_->Relayout();
}

void Control::SetFixedHeight(int height) {
  fixed_height_ = height;
  if (window_) window_->Relayout();
}

void Control::SetFixedXY(int x, int y) {
  // As in Arrange, a right beyond the left is an edge and otherwise is itself the width, and
  // likewise for the bottom. pos 20,52,600,20 keeps 580 by 20, so SetFixedXY(10,10) gives
  // 10,10,590,30.
  const long width = pos_.right > pos_.left ? pos_.right - pos_.left : pos_.right;
  const long height = pos_.bottom > pos_.top ? pos_.bottom - pos_.top : pos_.bottom;
  pos_ = RECT{x, y, x + width, y + height};
  if (window_) window_->Relayout();
}

bool Window::Create(const wchar_t* title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // The class is registered once per name, and later windows reuse it.
  if (!GetClassInfoExW(g_instance, GetWindowClassName(), &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = g_instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = GetWindowClassName();
    if (!RegisterClassExW(&wc)) return false;
  }
  // Passing this as the create parameter lets WindowProc bind the object at WM_NCCREATE. WM_CREATE
  // is handled inside this call, so the layout is built and InitWindow has run before it returns.
  HWND hwnd = CreateWindowExW(WS_EX_WINDOWEDGE, GetWindowClassName(), title,
                              WS_VISIBLE | WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, g_instance, this);
  return hwnd != nullptr && root_ != nullptr;
}

void Window::Close(int result) {
  result_ = result;
  // result_ is set before posting, so result() holds the answer even when there is no window.
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, static_cast<WPARAM>(result), 0);
}

Control* Window::FindControl(std::wstring_view name) const {
  if (!root_) return nullptr;
  // Depth-first with an explicit stack; children are pushed in order, so later siblings are
  // searched first, and the first match is returned.
  std::vector<Control*> stack{root_.get()};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (c->name_ == name) return c;
    for (auto& child : c->children_) stack.push_back(child.get());
  }
  return nullptr;
}

Control* Window::ControlAt(POINT point) const {
  Control* found = nullptr;
  const Control* level = root_.get();
  // The root's rect_ is the client area after Relayout; a point outside it gives nullptr.
  if (!level || !Contains(level->rect_, point)) return nullptr;
  found = const_cast<Control*>(level);
  // Later children lie on top of earlier ones.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (auto it = found->children_.rbegin(); it != found->children_.rend(); ++it) {
      if (Contains((*it)->rect_, point)) {
        found = it->get();
        deeper = true;
        break;
      }
    }
  }
  return found;
}

// By default nothing is handled here, so every message goes to DefaultMessage.
LRESULT Window::HandleMessage(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

// Every point counts as client area, so the window cannot be dragged or resized unless a subclass
// answers otherwise.
LRESULT Window::OnNcHitTest(POINT) { return HTCLIENT; }

void Window::Notify(Control&, std::wstring_view) {}

LRESULT CALLBACK Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* self;
  // Messages that arrive before WM_NCCREATE find no pointer in GWLP_USERDATA and go straight to
  // DefWindowProcW.
  if (message == WM_NCCREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  bool handled = false;
  const LRESULT answer = self->HandleMessage(message, wparam, lparam, handled);
  if (handled) return answer;
  return self->DefaultMessage(message, wparam, lparam);
}

LRESULT Window::DefaultMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      // Returning -1 from WM_CREATE makes CreateWindowExW fail and return null.
      if (!BuildLayout()) return -1;
      SetWindowPos(hwnd_, nullptr, 0, 0, size_.cx, size_.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      SetTimer(hwnd_, kAnimationTimer, kAnimationMs, nullptr);
      InitWindow();
      return 0;
    // Returning 0 leaves the client area equal to the whole window rectangle.
    case WM_NCCALCSIZE:
      // The skin draws the whole window: no frame, no system caption.
      return 0;
    case WM_NCPAINT:
      return 0;
    // TRUE lets the activation change go ahead without the default frame being drawn.
    case WM_NCACTIVATE:
      return TRUE;
    // Nonzero reports the background as erased; Paint covers the whole client area itself.
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      Relayout();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      Paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_NCHITTEST: {
      // Casting to short keeps negative coordinates, as on monitors left of or above the primary
      // one.
      POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      ScreenToClient(hwnd_, &p);
      return OnNcHitTest(p);
    }
    case WM_TIMER:
      if (wparam == kAnimationTimer) {
        if (root_) AdvanceAnimations(*root_);
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      // Tracking is requested once per entry so that WM_MOUSELEAVE arrives; that message clears
      // tracking_ again.
      if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
        tracking_ = TrackMouseEvent(&track) != FALSE;
      }
      Control* c = ControlAt(POINT{static_cast<short>(LOWORD(lparam)),
                                   static_cast<short>(HIWORD(lparam))});
      // Only buttons become hot; any other control, or none, clears the hot state.
      SetHot(c && c->kind_ == Kind::kButton ? c : nullptr);
      return 0;
    }
    case WM_MOUSELEAVE:
      tracking_ = false;
      SetHot(nullptr);
      return 0;
    case WM_LBUTTONDOWN: {
      Control* c = ControlAt(POINT{static_cast<short>(LOWORD(lparam)),
                                   static_cast<short>(HIWORD(lparam))});
      if (c && c->kind_ == Kind::kButton) {
        pushed_ = c;
        // Capture makes WM_LBUTTONUP arrive even when the button is released outside the window.
        SetCapture(hwnd_);
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      Control* pressed = pushed_;
      pushed_ = nullptr;
      if (GetCapture() == hwnd_) ReleaseCapture();
      InvalidateRect(hwnd_, nullptr, FALSE);
      Control* c = ControlAt(POINT{static_cast<short>(LOWORD(lparam)),
                                   static_cast<short>(HIWORD(lparam))});
      // A click is reported only when the release is over the same button that was pressed, so
      // dragging off cancels it.
      if (pressed && c == pressed) Notify(*pressed, L"click");
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

bool Window::BuildLayout() {
  if (!g_skin) return false;
  std::string file;
  // Each UTF-16 unit of the skin file name is narrowed to one byte, so only ASCII names are read
  // as written.
  for (const wchar_t* p = GetSkinFile(); *p; ++p) file += static_cast<char>(*p);
  std::optional<std::vector<uint8_t>> bytes = g_skin->Read(file);
  if (!bytes) return false;
  std::optional<XmlElement> xml =
      ParseXml(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!xml || xml->name != "Window") return false;
  if (const std::string* v = xml->Attribute("size")) {
    const RECT r = ToRect(*v);
    // "w,h" goes through ToRect, so the width lands in left and the height in top.
    size_ = SIZE{r.left, r.top};
  }
  if (const std::string* v = xml->Attribute("caption")) caption_ = ToRect(*v);

  // Builds one control and its children; false on an unknown element.
  struct Builder {
    Window& window;
    bool Build(const XmlElement& e, Control& c) {
      c.window_ = &window;
      // The default alignment is set before the attributes so that an "align" attribute overrides
      // it; unknown attributes are ignored.
      c.align_ = c.kind_ == Kind::kButton ? L"center" : L"left";
      for (const auto& [key, value] : e.attributes) {
        if (key == "name") c.name_ = Utf8ToWide(value);
        else if (key == "text") c.text_ = Utf8ToWide(value);
        else if (key == "align") c.align_ = Utf8ToWide(value);
        else if (key == "float") c.floating_ = ToBool(value);
        else if (key == "pos") c.pos_ = ToRect(value);
        else if (key == "width") c.fixed_width_ = ToInt(value);
        else if (key == "height") c.fixed_height_ = ToInt(value);
        else if (key == "bkcolor") c.bkcolor_ = ToColor(value);
        else if (key == "textcolor") c.textcolor_ = ToColor(value);
        else if (key == "font") c.font_ = ToInt(value);
        else if (key == "normalimage" || key == "bkimage") c.image_[0] = value;
        else if (key == "hotimage" || key == "foreimage") c.image_[1] = value;
        else if (key == "pushedimage") c.image_[2] = value;
        else if (key == "min") c.min_ = ToInt(value);
        else if (key == "max") c.max_ = ToInt(value);
        else if (key == "value") c.value_ = ToInt(value);
        else if (key == "autoplay") c.autoplay_ = ToBool(value);
      }
      for (const XmlElement& child : e.children) {
        const std::optional<Kind> kind = KindOf(child.name);
        // Any unknown child element fails the whole layout.
        if (!kind) return false;
        auto control = std::make_unique<Control>(*kind);
        if (!Build(child, *control)) return false;
        c.children_.push_back(std::move(control));
      }
      return true;
    }
  } builder{*this};

  // Fonts are numbered in the order they appear, so the third Font is what font="2" refers to.
  for (const XmlElement& child : xml->children) {
    if (child.name == "Font") {
      FontInfo font;
      if (const std::string* v = child.Attribute("name")) font.name = Utf8ToWide(*v);
      if (const std::string* v = child.Attribute("size")) font.size = ToInt(*v);
      if (const std::string* v = child.Attribute("bold")) font.bold = ToBool(*v);
      // When several fonts are marked default, the last one wins.
      if (const std::string* v = child.Attribute("default"); v && ToBool(*v)) {
        default_font_ = static_cast<int>(fonts_.size());
      }
      fonts_.push_back(font);
      continue;
    }
    const std::optional<Kind> kind = KindOf(child.name);
    // Unknown elements and a second root control both fail the layout.
    if (!kind || root_) return false;  // one root control
    auto control = std::make_unique<Control>(*kind);
    if (!builder.Build(child, *control)) return false;
    root_ = std::move(control);
  }
  return root_ != nullptr;
}

void Window::Relayout() {
  // Before the layout is built, setters that call Relayout do nothing.
  if (!root_ || !hwnd_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  Arrange(*root_, client);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void Window::Arrange(Control& control, RECT area) {
  control.rect_ = area;
  const bool vertical = control.kind_ == Kind::kVerticalLayout;
  // Children in the flow share what the fixed ones leave.
  long fixed = 0;
  int flexible = 0;
  for (auto& child : control.children_) {
    if (child->floating_) continue;
    const int length = vertical ? child->fixed_height_ : child->fixed_width_;
    if (length > 0) fixed += length;
    else ++flexible;
  }
  const long total = vertical ? area.bottom - area.top : area.right - area.left;
  const long share = flexible > 0 ? std::max(0l, (total - fixed) / flexible) : 0;
  long at = vertical ? area.top : area.left;
  for (auto& child : control.children_) {
    RECT r;
    // A floating child neither takes a share nor moves `at`, and it is placed relative to the
    // parent's top-left corner.
    if (child->floating_) {
      const RECT& p = child->pos_;
      long width = p.right > p.left ? p.right - p.left : p.right;
      long height = p.bottom > p.top ? p.bottom - p.top : p.bottom;
      if (child->fixed_width_ > 0) width = child->fixed_width_;
      if (child->fixed_height_ > 0) height = child->fixed_height_;
      r = RECT{area.left + p.left, area.top + p.top, area.left + p.left + width,
               area.top + p.top + height};
    } else if (vertical) {
      const long h = child->fixed_height_ > 0 ? child->fixed_height_ : share;
      // A fixed width narrows a child in a vertical flow, keeping it at the left edge; a fixed
      // height does the same in a horizontal flow.
      const long w = child->fixed_width_ > 0 ? child->fixed_width_ : area.right - area.left;
      r = RECT{area.left, at, area.left + w, at + h};
      at += h;
    } else {
      const long w = child->fixed_width_ > 0 ? child->fixed_width_ : share;
      const long h = child->fixed_height_ > 0 ? child->fixed_height_ : area.bottom - area.top;
      r = RECT{at, area.top, at + w, area.top + h};
      at += w;
    }
    Arrange(*child, r);
  }
}

void Window::Paint(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  // At least 1 so the bitmap is never zero-sized, as when the client area is empty.
  const int width = std::max(1l, client.right - client.left);
  const int height = std::max(1l, client.bottom - client.top);
  // Drawn off screen first, so that a repaint never flickers.
  Gdiplus::Bitmap buffer(width, height, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics g(&buffer);
    // Parts not covered by any control stay opaque black.
    g.Clear(Gdiplus::Color(0xFF000000));
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    if (root_) PaintControl(g, *root_);
  }
  Gdiplus::Graphics screen(dc);
  screen.DrawImage(&buffer, 0, 0, width, height);
}

void Window::PaintControl(Gdiplus::Graphics& g, const Control& c) {
  // Alpha 0, the default bkcolor_, means no fill.
  if (c.bkcolor_ >> 24) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(c.bkcolor_)};
    g.FillRectangle(&brush, ToGdi(c.rect_));
  }
  switch (c.kind_) {
    case Kind::kButton: {
      const std::string& normal = c.image_[0];
      const std::string* image = &normal;
      // The pushed image shows only while the pressed button is also hot. A button pressed and
      // then left shows its normal image, and an empty image name falls back to normal.
      if (pushed_ == &c && hot_ == &c && !c.image_[2].empty()) image = &c.image_[2];
      else if (hot_ == &c && !c.image_[1].empty()) image = &c.image_[1];
      DrawStretched(g, *image, c.rect_);
      DrawText(g, c);
      break;
    }
    case Kind::kLabel:
      DrawText(g, c);
      break;
    case Kind::kProgress: {
      DrawStretched(g, c.image_[0], c.rect_);
      CachedImage* fill = LoadImage(c.image_[1]);
      const int range = c.max_ - c.min_;
      // Example: min 0, max 100, value 25, a box 200 wide and a fill image 400 wide give part
      // 0.25. The left 100 source pixels are drawn into the left 50 pixels. A value at or below
      // min draws no fill.
      if (fill && range > 0 && c.value_ > c.min_) {
        const double part = static_cast<double>(c.value_ - c.min_) / range;
        const int width = static_cast<int>((c.rect_.right - c.rect_.left) * part);
        const int source = static_cast<int>(fill->image->GetWidth() * part);
        g.DrawImage(fill->image.get(),
                    Gdiplus::Rect(c.rect_.left, c.rect_.top, width, c.rect_.bottom - c.rect_.top),
                    0, 0, source, static_cast<int>(fill->image->GetHeight()), Gdiplus::UnitPixel);
      }
      break;
    }
    case Kind::kGifAnim: {
      CachedImage* gif = LoadImage(c.image_[0]);
      if (gif) {
        GUID dimension = Gdiplus::FrameDimensionTime;
        gif->image->SelectActiveFrame(&dimension, c.frame_ % gif->frames);
        g.DrawImage(gif->image.get(), ToGdi(c.rect_));
      }
      break;
    }
    case Kind::kVerticalLayout:
    case Kind::kHorizontalLayout:
      break;
  }
  for (const auto& child : c.children_) PaintControl(g, *child);
}

void Window::DrawText(Gdiplus::Graphics& g, const Control& c) {
  if (c.text_.empty()) return;
  FontInfo face;
  // A font index outside fonts_ leaves FontInfo's defaults: an empty name, size 12, regular.
  const int index = c.font_ >= 0 ? c.font_ : default_font_;
  if (index >= 0 && index < static_cast<int>(fonts_.size())) face = fonts_[index];
  const int style = face.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular;
  // An empty face name uses Tahoma; a family that fails to load falls back to the generic
  // sans-serif.
  Gdiplus::FontFamily family(face.name.empty() ? L"Tahoma" : face.name.c_str());
  std::unique_ptr<Gdiplus::Font> font;
  if (family.GetLastStatus() == Gdiplus::Ok) {
    font = std::make_unique<Gdiplus::Font>(&family, static_cast<Gdiplus::REAL>(face.size), style,
                                           Gdiplus::UnitPixel);
  } else {
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(),
                                           static_cast<Gdiplus::REAL>(face.size), style,
                                           Gdiplus::UnitPixel);
  }
  Gdiplus::StringFormat format;
  format.SetAlignment(c.align_ == L"center"  ? Gdiplus::StringAlignmentCenter
                      : c.align_ == L"right" ? Gdiplus::StringAlignmentFar
                                             : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  Gdiplus::ARGB color = c.textcolor_;
  // Alpha 0 is made opaque: 0x00336699 is drawn as 0xFF336699.
  if ((color >> 24) == 0) color |= 0xFF000000;
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(c.rect_.left),
                           static_cast<Gdiplus::REAL>(c.rect_.top),
                           static_cast<Gdiplus::REAL>(c.rect_.right - c.rect_.left),
                           static_cast<Gdiplus::REAL>(c.rect_.bottom - c.rect_.top));
  g.DrawString(c.text_.c_str(), static_cast<INT>(c.text_.size()), font.get(), box, &format,
               &brush);
}

// Only autoplaying animations with more than one frame advance, and each one invalidates just its
// own box.
void Window::AdvanceAnimations(Control& control) {
  if (control.kind_ == Kind::kGifAnim && control.autoplay_) {
    CachedImage* gif = LoadImage(control.image_[0]);
    if (gif && gif->frames > 1) {
      control.frame_ = (control.frame_ + 1) % gif->frames;
      InvalidateRect(hwnd_, &control.rect_, FALSE);
    }
  }
  for (auto& child : control.children_) AdvanceAnimations(*child);
}

// Repainting only on a change keeps each mouse move over the same button from redrawing the
// window.
void Window::SetHot(Control* control) {
  if (hot_ == control) return;
  hot_ = control;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

}  // namespace orvanel::ui::toolkit
