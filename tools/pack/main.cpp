// orvanel-pack: the operator's packaging tool (see pack.h for its commands).

#include <iostream>
#include <string>
#include <vector>

#include "pack/pack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvanel::pack::RunPackTool(args, std::cout, std::cerr);
}
