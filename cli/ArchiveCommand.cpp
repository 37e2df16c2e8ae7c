/*
 * Builds the `archive` branch of the command line and carries out the subcommand that was chosen.
 * The constructor ties each option to a field of one shared TOptions; once the command line is
 * parsed, Run picks the function for the parsed subcommand and passes back its exit code. That
 * function turns the option texts into a query or import options, opens the archive, and prints
 * results on standard output and errors on standard error. Searches hand over one row at a time
 * through a callback, which returns false to end the search early. Following folders also shares a
 * stop flag and a pipe with the signal handler.
 */
#include "ArchiveCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Archive.h"
#include "ArchiveQuery.h"
#include "CliSupport.h"
#include "DupsOutput.h"
#include "Follower.h"
#include "FoundColumns.h"
#include "Importer.h"
#include "NoteExport.h"
#include "NoteView.h"
#include "SerialPicture.h"
#include "Timestamps.h"
#include "WatchList.h"

namespace fs = std::filesystem;

// Where the parser puts what it reads. Several subcommands write to the same field (`db`, `from`,
// `to`, `format`, `pattern`, `currency`, `denomination`), which works because one command line
// runs one of them. The parser keeps references to these fields, so the object must stay at its
// address until parsing is over.
struct TArchiveCommand::TOptions {
  CLI::App* archive = nullptr;
  CLI::App* import = nullptr;
  CLI::App* find = nullptr;
  CLI::App* stats = nullptr;
  std::string db;
  std::vector<std::string> paths;
  bool now = false;
  bool tolerant = false;
  std::string variant = "auto";
  std::string pattern, from, to, currency, machine, format = "csv", images;
  std::vector<std::string> results;
  std::optional<uint64_t> denomination;

  // archive dups
  CLI::App* dups = nullptr;
  int within = 1;  // days
  // archive watchlist add|import|list|remove|hits
  CLI::App* watchlist = nullptr;
  CLI::App* watchAdd = nullptr;
  CLI::App* watchImport = nullptr;
  CLI::App* watchList = nullptr;
  CLI::App* watchRemove = nullptr;
  CLI::App* watchHits = nullptr;
  std::string reason, watchFile;
  std::vector<int64_t> ids;

  // archive import --follow
  bool follow = false;
  std::string quarantine;
  // The help text of --follow spells out 5 s as plain text, so look at it too when this default
  // changes.
  int stillSeconds = kFreshSeconds;
  int incompleteSeconds = 60;

  // archive prune
  CLI::App* prune = nullptr;
  std::string before;
};

