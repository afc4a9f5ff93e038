// The skinned windows on a real (virtual) screen: installs the Windows user interface with the
// skin archive carried as resource "ZIP" 168, drives it through the bridge, and checks the
// screen's pixels. Screenshots go to the folder given as the first argument.
//
// Exit code 0 when every check holds; each failed check prints one line.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "ui/bridge.h"
#include "ui/system_ui.h"
#include "ui/toolkit/toolkit.h"  // brings <windows.h> and GDI+

#include <shellapi.h>

namespace {

using orvanel::ui::BridgeArgument;
using orvanel::ui::CallBridge;

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

// Runs the thread's messages (the UI timer among them) for `ms`.
void Pump(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// Pumps until a visible window of that class and title exists, at most 10 s; then a little
// longer, so that it has painted.
HWND WaitForWindow(const wchar_t* class_name, const wchar_t* title) {
  for (int i = 0; i < 200; ++i) {
    HWND hwnd = FindWindowW(class_name, title);
    if (hwnd && IsWindowVisible(hwnd)) {
      Pump(500);
      return hwnd;
    }
    Pump(50);
  }
  return nullptr;
}

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the screen shows in `area`, saved as PNG at `path`.
Shot Capture(RECT area, const std::wstring& path) {
  Shot shot;
  shot.width = area.right - area.left;
  shot.height = area.bottom - area.top;
  if (shot.width <= 0 || shot.height <= 0) return shot;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot.width, shot.height, screen, area.left, area.top, SRCCOPY);
  SelectObject(memory, old);
  const auto* p = static_cast<const uint32_t*>(bits);
  shot.pixels.assign(p, p + static_cast<size_t>(shot.width) * shot.height);
  for (uint32_t& px : shot.pixels) px &= 0xFFFFFF;

  // PNG through GDI+ (started by the toolkit).
  static const CLSID kPngEncoder = {
      0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  Gdiplus::Bitmap image(bitmap, nullptr);
  Check(image.Save(path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok, "saving a screenshot");
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return shot;
}

Shot CaptureWindow(HWND hwnd, const std::wstring& path) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return Capture(r, path);
}

size_t DistinctColors(const Shot& shot) {
  std::set<uint32_t> colors(shot.pixels.begin(), shot.pixels.end());
  return colors.size();
}

// Pixels of the bar's fill (green) along the middle row of the progress bar, which the search
// and update layouts place at 20,52 in the body under the 38-pixel title: 580 by 20.
int FillLength(const Shot& shot) {
  const int y = 38 + 52 + 10;
  if (shot.height <= y || shot.width < 600) return -1;
  int count = 0;
  for (int x = 20; x < 600; ++x) {
    const uint32_t c = shot.At(x, y);
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    if (g > r + 40 && g > b + 40) ++count;
  }
  return count;
}

// Pixels that are neither of the two given colours inside a rectangle: drawn text.
int OtherPixels(const Shot& shot, RECT r, uint32_t a, uint32_t b) {
  int count = 0;
  for (int y = r.top; y < std::min<long>(r.bottom, shot.height); ++y) {
    for (int x = r.left; x < std::min<long>(r.right, shot.width); ++x) {
      const uint32_t c = shot.At(x, y);
      if (c != a && c != b) ++count;
    }
  }
  return count;
}

bool Near(int value, int expected, int slack) {
  return value >= expected - slack && value <= expected + slack;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: windows_test SCREENSHOT_FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  const std::wstring out(folder.begin(), folder.end());

  orvanel::ui::InstallSystemUserInterface(nullptr);
  orvanel::platform::PrepareMessageLoop();

  // The loading window, bottom-right of the work area, with its tray icon.
  CallBridge("@KVQ_DUILIB_CreateLoadWnd");
  CallBridge("@KVQ_DUILIB_CreateLoadWnd");  // once only
  HWND load = WaitForWindow(L"CAppLoadWnd", L"OrvanelLoad");
  Check(load != nullptr, "the loading window appears");
  if (load) {
    RECT work{}, r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(load, &r);
    Check(r.left == work.right - work.left - 460 && r.top == work.bottom - work.top - 160 &&
              r.right - r.left == 450 && r.bottom - r.top == 150,
          "the loading window sits bottom-right, 450 by 150");
    Check((GetWindowLongW(load, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "the loading window is topmost");
    const Shot shot = CaptureWindow(load, out + L"\\loading.png");
    Check(DistinctColors(shot) >= 3, "the loading window shows its animation");
    Pump(300);
    const Shot later = CaptureWindow(load, out + L"\\loading-later.png");
    Check(shot.pixels != later.pixels, "the loading animation moves");
    RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    Capture(screen, out + L"\\screen-loading.png");
  }

  // The update window: the fill grows with the percent.
  BridgeArgument percent;
  percent.percent = 30;
  CallBridge("@KVQ_DUILIB_GameUpdateProcessChange", percent);
  HWND update = WaitForWindow(L"CUpdateWnd", L"KVQProxy_3");
  Check(update != nullptr, "the update window appears");
  int fill30 = -1, fill70 = -1;
  if (update) {
    const Shot shot = CaptureWindow(update, out + L"\\update-30.png");
    Check(shot.width == 680 && shot.height == 280, "the update window is 680 by 280");
    fill30 = FillLength(shot);
    Check(Near(fill30, 174, 8), "the bar at 30% fills 174 of 580 pixels: " + std::to_string(fill30));
    Check(OtherPixels(shot, RECT{20, 38 + 20, 300, 38 + 42}, 0x103668, 0x103668) > 30,
          "the update text is drawn");
    Check(OtherPixels(shot, RECT{520, 38 + 150, 637, 38 + 188}, 0x103668, 0x103668) > 1000,
          "the close button sits at 520,150");
    percent.percent = 70;
    CallBridge("@KVQ_DUILIB_GameUpdateProcessChange", percent);
    Pump(600);
    const Shot later = CaptureWindow(update, out + L"\\update-70.png");
    fill70 = FillLength(later);
    Check(Near(fill70, 406, 8), "the bar at 70% fills 406 of 580 pixels: " + std::to_string(fill70));
    percent.percent = 100;
    CallBridge("@KVQ_DUILIB_GameUpdateProcessChange", percent);
    Pump(600);
    const Shot full = CaptureWindow(update, out + L"\\update-100.png");
    Check(Near(FillLength(full), 580, 4), "the bar at 100% is full: " + std::to_string(FillLength(full)));
    CallBridge("@KVQ_DUILIB_CloseUpdateWnd");
    Pump(300);
    Check(!IsWindowVisible(update), "the update window hides");
  }

  // The search window: its text and an empty bar.
  BridgeArgument search;
  search.text = u"C:\\Games\\Orvanel";
  CallBridge("@KVQ_DUILIB_SearchUpdateProcessChange", search);
  HWND found = WaitForWindow(L"CAppSearchWnd", L"KVQProxy_4");
  Check(found != nullptr, "the search window appears");
  if (found) {
    const Shot shot = CaptureWindow(found, out + L"\\search.png");
    Check(FillLength(shot) == 0, "the search bar starts empty");
    Check(OtherPixels(shot, RECT{20, 38 + 20, 540, 38 + 42}, 0x103668, 0x103668) > 30,
          "the search text is drawn");
    Check(DistinctColors(shot) >= 8, "the search window is not blank");

    // It drags by everything but its close buttons.
    RECT r{};
    GetWindowRect(found, &r);
    struct HitCase {
      int x, y;
      LRESULT expected;
    };
    const HitCase hits[] = {
        {5, 5, HTCAPTION},           // the title bar
        {660, 10, HTCLIENT},         // btn_sys_close
        {100, 38 + 60, HTCAPTION},   // the bar
        {560, 38 + 170, HTCLIENT},   // btn_close at its fixed place
        {100, 38 + 170, HTCAPTION},  // where btn_close was before it moved
    };
    for (const HitCase& hit : hits) {
      const LRESULT answer =
          SendMessageW(found, WM_NCHITTEST, 0, MAKELPARAM(r.left + hit.x, r.top + hit.y));
      Check(answer == hit.expected, "hit test at " + std::to_string(hit.x) + "," +
                                        std::to_string(hit.y) + ": " + std::to_string(answer));
    }
    // A double click on the title does not maximise it.
    SendMessageW(found, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(r.left + 5, r.top + 5));
    Pump(200);
    RECT after{};
    GetWindowRect(found, &after);
    Check(!IsZoomed(found) && EqualRect(&r, &after) != FALSE, "a double click changes nothing");

    // Once the loading window has closed, progress is no longer shown.
    CallBridge("@KVQ_DUILIB_CloseLoadWnd");
    Pump(300);
    Check(load && !IsWindowVisible(load), "the loading window hides");
    search.text = u"D:\\Elsewhere";
    CallBridge("@KVQ_DUILIB_SearchUpdateProcessChange", search);
    Pump(500);
    const Shot unchanged = CaptureWindow(found, out + L"\\search-after-load-closed.png");
    Check(unchanged.pixels == shot.pixels, "progress after the loading window closed is not shown");
  }

  // The tray icon is there until removed.
  if (load) {
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof(probe);
    probe.hWnd = load;
    probe.uID = 129;
    Check(Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE, "the tray icon is shown");
    CallBridge("@KVQ_DUILIB_CloseShellNotifyIcon");
    Check(Shell_NotifyIconW(NIM_MODIFY, &probe) == FALSE, "the tray icon is removed");
  }

  std::printf("%s: fill at 30%% %d px, at 70%% %d px\n", g_failures ? "FAILED" : "ok", fill30,
              fill70);
  return g_failures == 0 ? 0 : 1;
}
