// Shell links through the shell link object (ANSI interface) and its persist-file interface.

#include "platform/shortcuts.h"

#include "platform/win32/windows_api.h"
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace orvanel::platform {
namespace {

// COM for the calling thread for as long as the object lives; released only if we started it.
class ComScope {
 public:
  // SUCCEEDED also covers S_FALSE (COM already on for this thread), which needs a matching
  // CoUninitialize too. A thread already in another apartment mode fails here and so skips it.
  ComScope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (started_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool started_;
};

// An interface pointer released with the object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  // Fill it only while it is empty: out does not release a pointer already held.
  T** out() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The persist-file interface is queried from the link itself, so both name one object. A failure
// at either step returns false, and whatever was obtained is released by the ComPtrs.
bool CreateLink(ComPtr<IShellLinkA>& link, ComPtr<IPersistFile>& file) {
  return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                    reinterpret_cast<void**>(link.out()))) &&
         SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out())));
}

}  // namespace

const char* ShortcutExtension() { return ".lnk"; }

bool WriteShortcut(const std::string& path, const std::string& target,
                   const std::string& working_directory) {
  ComScope com;
  // Declared after com, so the interfaces are released before COM is uninitialized.
  ComPtr<IShellLinkA> link;
  ComPtr<IPersistFile> file;
  return CreateLink(link, file) && SUCCEEDED(link->SetPath(target.c_str())) &&
         SUCCEEDED(link->SetWorkingDirectory(working_directory.c_str())) &&
         SUCCEEDED(file->Save(win32::AnsiToWide(path).c_str(), TRUE));
}

std::optional<ShortcutTarget> ReadShortcut(const std::string& path) {
  ComScope com;
  ComPtr<IShellLinkA> link;
  ComPtr<IPersistFile> file;
  if (!CreateLink(link, file) || FAILED(file->Load(win32::AnsiToWide(path).c_str(), STGM_READ))) {
    return std::nullopt;
  }
  char target[MAX_PATH + 1] = {};
  char directory[MAX_PATH + 1] = {};
  // SLGP_RAWPATH gives the target as stored, with environment strings unexpanded. An empty target
  // counts as no shortcut.
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) || target[0] == '\0') {
    return std::nullopt;
  }
  // A missing working directory is not fatal; it comes back empty.
  if (FAILED(link->GetWorkingDirectory(directory, MAX_PATH))) directory[0] = '\0';
  return ShortcutTarget{target, directory};
}

}  // namespace orvanel::platform
