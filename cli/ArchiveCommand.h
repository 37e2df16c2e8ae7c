// quorlin-cli archive: import record files into a note archive, find notes in
// it by serial number, count what it holds, list notes counted twice and keep
// its watch list.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

class TArchiveCommand {
 public:
  // Registers `archive` and its subcommands on `app`.
  explicit TArchiveCommand(CLI::App& app);
  ~TArchiveCommand();

  // True when the parsed command line chose `archive`.
  bool Chosen() const;
  // Runs it: 0 done, 1 something failed (standard error says what).
  int Run();

  struct TOptions;

 private:
  static void AddWatchlistCommands(TOptions& o);
  std::unique_ptr<TOptions> options_;
};
