#include "CliRun.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "TestSupport.h"

namespace quorlin_test {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TCliRun Cli(const std::string& args) {
  TScratchDir dir;
  const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
  const std::string cmd = "TZ=UTC0 timeout 20 " + Quote(QUORLIN_CLI_PATH) + " " + args + " >" +
                          Quote(out) + " 2>" + Quote(err) + " </dev/null";
  const int status = std::system(cmd.c_str());
  TCliRun run;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

}  // namespace quorlin_test
