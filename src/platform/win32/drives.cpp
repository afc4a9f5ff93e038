#include "platform/drives.h"

namespace orvanel::platform {

// Every drive letter from C: on; a letter without a drive simply cannot be listed.
std::vector<std::string> SearchRoots() {
  std::vector<std::string> roots;
  for (char letter = 'C'; letter <= 'Z'; ++letter) roots.push_back(std::string(1, letter) + ":");
  return roots;
}

}  // namespace orvanel::platform
