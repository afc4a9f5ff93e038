#include "ui/error_box.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/dialog.h"

namespace orvanel::ui {

bool ShowErrorBox(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0 || length > kErrorBoxMaxText) {
    va_end(args);
    return false;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  platform::ShowErrorMessageBox(kErrorBoxCaption, text.data());
  return true;
}

}  // namespace orvanel::ui
