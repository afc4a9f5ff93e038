/*
 * Shows an error message box with an OK button, owned by the foreground window.
 */
#include "platform/dialog.h"

#include "platform/win32/windows_api.h"

namespace orvanel::platform {

void ShowErrorMessageBox(const char* caption, const char* text) {
  MessageBoxA(GetForegroundWindow(), text, caption, MB_ICONERROR | MB_OK);
}

}  // namespace orvanel::platform
