// The narrow native encoding is the ANSI code page (GBK, 936, on the players' machines); both
// directions go through UTF-16.

#include "platform/text.h"

#include <climits>

#include "platform/win32/windows_api.h"

namespace orvanel::platform {
namespace {

// Strict conversions refuse input that is not valid in its encoding and output that the target
// cannot represent; lenient ones replace such characters the way the system does.
enum class Mode { kStrict, kLenient };

std::optional<std::wstring> ToWide(UINT code_page, std::string_view text, Mode mode) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  DWORD flags = mode == Mode::kStrict ? MB_ERR_INVALID_CHARS : 0;
  int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> FromWide(UINT code_page, std::wstring_view wide, Mode mode) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  int length = static_cast<int>(wide.size());
  // UTF-8 can say everything but lone surrogates; for the ANSI code page, a character that had
  // to be replaced by the default one means the text cannot be represented.
  const bool utf8 = code_page == CP_UTF8;
  DWORD flags = 0;
  if (mode == Mode::kStrict) flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_out = utf8 || mode == Mode::kLenient ? nullptr : &used_default;
  int needed =
      WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, nullptr, used_default_out);
  if (needed <= 0 || used_default) return std::nullopt;
  std::string narrow(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(code_page, flags, wide.data(), length, narrow.data(), needed, nullptr,
                          used_default_out) != needed ||
      used_default) {
    return std::nullopt;
  }
  return narrow;
}

}  // namespace

std::optional<std::string> NarrowToUtf8(std::string_view narrow) {
  std::optional<std::wstring> wide = ToWide(CP_ACP, narrow, Mode::kStrict);
  if (!wide) return std::nullopt;
  return FromWide(CP_UTF8, *wide, Mode::kStrict);
}

std::optional<std::string> Utf8ToNarrow(std::string_view utf8) {
  std::optional<std::wstring> wide = ToWide(CP_UTF8, utf8, Mode::kStrict);
  if (!wide) return std::nullopt;
  return FromWide(CP_ACP, *wide, Mode::kStrict);
}

namespace win32 {

std::wstring AnsiToWide(std::string_view ansi) {
  return ToWide(CP_ACP, ansi, Mode::kLenient).value_or(std::wstring());
}

std::string WideToAnsi(std::wstring_view wide) {
  return FromWide(CP_ACP, wide, Mode::kLenient).value_or(std::string());
}

}  // namespace win32
}  // namespace orvanel::platform