namespace {

// A note's wall-clock reading (ParseNoteTime), and a real instant here
// (ParseArchiveTime): the time a watch-list hit was found.
std::string TimeCheck(const std::string& text) {
  // The parser's validator contract: an empty string accepts the text, anything else is the error
  // shown. The parsed time is dropped here; the option keeps the text, and the command parses it
  // again when it runs.
  int64_t t = 0;
  return ParseNoteTime(text, false, t) ? std::string()
                                : "expected YYYY-MM-DD or 'YYYY-MM-DD HH:MM:SS', got " + text;
}

// The same contract as TimeCheck, through ParseArchiveTime. It is for `watchlist hits`, whose
// bounds are compared with the time a hit was found and not with the time a note was counted.
std::string InstantCheck(const std::string& text) {
  int64_t t = 0;
  return ParseArchiveTime(text, false, t) ? std::string()
                                   : "expected YYYY-MM-DD or 'YYYY-MM-DD HH:MM:SS', got " + text;
}

// std::to_string has no 128-bit form, so the digits are taken from the low end and then reversed:
// 120 gives "021", then "120". The loop tests after its body, so 0 still yields "0".
std::string Decimal(unsigned __int128 v) {
  std::string s;
  do {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v);
  std::reverse(s.begin(), s.end());
  return s;
}

// "1 note", "2 notes": a count and its noun, singular for one.
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// One line that rewrites itself on a terminal; nothing at all elsewhere.
class TProgressLine {
 public:
  // Standard error is tested because the line is drawn there; standard output may be sent to a
  // file while the progress line still shows.
  TProgressLine() : on_(::isatty(STDERR_FILENO) == 1) {}
  void Show(size_t file, size_t files, const std::string& name, uint64_t done, uint64_t total) {
    if (!on_) return;
    // Redrawn only when what it shows changes.
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    // `shown_` is part of the test because Clear wipes the line: the next Show must draw again
    // even for the same file and percentage.
    if (shown_ && file == file_ && percent == percent_) return;
    file_ = file;
    percent_ = percent;
    const int width = 30;
    // Whole-number division rounds down: 50 of 200 bytes is 25 % and 7 of the 30 places. A total
    // of 0 counts as finished, which also avoids dividing by zero.
    const int filled = total ? static_cast<int>(done * width / total) : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    // A name over 40 bytes keeps its last 37 behind "...", 40 in all, since the end of a path is
    // what tells files apart. A longer line would wrap, and the carriage return could then no
    // longer rewrite it whole.
    std::string shown = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %zu/%zu %s", bar.c_str(), percent, file, files,
                 shown.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Call this before printing anything else on standard error, or the text would be written on the
  // same line as the bar.
  void Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  size_t file_ = 0;
  int percent_ = -1;
};

// ", 3 on the watch list" when the archive has one; nothing otherwise.
std::string OnWatchList(std::optional<uint64_t> watched) {
  // No value and zero differ: no value adds nothing, while zero still says ", 0 on the watch
  // list".
  return watched ? ", " + std::to_string(*watched) + " on the watch list" : std::string();
}

// Prints the reason itself and returns null, so callers just return 1. Import, following and
// adding watch entries pass TOpenMode::Create; the other commands pass Existing.
std::unique_ptr<TArchive> Open(const std::string& db, TOpenMode mode) {
  std::string error;
  std::unique_ptr<TArchive> archive = OpenArchive(db, mode, error);
  if (!archive) std::fprintf(stderr, "quorlin-cli: archive: %s\n", error.c_str());
  return archive;
}

// `archive dups` and its options.
void AddDups(TArchiveCommand::TOptions& o) {
  o.dups = o.archive->add_subcommand(
      "dups", "List notes counted twice: one currency, denomination and serial within DAYS");
  o.dups->add_option("--db", o.db, "SQLite file or postgresql:// URL")->required();
  o.dups
      ->add_option("--within", o.within,
                   "Days: each note of a group within this of the one before it (0: the same"
                   " second)")
      ->check(CLI::Range(0, 36500))
      ->capture_default_str();
  o.dups->add_option("--from", o.from, "Only notes counted from YYYY-MM-DD[ HH:MM:SS], included")
      ->check(CLI::Validator(TimeCheck, "TIME"));
  o.dups->add_option("--to", o.to, "Only notes counted to YYYY-MM-DD[ HH:MM:SS], included")
      ->check(CLI::Validator(TimeCheck, "TIME"));
  o.dups->add_option("--format", o.format, "Output format")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
}

// `archive prune` and its options.
void AddPrune(TArchiveCommand::TOptions& o) {
  o.prune = o.archive->add_subcommand(
      "prune", "Remove the notes counted before a time, with their pictures and watch-list hits");
  o.prune->add_option("--db", o.db, "SQLite file or postgresql:// URL")->required();
  o.prune
      ->add_option("--before", o.before,
                   "Notes counted before YYYY-MM-DD[ HH:MM:SS] go; notes without a time stay")
      ->required()
      ->check(CLI::Validator(TimeCheck, "TIME"));
}

}  // namespace

// Registers every subcommand with references into *options_, which is why the options are
// allocated first and live as long as this object.
TArchiveCommand::TArchiveCommand(CLI::App& app) : options_(std::make_unique<TOptions>()) {
  TOptions& o = *options_;
  o.archive = app.add_subcommand("archive", "Keep every note of many files and find them again");
  // Parsing fails unless exactly one subcommand is given, so Run can expect to find one that was
  // parsed.
  o.archive->require_subcommand(1);

  o.import = o.archive->add_subcommand("import", "Import record files (folders searched through)");
  o.import->add_option("--db", o.db, "SQLite file or postgresql:// URL")->required();
  o.import->add_flag("--now", o.now, "Also take files changed in the last few seconds");
  // Names come from the layouts, so a variant added to kAllVariants is accepted here without
  // further change. "auto" is no variant: Import and Follow test for that word and then leave the
  // variant unset.
  std::vector<std::string> variants = {"auto"};
  for (TVariant v : kAllVariants) variants.push_back(LayoutOf(v).name);
  o.import
      ->add_option("--variant", o.variant, "Read every file as this variant; auto recognises each")
      ->check(CLI::IsMember(variants))
      ->capture_default_str();
  o.import->add_option("PATH", o.paths, "Files and folders")->required();
  o.import->add_flag("--follow", o.follow,
                     "Keep watching the folders and import each new or changed file once it has"
                     " been still for 5 s, until SIGTERM or SIGINT");
  // `needs` makes the parser refuse this option without --follow. The two options after it do the
  // same, and their empty group name keeps them out of the help.
  o.import
      ->add_option("--quarantine", o.quarantine,
                   "With --follow: move a file that fails here, with NAME.why saying why")
      ->needs("--follow");
  // For the tests: how long a followed file must be still.
  o.import->add_option("--still-seconds", o.stillSeconds)
      ->group("")
      ->check(CLI::Range(0, 3600))
      ->needs("--follow");
  // For the tests: how long a followed file that ends inside a record is
  // waited for.
  o.import->add_option("--incomplete-seconds", o.incompleteSeconds)
      ->group("")
      ->check(CLI::Range(0, 3600))
      ->needs("--follow");

  o.find = o.archive->add_subcommand("find", "Find notes by serial number (* and ? wildcards)");
  o.find->add_option("--db", o.db, "SQLite file or postgresql:// URL")->required();
  o.find->add_option("PATTERN", o.pattern, "Serial number; * any run, ? one character")->required();
  o.find->add_option("--from", o.from, "From YYYY-MM-DD[ HH:MM:SS], included")
      ->check(CLI::Validator(TimeCheck, "TIME"));
  o.find->add_option("--to", o.to, "To YYYY-MM-DD[ HH:MM:SS], included")
      ->check(CLI::Validator(TimeCheck, "TIME"));
  o.find->add_option("--denomination", o.denomination, "Denomination");
  o.find->add_option("--currency", o.currency, "Currency, such as CNY");
  // "genuine,old" is split at the comma and each part is checked against ArchiveResultNames().
  // Find relies on that check: it looks the names up with at(), which throws for an unknown one.
  o.find->add_option("--result", o.results, "Authentication results, any of them (genuine,old)")
      ->delimiter(',')
      ->check(CLI::IsMember(ArchiveResultNames()));
  o.find->add_option("--machine", o.machine, "A part of the machine number");
  o.find->add_option("--format", o.format, "Output format")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  o.find->add_flag("--tolerant", o.tolerant,
                   "Also notes whose serial differs by characters sorters misread (0 O D Q, 1 I L,"
                   " 2 Z, 5 S, 6 G, 8 B, U V), then by one other character");
  o.find->add_option("--images", o.images, "Folder for the serial pictures of the notes found");

  o.stats = o.archive->add_subcommand("stats", "Count the files and notes in the archive");
  o.stats->add_option("--db", o.db, "SQLite file or postgresql:// URL")->required();

  AddDups(o);
  AddWatchlistCommands(o);
  AddPrune(o);
}

void TArchiveCommand::AddWatchlistCommands(TOptions& o) {
  o.watchlist = o.archive->add_subcommand(
      "watchlist", "Keep a watch list of suspect serials; every note imported is checked against it");
  o.watchlist->require_subcommand(1);
  // Both helpers bind to the shared fields, so each watchlist subcommand that uses them takes the
  // option in the same form. They capture `o` by reference and are used during this call alone;
  // what the parser keeps are the fields.
  const auto db = [&](CLI::App* sub) {
    sub->add_option("--db", o.db, "SQLite file or postgresql:// URL")->required();
  };
  const auto format = [&](CLI::App* sub) {
    sub->add_option("--format", o.format, "Output format")
        ->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
  };

  o.watchAdd = o.watchlist->add_subcommand(
      "add", "Add an entry, check the notes in the archive against it and print its id");
  db(o.watchAdd);
  o.watchAdd
      ->add_option("PATTERN", o.pattern,
                   "Serial number; * any run, ? one character; 3 known characters at least")
      ->required();
  o.watchAdd->add_option("--currency", o.currency, "Only notes of this currency, such as CNY");
  o.watchAdd->add_option("--denomination", o.denomination, "Only notes of this denomination");
  o.watchAdd->add_option("--reason", o.reason, "Why the serial is watched");

  o.watchImport = o.watchlist->add_subcommand(
      "import", "Add the entries of a CSV file (columns 冠字号, and 币种, 面额, 原因 as wanted)");
  db(o.watchImport);
  o.watchImport->add_option("FILE", o.watchFile, "CSV file, UTF-8 or GBK")->required();

  o.watchList = o.watchlist->add_subcommand("list", "List the entries");
  db(o.watchList);
  format(o.watchList);

  o.watchRemove = o.watchlist->add_subcommand("remove", "Remove entries and their hits");
  db(o.watchRemove);
  o.watchRemove->add_option("ID", o.ids, "Entry ids, as list shows them")
      ->required()
      ->check(CLI::PositiveNumber);

  o.watchHits = o.watchlist->add_subcommand(
      "hits", "List the notes found on the watch list, newest first");
  db(o.watchHits);
  o.watchHits->add_option("--from", o.from, "Found from YYYY-MM-DD[ HH:MM:SS], included")
      ->check(CLI::Validator(InstantCheck, "TIME"));
  o.watchHits->add_option("--to", o.to, "Found until YYYY-MM-DD[ HH:MM:SS], included")
      ->check(CLI::Validator(InstantCheck, "TIME"));
  format(o.watchHits);
}

// Defined here and not in the header because destroying the unique_ptr needs the full definition
// of TOptions, which is in this file.
TArchiveCommand::~TArchiveCommand() = default;

bool TArchiveCommand::Chosen() const { return options_->archive->parsed(); }

namespace {

// Declared ahead so that Run can stand beside the class while the commands follow below. The
// unnamed namespaces of one source file are all the same namespace, so these are the functions
// defined later.
int Import(const TArchiveCommand::TOptions& o);
int Find(const TArchiveCommand::TOptions& o);
int Stats(const TArchiveCommand::TOptions& o);
int Dups(const TArchiveCommand::TOptions& o);
int Watchlist(const TArchiveCommand::TOptions& o);
int Prune(const TArchiveCommand::TOptions& o);

}  // namespace

// Valid after parsing. The result is the exit code: 0 for success, 1 for a failure while running,
// 2 for a wrong command line. The last return is a fallback, as the parser has already refused a
// command line without a subcommand.
int TArchiveCommand::Run() {
  if (options_->import->parsed()) return Import(*options_);
  if (options_->find->parsed()) return Find(*options_);
  if (options_->stats->parsed()) return Stats(*options_);
  if (options_->dups->parsed()) return Dups(*options_);
  if (options_->watchlist->parsed()) return Watchlist(*options_);
  if (options_->prune->parsed()) return Prune(*options_);
  return 2;
}

namespace {

// What became of one file, as a line of `import`'s report (no line end).
std::string ImportLine(const std::string& path, const TImportResult& r) {
  switch (r.status) {
    case TImportStatus::Imported:
      // `grewFrom` is the number of rows that were in before, 0 when the file is new. With 100 the
      // text says "rows 101 on; the 100 before were in already", since rows are numbered from 1
      // for the reader.
      return path + ": imported " + Count(r.notes, "note", "notes") + OnWatchList(r.watched) +
             (r.grewFrom ? " (it grew: rows " + std::to_string(r.grewFrom + 1) + " on; the " +
                               std::to_string(r.grewFrom) + " before were in already)"
                         : "");
    case TImportStatus::AlreadyPresent:
    case TImportStatus::Fresh:
    case TImportStatus::NotRecordFile:
      return path + ": skipped: " + r.detail;
    case TImportStatus::Failed:
      return path + ": failed: " + r.detail;
    case TImportStatus::Cancelled:
      return path + ": stopped: not imported, taken again at the next start";
  }
  return path;
}

// Import hands over to this when --follow is given, so it is declared before its definition.
int Follow(const TArchiveCommand::TOptions& o);

int Import(const TArchiveCommand::TOptions& o) {
  if (o.follow) return Follow(o);
  // Every regular file under every path, each folder's in name order.
  std::vector<std::string> files;
  std::vector<std::string> missing;
  for (const std::string& path : o.paths) {
    // The error-code forms of the filesystem calls are used throughout the walk, so that a folder
    // that cannot be read becomes a line in the report and does not throw and end the whole
    // import.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> found;
      fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
          end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) found.push_back(it->path().string());
      }
      // Files found before the error are still imported, but the folder's line counts as a failure
      // and makes the exit code 1.
      if (ec) missing.push_back(path + ": failed: cannot be searched: " + ec.message());
      // Sorted within one folder, while the paths keep the order of the command line. Names
      // compare byte by byte, so "a10" comes before "a2".
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      // Anything that is not a folder is passed on unchecked, a path that does not exist included;
      // ImportFile decides what to report about it.
      files.push_back(path);
    }
  }

  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Create);
  if (!archive) return 1;

  // `failed` starts with the folders that could not be searched, so they show in the summary and
  // in the exit code.
  uint64_t imported = 0, notes = 0, present = 0, skipped = 0, failed = missing.size();
  // Notes on the watch list; said only of an archive that has one.
  std::optional<uint64_t> watched;
  for (const std::string& line : missing) std::fprintf(stderr, "quorlin-cli: %s\n", line.c_str());
  TProgressLine progress;
  TImportOptions options;
  options.takeFresh = o.now;
  if (o.variant != "auto") {
    TVariant v;
    if (VariantByName(o.variant, v)) options.variant = v;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    // The callback refers to this round's `i` and `path`, so it is set anew for each file and must
    // not be called after the round ends.
    options.progress = [&](uint64_t done, uint64_t total) {
      progress.Show(i + 1, files.size(), path, done, total);
    };
    // Draws 0 % before ImportFile reports anything. The total is 1 because a total of 0 would show
    // as 100 %.
    progress.Show(i + 1, files.size(), path, 0, 1);
    const TImportResult r = ImportFile(*archive, path, options);
    progress.Clear();
    if (r.status == TImportStatus::Imported && !r.warning.empty())
      std::fprintf(stderr, "%s: warning: %s\n", path.c_str(), r.warning.c_str());
    std::fprintf(stderr, "%s\n", ImportLine(path, r).c_str());
    switch (r.status) {
      case TImportStatus::Imported:
        ++imported;
        notes += r.notes;
        // Adds up the files that carry a count: none, then 2, then 3 gives 5. If no imported file
        // has one, `watched` stays without a value and the summary does not mention the list.
        if (r.watched) watched = watched.value_or(0) + *r.watched;
        break;
      case TImportStatus::AlreadyPresent:
        ++present;
        break;
      case TImportStatus::NotRecordFile:
        ++skipped;
        break;
      case TImportStatus::Fresh:  // left for a later run: not everything asked for is in
      case TImportStatus::Failed:
      case TImportStatus::Cancelled:  // not asked for here
        ++failed;
        break;
    }
  }
  // The summary goes to standard output, while the line per file and the warnings go to standard
  // error, so a script can read the totals alone.
  OutWrite(Count(imported, "file imported", "files imported") + " (" +
           Count(notes, "note", "notes") + OnWatchList(watched) + "), " + std::to_string(present) +
           " already in the archive, " + Count(skipped, "not a record file", "not record files") +
           ", " + std::to_string(failed) + " not imported\n");
  return failed ? 1 : 0;
}

