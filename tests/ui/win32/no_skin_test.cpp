// A program that carries no skin archive: installing the user interface ends it at once with
// exit code 0, as start-up does when the skin cannot be loaded. Getting past it is a failure.

#include <cstdio>

#include "ui/system_ui.h"

int main() {
  orvanel::ui::InstallSystemUserInterface(nullptr);
  std::printf("FAILED: started without a skin\n");
  return 3;
}
