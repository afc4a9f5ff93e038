// Questions through the shell's folder dialog and a message box, owned by the foreground window.

#include "platform/prompt.h"

#include "platform/win32/windows_api.h"
#include <objbase.h>
#include <shlobj.h>

namespace orvanel::platform {

std::optional<std::string> PromptForFolder(const std::string& title) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOA browse{};
  browse.hwndOwner = GetForegroundWindow();
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  std::optional<std::string> chosen;
  if (LPITEMIDLIST item = SHBrowseForFolderA(&browse)) {
    char path[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListA(item, path) && path[0] != '\0') {
      std::string folder = path;
      // "C:\" is the drive "C:"; other folders come without a separator anyway.
      if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
      chosen = folder;
    }
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

bool AskYesNo(const std::string& caption, const std::string& text) {
  return MessageBoxA(GetForegroundWindow(), text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

}  // namespace orvanel::platform
