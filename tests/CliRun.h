// Runs quorlin-cli as a user would, for the command-line tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorlin_test {

struct TCliRun {
  int exit = -1;  // -1 when it did not exit normally (or was stopped by the time limit)
  std::string out, err;
};

struct TCliOptions {
  // Where standard output goes instead of being captured ("/dev/full", a
  // file); `out` of the run is then empty.
  std::string stdoutPath;
  // The child's file size limit (RLIMIT_FSIZE). SIGXFSZ is ignored in the
  // child, so a write past the limit fails with EFBIG as on a full disk.
  uint64_t fileSizeLimit = uint64_t{64} << 20;
  // Run as the unprivileged user "nobody" (when the test runs as root).
  bool asNobody = false;
  // The time zone the command runs in (TZ).
  std::string zone = "UTC0";
};

// The lines of a command's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A shell word for `s`, quoted so that nothing in it is interpreted.
std::string Quote(const std::string& s);

// quorlin-cli with `args` (already quoted), in the UTC zone unless told
// otherwise, with no standard input, a time limit and a file size limit: a
// command that blocks fails instead of hanging, one that writes without end
// stops at the limit.
TCliRun Cli(const std::string& args, const TCliOptions& options = {});

// True when a child can switch to the user "nobody" here (needs root).
bool CanRunAsNobody();

}  // namespace quorlin_test
