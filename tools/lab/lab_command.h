#pragma once
// The command line of orvanel-lab.
//
//   orvanel-lab run LAB.json [--record FILE]
//
// Starts what the lab file describes, prints one line per server started and then "ready", and
// runs until SIGINT or SIGTERM. Exit codes: 0 after a clean stop, 2 for a wrong command line or
// a bad lab file, 1 when a server or the record file cannot be opened.

#include <ostream>
#include <string>
#include <vector>

namespace orvanel::lab {

// `args` without the program name. Blocks until the lab is stopped by a signal.
int RunLabCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvanel::lab
