#pragma once
// Starting another program that lives on by itself.

#include <string>
#include <vector>

namespace orvanel::platform {

// Starts `path` with `args` (not counting the program itself), the environment of this process
// and `working_dir` as its current directory (empty: ours). It inherits nothing of ours but
// the standard streams, and nothing waits for it. False when it cannot be started.
bool StartDetached(const std::string& path, const std::vector<std::string>& args,
                   const std::string& working_dir = "");

}  // namespace orvanel::platform