// Set by SIGTERM and SIGINT; the pipe wakes the follower's wait.
std::atomic<bool> gStop{false};
// Read end, then write end. -1 means not open, which the signal handler tests before it writes.
int gWake[2] = {-1, -1};

// Runs in the middle of whatever the program was doing, so it does nothing but set the flag and
// call write, which is allowed in a signal handler. errno is put back because write may change it
// under the interrupted code. The write end does not block: if the pipe is full the byte is lost,
// but bytes already waiting there will wake the reader.
extern "C" void OnStopSignal(int) {
  const int saved = errno;
  gStop.store(true);
  if (gWake[1] >= 0) (void)!::write(gWake[1], "x", 1);
  errno = saved;
}

int Follow(const TArchiveCommand::TOptions& o) {
  // The pipe comes before the handlers, so a signal that arrives at once finds it ready. The
  // handlers come before the archive is opened, so a signal during opening sets the flag and does
  // not kill the process halfway.
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "quorlin-cli: archive: %s\n", std::strerror(errno));
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted calls that can be restarted carry on and do not fail with EINTR, so a stop must be
  // noticed through gStop and the pipe and not through a failing call.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Create);
  if (!archive) return 1;
  // A line per file as it is taken, for a log that is read as it grows.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TFollowOptions options;
  options.paths = o.paths;
  options.quarantine = o.quarantine;
  options.stillSeconds = o.stillSeconds;
  options.incompleteSeconds = o.incompleteSeconds;
  if (o.variant != "auto") {
    TVariant v;
    if (VariantByName(o.variant, v)) options.import.variant = v;
  }
  // The import options and the wait get the two halves of the same stop: gStop lets an import in
  // progress end as Cancelled, and the pipe's read end wakes the follower between files.
  options.import.cancel = &gStop;
  options.wakeFd = gWake[0];
  // Called with the outcome of a file. Unlike a plain import, both the warning and the file's line
  // go to standard output, which serves as the log here.
  options.done = [](const std::string& path, const TImportResult& r, const std::string& movedTo) {
    if (r.status == TImportStatus::Imported && !r.warning.empty())
      OutWrite(path + ": warning: " + r.warning + "\n");
    std::string line = ImportLine(path, r);
    if (!movedTo.empty()) line += " (moved to " + movedTo + ")";
    OutWrite(line + "\n");
  };
  options.problem = [](const std::string& why) {
    std::fprintf(stderr, "quorlin-cli: archive: %s\n", why.c_str());
  };
  // The leading :: selects the follower's function in the global namespace and not this one. A
  // stop by signal is the normal end and gives exit code 0.
  switch (::Follow(*archive, options)) {
    case TFollowEnd::Stopped:
      return 0;
    case TFollowEnd::StoreFailed:
    case TFollowEnd::CannotWatch:
      break;
  }
  return 1;
}

