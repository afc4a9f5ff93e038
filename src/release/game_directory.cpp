#include "release/game_directory.h"

#include <exception>

#include "base/debug_line.h"
#include "config/file_digest.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "release/release_context.h"

namespace orvanel::release {
namespace {

bool SameLetters(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

class Search {
 public:
  Search(ReleaseContext& context, const std::vector<std::string>& keywords)
      : context_(context), keywords_(keywords) {}

  // A root: the check on the root itself, then each top-level directory with its subtree; the
  // settings are read back after each of them.
  bool Root(const std::string& root) {
    std::optional<std::vector<platform::DirectoryEntry>> entries = platform::ListDirectory(root);
    if (!entries) return false;
    Check(root);
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!entry.is_directory || SameLetters(entry.name, "windows")) continue;
      LevelOne(platform::JoinPath(root, entry.name));
      if (!context_.settings.Read(kGameKey).empty()) return true;
    }
    return false;
  }

 private:
  void LevelOne(const std::string& path) {
    std::optional<std::vector<platform::DirectoryEntry>> entries = platform::ListDirectory(path);
    if (!entries) return;
    Check(path);
    for (const platform::DirectoryEntry& entry : *entries) {
      if (entry.is_directory) LevelTwo(platform::JoinPath(path, entry.name));
    }
  }

  void LevelTwo(const std::string& path) {
    std::optional<std::vector<platform::DirectoryEntry>> entries = platform::ListDirectory(path);
    if (!entries) return;
    Check(path);
    for (const platform::DirectoryEntry& entry : *entries) {
      if (entry.is_directory) Check(platform::JoinPath(path, entry.name));
    }
  }

  // The directory matches when every keyword path exists in it. A later match overwrites an
  // earlier one.
  void Check(const std::string& directory) {
    if (context_.progress.examining) context_.progress.examining(directory);
    if (keywords_.empty() || keywords_[0].empty()) return;
    for (size_t i = 0; i < keywords_.size() && i < kKeywordsChecked && !keywords_[i].empty(); ++i) {
      if (!platform::PathExists(platform::JoinPath(directory, keywords_[i]))) return;
    }
    context_.settings.Write(kGameKey, platform::WithTrailingSeparator(directory));
  }

  ReleaseContext& context_;
  const std::vector<std::string>& keywords_;
};

}  // namespace

void KeywordSearch(ReleaseContext& context, const std::vector<std::string>& roots,
                   const std::vector<std::string>& keywords) {
  Search search(context, keywords);
  for (const std::string& root : roots) {
    // A fault while one root is searched gives up that root only.
    try {
      if (search.Root(root)) return;
    } catch (const std::exception& e) {
      DebugLine("[DEBUG][搜索出错:%s:%s]\n", root.c_str(), e.what());
    } catch (...) {
      DebugLine("[DEBUG][搜索出错:%s]\n", root.c_str());
    }
  }
}

bool SearchGameDirectory(ReleaseContext& context, const std::vector<std::string>& keywords) {
  Settings& settings = context.settings;
  if (ReleaseInStartDirectory(settings)) return true;
  if (settings.IsSet(kSpecifyingReleaseDirKey)) {
    std::optional<std::string> folder =
        context.questions.choose_folder ? context.questions.choose_folder() : std::nullopt;
    if (!folder || folder->empty()) return false;
    settings.Write(kGameKey, *folder);
  }
  if (platform::IsDirectory(settings.Read(kGameKey))) return true;
  if (!settings.IsSet(kSearchKeywordKey)) return false;
  // A "Game" left from an earlier run that names no directory any more would pass for a find
  // at the first read-back; it is cleared before the search.
  settings.Write(kGameKey, "");
  KeywordSearch(context, platform::SearchRoots(), keywords);
  if (context.progress.finished) context.progress.finished();
  return true;
}

bool LocateGameDirectory(ReleaseContext& context, const std::vector<std::string>& keywords) {
  Settings& settings = context.settings;
  std::string directory;
  if (ReleaseInStartDirectory(settings)) {
    directory = settings.Read(kStartKey);
    if (directory.empty()) return false;
  } else {
    directory = settings.Read(kGameKey);
    if (!platform::IsDirectory(directory)) {
      bool found = false;
      try {
        found = SearchGameDirectory(context, keywords);
      } catch (...) {
        found = false;
      }
      if (!found) return false;
      directory = settings.Read(kGameKey);
      if (directory.empty()) {
        if (context.questions.ask_manual_choice && context.questions.ask_manual_choice() &&
            context.questions.choose_folder) {
          if (std::optional<std::string> folder = context.questions.choose_folder()) {
            if (!folder->empty()) settings.Write(kGameKey, *folder);
          }
        }
        directory = settings.Read(kGameKey);
        if (directory.empty()) return false;
      }
    }
  }
  CopyShortcutInto(context, directory);
  return true;
}

void CopyShortcutInto(ReleaseContext& context, const std::string& directory) {
  if (directory.empty()) return;
  std::optional<std::string> desktop = platform::DesktopFolder();
  std::optional<std::string> file_name = ShortcutFileName(context.facts.name);
  if (!desktop || !file_name) return;
  const std::string source = platform::JoinPath(*desktop, *file_name);
  const std::string destination = platform::JoinPath(directory, *file_name);
  std::optional<std::string> source_digest = config::FileDigest(source);
  std::optional<std::string> destination_digest = config::FileDigest(destination);
  if (source_digest && destination_digest && *source_digest == *destination_digest) return;
  platform::CopyFileReplacing(source, destination);  // a failed copy is of no consequence
}

}  // namespace orvanel::release
