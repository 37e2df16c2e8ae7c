#include "CliRun.h"

#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "TestSupport.h"

namespace quorlin_test {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


namespace {

constexpr uid_t kNobody = 65534;

std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command line as "nobody" may run it: the build folder may lie in a
// folder only its owner can enter (a checkout made by mktemp -d), so the
// program and its converter library are copied once into a folder anyone can
// read, removed when the tests end. The program finds the library beside it.
const std::string& CliForNobody() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "quorlin-cli-copy-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return std::string(QUORLIN_CLI_PATH);
    ::chmod(dir.c_str(), 0755);
    static const std::string removeAtExit = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(removeAtExit, ec);
    });
    const fs::path cli(QUORLIN_CLI_PATH);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cli.parent_path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name != cli.filename().string() && name.rfind("libfsn2jpg", 0) != 0) continue;
      fs::copy(entry.path(), fs::path(dir) / name, fs::copy_options::copy_symlinks, ec);
      ::chmod((fs::path(dir) / name).c_str(), 0755);
    }
    return (fs::path(dir) / cli.filename()).string();
  }();
  return path;
}

}  // namespace

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool CanRunAsNobody() { return ::geteuid() == 0; }

TCliRun Cli(const std::string& args, const TCliOptions& options) {
  TScratchDir dir;
  const std::string out = (dir.path() / "out").string();
  const std::string& cli = options.asNobody ? CliForNobody() : std::string(QUORLIN_CLI_PATH);
  const std::string cmd =
      "TZ=" + Quote(options.zone) + " exec timeout 20 " + Quote(cli) + " " + args;
  // The parent opens standard output, so that a child running as another
  // user can write it. Standard error comes through a pipe, which the file
  // size limit does not touch.
  const std::string& outPath = options.stdoutPath.empty() ? out : options.stdoutPath;
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errPipe[2] = {-1, -1};
  const bool piped = ::pipe2(errPipe, O_CLOEXEC) == 0;
  const int errFd = errPipe[1];
  const int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  TCliRun run;
  if (outFd < 0 || !piped || inFd < 0) {
    ADD_FAILURE() << "cannot open the outputs of " << args;
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    const rlim_t limit = static_cast<rlim_t>(options.fileSizeLimit);
    const struct rlimit fsize = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    std::signal(SIGXFSZ, SIG_IGN);
    if (options.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                             ::setuid(kNobody) != 0))
      ::_exit(125);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  ::close(inFd);
  char buffer[4096];
  for (ssize_t got; (got = ::read(errPipe[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) run.err.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(errPipe[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "cannot run " << args;
    return run;
  }
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (options.stdoutPath.empty()) run.out = Slurp(out);
  return run;
}

}  // namespace quorlin_test
