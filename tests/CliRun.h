// Runs quorlin-cli as a user would, for the command-line tests.
#pragma once

#include <string>

namespace quorlin_test {

struct TCliRun {
  int exit = -1;  // -1 when it did not exit normally (or was stopped by the time limit)
  std::string out, err;
};

// A shell word for `s`, quoted so that nothing in it is interpreted.
std::string Quote(const std::string& s);

// quorlin-cli with `args` (already quoted), in the UTC zone, with no standard
// input and a time limit: a command that blocks fails instead of hanging.
TCliRun Cli(const std::string& args);

}  // namespace quorlin_test