int Find(const TArchiveCommand::TOptions& o) {
  TFindQuery q;
  q.pattern = CompileSerialPattern(o.pattern);
  int64_t t = 0;
  // The second argument is false for a lower bound and true for an upper one. The parser has
  // already accepted both texts, so an empty option is the usual reason for a bound to stay unset.
  if (!o.from.empty() && ParseNoteTime(o.from, false, t)) q.from = t;
  if (!o.to.empty() && ParseNoteTime(o.to, true, t)) q.to = t;
  q.denomination = o.denomination;
  if (!o.currency.empty()) q.currency = o.currency;
  if (!o.machine.empty()) q.machine = o.machine;
  for (const std::string& result : o.results)
    q.results.push_back(static_cast<int>(ArchiveResultNames().at(result)));
  q.pictures = !o.images.empty();
  q.tolerant = o.tolerant;

  // The folder is made before the archive is opened, so a bad --images path is reported before a
  // possibly long search starts.
  if (q.pictures) {
    std::error_code ec;
    fs::create_directories(o.images, ec);
    if (!fs::is_directory(o.images)) {
      std::fprintf(stderr, "quorlin-cli: archive: %s: cannot be made: %s\n", o.images.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;

  // Large writes: a search may print millions of lines.
  static char outBuffer[1 << 16];
  // The buffer is static because standard output goes on using it after this function returns, up
  // to the flush at exit. It has to be set before anything is written to the stream.
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  const bool json = o.format == "json";
  // The window's list of hits has the same columns, and exports the same CSV.
  const std::vector<int> columns = FoundNoteColumns(q.tolerant);
  std::vector<std::string> captions;
  for (int column : columns) captions.push_back(FoundNoteCaption(column));
  // Written with the first note, or once the search is over: a search that
  // fails before it finds anything prints nothing that could pass for an
  // answer.
  std::string head;
  if (json) {
    // The line ends are placed so that the pieces join up: "[" then "\n{...}", then ",\n{...}" for
    // each further note, and "\n]\n" at the end. With no notes it is "[" and "]\n", an empty
    // array.
    head = "[";
  } else {
    head = FoundCsvHead(columns);
  }
  std::string line;
  uint64_t found = 0, pictures = 0;
  std::string pictureError;
  bool outputFailed = false;
  // Returning false ends the search. The reason is kept in `outputFailed` or `pictureError`,
  // because the return value of Find alone would not tell a failed write from a failed picture.
  const bool ok = archive->Find(q, [&](const TFoundNote& n) {
    if (json) {
      // The texts under their captions; how the serial matched under `match`,
      // as a key rather than the list's words.
      nlohmann::ordered_json object;
      for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] != kFoundMatchColumn) object[captions[i]] = FoundNoteText(n, columns[i]);
      if (q.tolerant) object["match"] = MatchKey(n.match);
      line = found ? ",\n" : "\n";
      // Each note is one line with non-ASCII characters left as they are. Bytes that are not valid
      // UTF-8 are replaced; by default the library would throw on them.
      line += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      line.clear();
      AppendFoundCsvLine(line, n, columns);
    }
    if (found == 0) line.insert(0, head);
    // Standard output that takes nothing more ends the search: main says why.
    if (!OutWrite(line)) {
      outputFailed = true;
      return false;
    }
    // Counted before the picture is written, so picture numbers start at 1. The code above relies
    // on `found` still being 0 for the first note.
    ++found;
    if (q.pictures && !n.picture.empty()) {
      // The `images` naming: the number is the note's place in this list, so
      // the names sort as it does.
      const TSerialPictureRef ref = PictureOfBytes(static_cast<TVariant>(n.variant), n.picture);
      const std::string out =
          (fs::path(o.images) / PictureFileName(static_cast<int>(found), 6, n.serial)).string();
      if (!ref.image || ref.convert(out.c_str(), ref.image) != 0) {
        pictureError = out + ": cannot be written: " + std::strerror(errno);
        return false;
      }
      ++pictures;
    }
    return true;
  });
  // Checked first and without a message, since main reports a failed standard output.
  if (outputFailed) return 1;
  if (!ok) {
    std::fprintf(stderr, "quorlin-cli: archive: %s\n", archive->Error().c_str());
    return 1;
  }
  if (found == 0) OutWrite(head);
  if (json) OutWrite(found ? "\n]\n" : "]\n");
  // Reported after the array has been closed, so the notes printed up to the failed picture still
  // form valid JSON.
  if (!pictureError.empty()) {
    std::fprintf(stderr, "quorlin-cli: archive: %s\n", pictureError.c_str());
    return 1;
  }
  if (q.pictures)
    std::fprintf(stderr, "%s in %s\n", Count(pictures, "picture", "pictures").c_str(),
                 o.images.c_str());
  return 0;
}

int Prune(const TArchiveCommand::TOptions& o) {
  int64_t before = 0;
  // The parser has already checked this text. Should it fail here all the same, nothing may be
  // removed with `before` still at 0, so the command ends as a wrong command line before the
  // archive is opened.
  if (!ParseNoteTime(o.before, false, before)) return 2;
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;
  uint64_t removed = 0;
  if (!archive->Prune(before, removed)) {
    std::fprintf(stderr, "quorlin-cli: archive: prune: %s\n", archive->Error().c_str());
    return 1;
  }
  return OutWrite(Count(removed, "note", "notes") + " removed\n") ? 0 : 1;
}

int Stats(const TArchiveCommand::TOptions& o) {
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;
  TArchiveStats stats;
  if (!archive->Stats(stats)) {
    std::fprintf(stderr, "quorlin-cli: archive: %s\n", archive->Error().c_str());
    return 1;
  }
  OutPrintf("files: %" PRIu64 "\nnotes: %" PRIu64 "\n", stats.files, stats.notes);
  // Amounts can pass 64 bits in a large archive.
  std::map<std::string, std::pair<uint64_t, unsigned __int128>> currencies;
  std::map<uint64_t, std::pair<uint64_t, unsigned __int128>> values;
  std::map<std::string, std::pair<uint64_t, unsigned __int128>> results;
  std::string line = "币种,面额,鉴别,张数,金额\n";
  for (const TStatsGroup& g : stats.groups) {
    // One factor is widened before the multiplication; otherwise the product would be computed in
    // 64 bits and could wrap before it is stored.
    const unsigned __int128 amount = static_cast<unsigned __int128>(g.value) * g.notes;
    // Each group is added to all three summaries, so their totals agree. A group of 3 notes of CNY
    // 100 adds 3 notes and an amount of 300 to its currency, its denomination and its result. A
    // key seen for the first time starts at zero.
    for (auto* slot : {&currencies[g.currency], &values[g.value], &results[g.resultText]}) {
      slot->first += g.notes;
      slot->second += amount;
    }
    AppendCsvField(line, g.currency);
    line += ',' + std::to_string(g.value) + ',';
    AppendCsvField(line, g.resultText);
    line += ',' + std::to_string(g.notes) + ',' + Decimal(amount) + '\n';
  }
  OutWrite("\n" + line + "\n币种,张数,金额\n");
  // The maps give the order of the lines: currencies and results by their bytes, denominations by
  // number, so 5 comes before 10.
  for (const auto& [currency, t] : currencies) {
    line.clear();
    AppendCsvField(line, currency);
    OutPrintf("%s,%" PRIu64 ",%s\n", line.c_str(), t.first, Decimal(t.second).c_str());
  }
  OutWrite("\n面额,张数,金额\n");
  for (const auto& [value, t] : values)
    OutPrintf("%" PRIu64 ",%" PRIu64 ",%s\n", value, t.first, Decimal(t.second).c_str());
  OutWrite("\n鉴别,张数,金额\n");
  for (const auto& [result, t] : results) {
    line.clear();
    AppendCsvField(line, result);
    OutPrintf("%s,%" PRIu64 ",%s\n", line.c_str(), t.first, Decimal(t.second).c_str());
  }
  return 0;
}

int Dups(const TArchiveCommand::TOptions& o) {
  TDupsQuery q;
  // Days to seconds, in 64 bits: the largest value allowed, 36500 days, is 3,153,600,000 seconds,
  // more than a 32-bit int holds.
  q.within = int64_t{o.within} * 86400;
  int64_t t = 0;
  if (!o.from.empty() && ParseNoteTime(o.from, false, t)) q.from = t;
  if (!o.to.empty() && ParseNoteTime(o.to, true, t)) q.to = t;
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  TDupsOutput out(o.format == "json");
  bool outputFailed = false;
  const bool ok = archive->Dups(q, [&](const TDupNote& n) {
    // A row that cannot be written stops the search. The flag is tested before `ok` below, so a
    // failed output is not reported as an archive error.
    outputFailed = !out.Note(n.group, n.note);
    return !outputFailed;
  });
  if (outputFailed) return 1;
  if (!ok) {
    std::fprintf(stderr, "quorlin-cli: archive: %s\n", archive->Error().c_str());
    return 1;
  }
  return out.End() ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// archive watchlist

namespace {

// A table on standard output: CSV under its captions, or a JSON array of
// objects keyed by them. Nothing is written before the first row or the
// end, so that a command that fails first prints nothing that could pass
// for an answer.
class TTableOut {
 public:
  // The captions fix the columns: Row expects one text per caption, in the same order. Call Row
  // for each line and End once after the last; both return false when standard output takes
  // nothing more.
  TTableOut(std::vector<std::string> captions, bool json)
      : captions_(std::move(captions)), json_(json) {}
  bool Row(const std::vector<std::string>& texts) {
    std::string line;
    // The opening travels with the first row in a single write, so creating the table prints
    // nothing.
    if (rows_ == 0) line = Head();
    if (json_) {
      nlohmann::ordered_json object;
      for (size_t i = 0; i < captions_.size(); ++i) object[captions_[i]] = texts[i];
      line += rows_ ? ",\n" : "\n";
      line += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      for (size_t i = 0; i < texts.size(); ++i) {
        if (i) line += ',';
        AppendCsvField(line, texts[i]);
      }
      line += '\n';
    }
    ++rows_;
    return OutWrite(line);
  }
  bool End() {
    // CSV needs no closing, so there is something left to write only when no row came: the
    // captions alone. JSON then gives "[]".
    if (!json_) return rows_ > 0 || OutWrite(Head());
    return OutWrite(rows_ ? "\n]\n" : Head() + "]\n");
  }

 private:
  std::string Head() const {
    if (json_) return "[";
    std::string head;
    for (size_t i = 0; i < captions_.size(); ++i) {
      if (i) head += ',';
      AppendCsvField(head, captions_[i]);
    }
    return head + '\n';
  }
  std::vector<std::string> captions_;
  bool json_;
  uint64_t rows_ = 0;
};

// Returns the exit code 1 so that callers can report and leave in one statement.
int WatchFailed(const char* command, const std::string& why) {
  std::fprintf(stderr, "quorlin-cli: archive: watchlist %s: %s\n", command, why.c_str());
  return 1;
}

// Adds entries and says how many notes of the archive they put on the list.
int AddEntries(const char* command, const std::string& db, std::vector<TWatchEntry>& entries,
               uint64_t& notes) {
  // `entries` is not const because the archive fills in the ids, which WatchAdd prints afterwards.
  // Returns an exit code, 0 for success, with any error already printed.
  std::unique_ptr<TArchive> archive = Open(db, TOpenMode::Create);
  if (!archive) return 1;
  if (!archive->AddWatchEntries(entries, notes)) return WatchFailed(command, archive->Error());
  return 0;
}

int WatchAdd(const TArchiveCommand::TOptions& o) {
  TWatchEntry e;
  e.pattern = o.pattern;
  if (!o.currency.empty()) e.currency = o.currency;
  e.denomination = o.denomination;
  e.reason = o.reason;
  // The entry is stamped and checked before the archive is opened, so a refused pattern changes
  // nothing and cannot leave a new archive behind.
  StampWatchEntry(e);
  // A pattern that would list much of the archive is a wrong command line.
  if (const std::string why = WatchEntryProblem(e); !why.empty()) {
    std::fprintf(stderr, "quorlin-cli: archive: watchlist add: %s\n", why.c_str());
    return 2;
  }
  std::vector<TWatchEntry> entries = {e};
  uint64_t notes = 0;
  if (const int code = AddEntries("add", o.db, entries, notes)) return code;
  // The sentence goes to standard error and the bare id to standard output, so a script can
  // capture the id and pass it to `remove`. The id is read from `entries`, as `e` is a copy made
  // before it was known.
  std::fprintf(stderr, "entry %" PRId64 " added: %s in the archive on it\n", entries[0].id,
               Count(notes, "note", "notes").c_str());
  return OutWrite(std::to_string(entries[0].id) + "\n") ? 0 : 1;
}

int WatchImport(const TArchiveCommand::TOptions& o) {
  std::string bytes, error;
  {
    std::FILE* f = std::fopen(o.watchFile.c_str(), "rb");
    if (!f) return WatchFailed("import", o.watchFile + ": cannot be read: " + std::strerror(errno));
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    // Asked before fclose, after which the stream may no longer be used. fread returns 0 both at
    // the end of the file and on an error, and this tells them apart.
    const bool readFailed = std::ferror(f) != 0;
    std::fclose(f);
    if (readFailed) return WatchFailed("import", o.watchFile + ": cannot be read");
  }
  // The whole file is parsed before the archive is opened, so an error in any line means that none
  // of its entries is added.
  std::vector<TWatchEntry> entries;
  if (!ParseWatchCsv(bytes, entries, error))
    return WatchFailed("import", o.watchFile + ": " + error + "; nothing added");
  uint64_t notes = 0;
  if (const int code = AddEntries("import", o.db, entries, notes)) return code;
  return OutWrite(Count(entries.size(), "entry", "entries") + " added, " +
                  Count(notes, "note", "notes") + " in the archive on them\n")
             ? 0
             : 1;
}

int WatchListEntries(const TArchiveCommand::TOptions& o) {
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;
  std::vector<TWatchEntry> entries;
  if (!archive->WatchEntries(entries)) return WatchFailed("list", archive->Error());
  TTableOut out(WatchEntryCaptions(), o.format == "json");
  for (const TWatchEntry& e : entries)
    if (!out.Row(WatchEntryTexts(e))) return 1;
  return out.End() ? 0 : 1;
}

int WatchRemove(const TArchiveCommand::TOptions& o) {
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;
  std::vector<TWatchEntry> entries;
  if (!archive->WatchEntries(entries)) return WatchFailed("remove", archive->Error());
  // Worked out before the removal, since afterwards the removed ids would be missing too. Unknown
  // ids do not stop the rest: asked for 3 and 9 with only 3 on the list, the command removes 3,
  // names 9 on standard error and returns 1.
  std::vector<int64_t> missing;
  for (const int64_t id : o.ids)
    if (std::none_of(entries.begin(), entries.end(), [&](const TWatchEntry& e) { return e.id == id; }))
      missing.push_back(id);
  uint64_t removed = 0;
  if (!archive->RemoveWatchEntries(o.ids, removed)) return WatchFailed("remove", archive->Error());
  for (const int64_t id : missing)
    std::fprintf(stderr, "quorlin-cli: archive: watchlist remove: no entry %" PRId64
                 " on the watch list\n", id);
  if (!OutWrite(Count(removed, "entry", "entries") + " removed\n")) return 1;
  return missing.empty() ? 0 : 1;
}

int WatchHits(const TArchiveCommand::TOptions& o) {
  // A bound that was not given stays without a value, which is not the same as 0, a valid time.
  std::optional<int64_t> from, to;
  int64_t t = 0;
  if (!o.from.empty() && ParseArchiveTime(o.from, false, t)) from = t;
  if (!o.to.empty() && ParseArchiveTime(o.to, true, t)) to = t;
  std::unique_ptr<TArchive> archive = Open(o.db, TOpenMode::Existing);
  if (!archive) return 1;
  TTableOut out(WatchHitCaptions(), o.format == "json");
  bool outputFailed = false;
  if (!archive->WatchHits(from, to, [&](const TWatchHit& hit) {
        outputFailed = !out.Row(WatchHitTexts(hit));
        return !outputFailed;
      }))
    return WatchFailed("hits", archive->Error());
  if (outputFailed) return 1;
  return out.End() ? 0 : 1;
}

// Does for the watchlist subcommands what Run does for those of `archive`, with the same fallback
// of 2.
int Watchlist(const TArchiveCommand::TOptions& o) {
  if (o.watchAdd->parsed()) return WatchAdd(o);
  if (o.watchImport->parsed()) return WatchImport(o);
  if (o.watchList->parsed()) return WatchListEntries(o);
  if (o.watchRemove->parsed()) return WatchRemove(o);
  if (o.watchHits->parsed()) return WatchHits(o);
  return 2;
}

}  // namespace
