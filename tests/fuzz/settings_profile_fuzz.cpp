// The settings file: any text may stand in "Orvanel.ini" (the player may have edited it). Its
// keys are read, and a key written into it reads back as written while the other keys keep
// their values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "release/profile.h"
#include "release/settings.h"

using namespace orvanel;

namespace {

constexpr const char* kKeys[] = {release::kStartKey,
                                 release::kGameKey,
                                 release::kGameXKey,
                                 release::kReleaseCurrentDirKey,
                                 release::kSpecifyingReleaseDirKey,
                                 release::kSearchKeywordKey};

// A value that the settings write and that reads back unchanged: no line end, no blanks around
// it, not wrapped in quotes.
bool Writable(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                         value.back() == '\t')) {
    return false;
  }
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const char* key = kKeys[input.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)];
  const std::string value = input.ConsumeRandomLengthString(700);
  const std::string text = input.ConsumeRemainingBytesAsString();
  const char* section = release::kSettingsSection;

  std::optional<std::string> before[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    before[i] = release::ProfileValue(text, section, kKeys[i]);
  }
  if (!Writable(value)) return 0;

  const std::string written = release::WithProfileValue(text, section, key, value);
  FUZZ_CHECK(release::ProfileValue(written, section, key) == value);
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (std::string_view(kKeys[i]) == key) continue;
    FUZZ_CHECK(release::ProfileValue(written, section, kKeys[i]) == before[i]);
  }
  return 0;
}
