#include "release/release_context.h"

#include "platform/process.h"
#include "platform/prompt.h"
#include "platform/text.h"
#include "ui/bridge.h"

namespace orvanel::release {
namespace {

inline constexpr const char* kFolderPromptTitle = "[游戏盾]请选择游戏安装目录";
inline constexpr const char* kManualChoiceCaption = "游戏盾";
inline constexpr const char* kManualChoiceText =
    "[游戏盾]无法确定游戏安装目录位置，是否手动选择安装目录位置。";
// The search window takes the directory as UTF-16 of at most 1200 units.
constexpr size_t kSearchTextUnits = 1200;

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD. Cut at `limit` units,
// never inside a pair.
std::u16string Utf16Of(std::string_view utf8, size_t limit) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    char32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    bool valid = length != 0 && i + length <= utf8.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next >> 6) == 0x2;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      code = 0xFFFD;
      length = 1;
    }
    size_t units = code >= 0x10000 ? 2 : 1;
    if (out.size() + units > limit) break;
    if (units == 2) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

}  // namespace

void LaunchedPath::Set(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
}

std::string LaunchedPath::Get() const {
  std::lock_guard lock(mutex_);
  return path_;
}

ReleaseContext::ReleaseContext(ClientFacts client, PackageStoreSource store, platform::Clock& time)
    : facts(std::move(client)),
      clock(time),
      client_path(platform::ModulePath().value_or("")),
      package(facts.package_size, std::move(store)) {
  questions.choose_folder = [] { return platform::PromptForFolder(kFolderPromptTitle); };
  questions.ask_manual_choice = [] {
    return platform::AskYesNo(kManualChoiceCaption, kManualChoiceText);
  };
  progress.examining = [](const std::string& directory) {
    ui::BridgeArgument argument;
    argument.text = Utf16Of(platform::NarrowToUtf8(directory).value_or(""), kSearchTextUnits);
    ui::CallBridge("@KVQ_DUILIB_SearchUpdateProcessChange", argument);
  };
  progress.finished = [] { ui::CallBridge("@KVQ_DUILIB_CloseSearchWnd"); };
}

}  // namespace orvanel::release
