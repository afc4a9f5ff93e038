#pragma once
// The error box through which every start-up failure reaches the user.

#include "base/printf_format.h"

namespace orvanel::ui {

inline constexpr const char* kErrorBoxCaption = "游戏盾";
inline constexpr int kErrorBoxMaxText = 511;

// Formats the text; a text longer than 511 bytes shows nothing. Otherwise shows a modal box
// with the caption "游戏盾" and an error icon and returns when the user has closed it.
// Returns whether a box was shown.
bool ShowErrorBox(const char* format, ...) ORVANEL_PRINTF_FORMAT(1, 2);

}  // namespace orvanel::ui
