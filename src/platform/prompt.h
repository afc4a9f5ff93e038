#pragma once
// Questions to the user that wait for an answer: choosing a folder, yes or no.

#include <optional>
#include <string>

namespace orvanel::platform {

// Asks the user to choose an existing folder under `title`. The folder's full path without a
// trailing separator; nullopt when the user cancels or cannot be asked. Windows: the shell's
// folder dialog. Linux: a question in the terminal when standard input is one.
std::optional<std::string> PromptForFolder(const std::string& title);

// Asks a question with the answers Yes and No; true only for Yes. No when it cannot be asked
// (Linux: standard input is no terminal).
bool AskYesNo(const std::string& caption, const std::string& text);

}  // namespace orvanel::platform
