// orvanel-lab: a local stand-in for the remote servers a client talks to (see lab_command.h).

#include <iostream>
#include <string>
#include <vector>

#include "lab/lab_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvanel::lab::RunLabCommand(args, std::cout, std::cerr);
}
