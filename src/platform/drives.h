#pragma once
// The places a search for an installed game walks through, like the drives of a machine.

#include <string>
#include <vector>

namespace orvanel::platform {

// The roots to search, in order. Windows: the drives C: to Z:, each written without a
// separator ("C:"). Linux: the mount points of the real file systems in mount order (process,
// device, memory and other pseudo file systems left out), or, when ORVANEL_SEARCH_ROOTS is set,
// the directories it names, separated by colons. Listing a root may still fail.
std::vector<std::string> SearchRoots();

}  // namespace orvanel::platform
