#pragma once
// Modal boxes shown to the user.

namespace orvanel::platform {

// Shows a modal error box with the caption and text, owned by the foreground window, and
// returns when the user has closed it. Both texts are in the narrow native encoding.
void ShowErrorMessageBox(const char* caption, const char* text);

}  // namespace orvanel::platform
