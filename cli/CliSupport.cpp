/*
 * Keeps one sticky error for standard output and does the folder and command-word checks the
 * commands share. OutWrite and OutPrintf note their first failure in outError and print nothing
 * after it. FinishOutput turns that state into the exit code and closes the stream, so no output
 * may follow it.
 */
#include "CliSupport.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

int outError = 0;  // errno of the first failed write to standard output

}  // namespace

void NoteOutputFailure(int error) {
  // An errno of 0 is stored as EIO, since 0 here means that nothing has failed.
  if (outError == 0) outError = error ? error : EIO;
}

bool OutWrite(const std::string& text) {
  if (outError) return false;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
  NoteOutputFailure(errno);
  return false;
}

bool OutPrintf(const char* format, ...) {
  if (outError) return false;
  va_list args;
  va_start(args, format);
  const int n = std::vprintf(format, args);
  va_end(args);
  if (n >= 0) return true;
  NoteOutputFailure(errno);
  return false;
}

int FinishOutput(int code) {
  // A write that failed inside the stream's buffer shows only as its error
  // flag; the last block goes out only now; and a failing close can be the
  // first word of a failed write.
  if (std::fflush(stdout) != 0) NoteOutputFailure(errno);
  // EIO is only a fallback: a reason noted earlier, by the flush for instance, stays.
  if (std::ferror(stdout)) NoteOutputFailure(EIO);
  if (std::fclose(stdout) != 0) NoteOutputFailure(errno);
  if (outError == 0) return code;
  std::fprintf(stderr, "quorlin-cli: standard output: cannot be written: %s\n",
               std::strerror(outError));
  return 1;
}

bool EnsureFolder(const std::string& dir, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An empty `dir` passes: `sample` gets one when its output is a bare file name, which has no
  // parent path.
  if (dir.empty() || fs::is_directory(dir, ec)) return true;
  // symlink_status does not follow links, so a link that leads nowhere is caught here too.
  if (fs::exists(fs::symlink_status(dir, ec))) {
    why = "is there but is not a folder";
    return false;
  }
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    why = "the folder cannot be created: " + (ec ? ec.message() : std::string("unknown reason"));
    return false;
  }
  return true;
}

CLI::Validator SampleCountCheck() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const std::string need = "a whole number from 0 to " + std::to_string(kMaxSampleCount) +
                                 " is needed, not '" + text + "'";
        // The maximum has eight digits; refusing longer text first keeps stoull below from
        // overflowing.
        if (text.empty() || text.size() > 8) return need;
        for (char c : text)
          if (c < '0' || c > '9') return need;
        if (std::stoull(text) > kMaxSampleCount) return need;
        return {};
      },
      "0 to " + std::to_string(kMaxSampleCount));
}

std::string UnknownCommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return {};
  // The filter that accepts everything yields the registered subcommands; without one, CLI11
  // returns those already parsed.
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    if (sub->check_name(argv[1])) return {};
  return argv[1];
}

std::string CommandList(CLI::App& app) {
  const std::vector<CLI::App*> subs = app.get_subcommands([](CLI::App*) { return true; });
  std::string list;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) list += i + 1 == subs.size() ? " and " : ", ";
    list += subs[i]->get_name();
  }
  return list;
}
