#pragma once
// Clients for process tests: a copy of a client binary in a sandbox with its embedded
// configuration in the ".json" file beside it.

#include <cstdint>
#include <string>

#include "support/sandbox.h"

namespace orvanel::testing {

// A valid embedded configuration document for `client_id` and `app_id`, its API group being
// 127.0.0.1 (nothing in these tests talks to it).
std::string ConfigDocument(int64_t client_id, uint64_t app_id);

// Copies `binary` to `folder`/`name` inside the sandbox, writes `document` beside it as
// name + ".json", and returns the copy's path.
std::string InstallClient(const Sandbox& sandbox, const std::string& binary,
                          const std::string& folder, const std::string& name,
                          const std::string& document);

}  // namespace orvanel::testing
