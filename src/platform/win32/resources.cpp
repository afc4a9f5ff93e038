// PE resources: the running executable's through FindResourceW, another file's by loading it
// as a data file, and changes through the resource update calls.

#include "platform/resources.h"

#include <charconv>

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

constexpr WORD kNeutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// A resource type as the calls take it: "#2" is the number 2 (MAKEINTRESOURCE), anything else a
// name. Holds the wide text a name needs.
class ResourceType {
 public:
  explicit ResourceType(const std::string& type) {
    if (type.size() > 1 && type[0] == '#') {
      unsigned number = 0;
      auto [end, error] = std::from_chars(type.data() + 1, type.data() + type.size(), number);
      if (error == std::errc() && end == type.data() + type.size() && number >= 1 && number <= 0xffff) {
        number_ = static_cast<WORD>(number);
        return;
      }
    }
    name_ = win32::AnsiToWide(type);
  }
  LPCWSTR get() const { return number_ != 0 ? MAKEINTRESOURCEW(number_) : name_.c_str(); }
  bool empty() const { return number_ == 0 && name_.empty(); }

 private:
  WORD number_ = 0;
  std::wstring name_;
};

// The reverse: "#2" for a numeric type, the name in the ANSI code page otherwise.
std::string TypeText(LPCWSTR type) {
  if (IS_INTRESOURCE(type)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(type));
  return win32::WideToAnsi(type);
}

std::string WindowsError(const std::string& what, const std::string& path) {
  return what + " " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
}

// An executable loaded as data only (no code runs, nothing is resolved), freed with the object.
class DataModule {
 public:
  explicit DataModule(const std::string& path) {
    // The loader wants backslashes where other file calls take either.
    std::wstring wide = win32::AnsiToWide(path);
    for (wchar_t& c : wide) {
      if (c == L'/') c = L'\\';
    }
    module_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  ~DataModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

std::optional<std::span<const uint8_t>> LoadBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return std::nullopt;
  const void* bytes = LockResource(loaded);
  DWORD size = SizeofResource(module, found);
  if (bytes == nullptr && size != 0) return std::nullopt;
  return std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size);
}

struct Listing {
  std::vector<ResourceEntry> entries;
  bool failed = false;
};

BOOL CALLBACK OnResourceName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  auto* listing = reinterpret_cast<Listing*>(param);
  if (!IS_INTRESOURCE(name)) return TRUE;  // only numbered resources are ours to list
  std::optional<std::span<const uint8_t>> bytes = LoadBytes(module, type, name);
  if (!bytes) {
    listing->failed = true;
    return FALSE;
  }
  listing->entries.push_back({TypeText(type), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)),
                              std::vector<uint8_t>(bytes->begin(), bytes->end())});
  return TRUE;
}

BOOL CALLBACK OnResourceType(HMODULE module, LPWSTR type, LONG_PTR param) {
  if (!EnumResourceNamesW(module, type, OnResourceName, param)) {
    auto* listing = reinterpret_cast<Listing*>(param);
    if (GetLastError() != ERROR_RESOURCE_NAME_NOT_FOUND) listing->failed = true;
    return listing->failed ? FALSE : TRUE;
  }
  return TRUE;
}

BOOL CALLBACK OnResourceLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
  return TRUE;
}

// The languages in which `path` already carries each entry, so that an update can replace all
// of them; nullopt when the file cannot be read as an executable.
std::optional<std::vector<std::vector<WORD>>> ExistingLanguages(
    const std::string& path, const std::vector<ResourceEntry>& entries) {
  DataModule module(path);
  if (module.get() == nullptr) return std::nullopt;
  std::vector<std::vector<WORD>> languages(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ResourceType type(entries[i].type);
    EnumResourceLanguagesW(module.get(), type.get(), MAKEINTRESOURCEW(entries[i].id), OnResourceLanguage,
                           reinterpret_cast<LONG_PTR>(&languages[i]));  // none found: stays empty
  }
  return languages;
}

}  // namespace

// Resources of the running module are mapped with it and stay valid for the life of the process.
std::optional<std::span<const uint8_t>> FindOwnResource(const std::string& type, uint32_t id) {
  if (id == 0 || id > 0xffff) return std::nullopt;
  ResourceType wanted(type);
  if (wanted.empty()) return std::nullopt;
  return LoadBytes(nullptr, wanted.get(), MAKEINTRESOURCEW(id));
}

std::optional<std::vector<ResourceEntry>> ReadResources(const std::string& path) {
  DataModule module(path);
  if (module.get() == nullptr) return std::nullopt;
  Listing listing;
  if (!EnumResourceTypesW(module.get(), OnResourceType, reinterpret_cast<LONG_PTR>(&listing))) {
    // No resource section at all is an executable without resources.
    DWORD error = GetLastError();
    bool none = error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (listing.failed || !none) return std::nullopt;
  }
  if (listing.failed) return std::nullopt;
  return listing.entries;
}

// An entry the file already carries is rewritten in every language it has there, so that no
// older copy in another language can be found instead of it; a new one is language neutral.
// (Deleting the other languages would be neater, but Wine ignores such deletions.) Windows
// keeps no empty resource: an entry without bytes is refused.
bool UpdateResources(const std::string& path, const std::vector<ResourceEntry>& entries,
                     std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  for (const ResourceEntry& e : entries) {
    if (ResourceType(e.type).empty()) return fail("a resource type is empty");
    if (e.id == 0 || e.id > 0xffff) return fail("resource id " + std::to_string(e.id) + " is not 1..65535");
    if (e.data.empty()) return fail("resource " + e.type + " " + std::to_string(e.id) + " is empty");
  }
  std::optional<std::vector<std::vector<WORD>>> languages = ExistingLanguages(path, entries);
  if (!languages) return fail(WindowsError("cannot read the resources of", path));

  HANDLE update = BeginUpdateResourceW(win32::AnsiToWide(path).c_str(), FALSE);
  if (update == nullptr) return fail(WindowsError("cannot open for a resource update:", path));
  for (size_t i = 0; i < entries.size(); ++i) {
    const ResourceEntry& e = entries[i];
    ResourceType type(e.type);
    std::vector<WORD>& targets = (*languages)[i];
    if (targets.empty()) targets.push_back(kNeutralLanguage);
    bool ok = true;
    for (WORD language : targets) {
      ok = ok && UpdateResourceW(update, type.get(), MAKEINTRESOURCEW(e.id), language,
                                 const_cast<uint8_t*>(e.data.data()), static_cast<DWORD>(e.data.size()));
    }
    if (!ok) {
      std::string why = WindowsError("cannot set resource " + e.type + " " + std::to_string(e.id) + " in", path);
      EndUpdateResourceW(update, TRUE);  // discard: the file stays as it was
      return fail(why);
    }
  }
  if (!EndUpdateResourceW(update, FALSE)) return fail(WindowsError("cannot write the resources of", path));
  return true;
}

}  // namespace orvanel::platform
