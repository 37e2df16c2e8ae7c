// quorlin-cli when things go wrong around it: output that cannot be written,
// a disk that fills, output folders that are not there, counts that make no
// sense, and the reasons it gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

using quorlin_test::Cli;
using quorlin_test::Quote;
using quorlin_test::ReadBytes;
using quorlin_test::TCliOptions;
using quorlin_test::TCliRun;
using quorlin_test::TScratchDir;

namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<TSampleNote> Notes(size_t n) {
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < n; ++i) notes.push_back(GeneratedNote(TVariant::Zh, i));
  return notes;
}

// Every command whose standard output cannot take what it writes: exit 1 and
// the reason on standard error, never a silent 0.
struct TOutputCase {
  const char* name;
  std::string args;           // "IN" stands for the input file, "DIR" for a fresh folder,
                              // "DB" for an archive holding the input file's notes
  std::string stdoutTo;       // "/dev/full", or "FILE" for a file under a size limit
  uint64_t limit;             // the size limit for "FILE"
  const char* reason;
};

std::ostream& operator<<(std::ostream& os, const TOutputCase& c) { return os << c.name; }

class CliOutputFailure : public testing::TestWithParam<TOutputCase> {};

TEST_P(CliOutputFailure, ExitsOneAndSaysWhy) {
  const TOutputCase& c = GetParam();
  TScratchDir dir;
  // 2000 notes: their CSV is 134,682 bytes, their JSON more.
  const std::string in = dir.Write("in.fsn", BuildSampleFile(TVariant::Zh, Notes(2000)));
  std::string args = c.args;
  if (auto at = args.find("IN"); at != std::string::npos) args.replace(at, 2, Quote(in));
  if (auto at = args.find("DIR"); at != std::string::npos)
    args.replace(at, 3, Quote((dir.path() / "out").string()));
  if (auto at = args.find("DB"); at != std::string::npos) {
    const std::string db = Quote((dir.path() / "archive.db").string());
    const TCliRun import = Cli("archive import --now --db " + db + " " + Quote(in));
    ASSERT_EQ(import.exit, 0) << import.err;
    args.replace(at, 2, db);
  }
  TCliOptions options;
  options.stdoutPath = c.stdoutTo == "FILE" ? (dir.path() / "stdout").string() : c.stdoutTo;
  if (c.stdoutTo == "FILE") options.fileSizeLimit = c.limit;
  const TCliRun run = Cli(args, options);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_NE(run.err.find("standard output: cannot be written: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
}

const char* const kNoSpace = "No space left on device";
const char* const kTooLarge = "File too large";

INSTANTIATE_TEST_SUITE_P(
    AllCommands, CliOutputFailure,
    testing::Values(
        TOutputCase{"DumpCsvDevFull", "dump --variant zh IN", "/dev/full", 0, kNoSpace},
        TOutputCase{"DumpJsonDevFull", "dump --variant zh --format json IN", "/dev/full", 0,
                    kNoSpace},
        TOutputCase{"InfoDevFull", "info IN", "/dev/full", 0, kNoSpace},
        TOutputCase{"SplitDevFull", "split IN --out DIR", "/dev/full", 0, kNoSpace},
        TOutputCase{"ImagesDevFull", "images --variant zh IN --out DIR", "/dev/full", 0, kNoSpace},
        TOutputCase{"HelpDevFull", "--help", "/dev/full", 0, kNoSpace},
        TOutputCase{"VersionDevFull", "--version", "/dev/full", 0, kNoSpace},
        // The archive's: 2000 notes found are more than one block, the
        // counts and the import's summary less.
        TOutputCase{"ArchiveFindCsvDevFull", "archive find --db DB '*'", "/dev/full", 0, kNoSpace},
        TOutputCase{"ArchiveFindJsonDevFull", "archive find --db DB --format json '*'", "/dev/full",
                    0, kNoSpace},
        TOutputCase{"ArchiveStatsDevFull", "archive stats --db DB", "/dev/full", 0, kNoSpace},
        TOutputCase{"ArchiveImportDevFull", "archive import --now --db DB IN", "/dev/full", 0,
                    kNoSpace},
        TOutputCase{"ArchiveFindDiskFull", "archive find --db DB '*'", "FILE", 64 << 10, kTooLarge},
        // A disk that fills: in mid-stream, and at the last block.
        TOutputCase{"DumpCsvDiskFull", "dump --variant zh IN", "FILE", 64 << 10, kTooLarge},
        // Past two 64 KiB blocks: only the last, short one fails.
        TOutputCase{"DumpCsvLastBlock", "dump --variant zh IN", "FILE", 133000, kTooLarge},
        TOutputCase{"DumpJsonDiskFull", "dump --variant zh --format json IN", "FILE", 64 << 10,
                    kTooLarge},
        TOutputCase{"InfoDiskFull", "info IN", "FILE", 20, kTooLarge},
        // Notes counted twice: none in these notes, so the captions alone.
        TOutputCase{"DupsDevFull", "dups IN", "/dev/full", 0, kNoSpace},
        TOutputCase{"DupsJsonDiskFull", "dups --format json IN", "FILE", 1, kTooLarge},
        TOutputCase{"ArchiveDupsDevFull", "archive dups --db DB", "/dev/full", 0, kNoSpace}),
    [](const auto& info) { return std::string(info.param.name); });

// The output files: under a size limit none is left half-written, what was
// at the path before stays, and nothing claims success.
TEST(CliOutputFiles, SampleOnAFullDiskLeavesNothing) {
  TScratchDir dir;
  const std::string target = (dir.path() / "s.fsn").string();
  TCliOptions options;
  options.fileSizeLimit = 100 << 10;
  // A new file: none appears.
  TCliRun run = Cli("sample --variant standard --count 1000 --out " + Quote(target), options);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(kTooLarge), std::string::npos) << run.err;
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
  // An older file: it stays as it was.
  dir.Write("s.fsn", {1, 2, 3});
  run = Cli("sample --variant standard --count 1000 --out " + Quote(target), options);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(ReadBytes(target), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"s.fsn"});
}

TEST(CliOutputFiles, SplitOnAFullDiskWritesOnlyWholeFilesAndSaysWhich) {
  TScratchDir dir;
  // 200 Bank of China records: stand.fsn and zh.fsn are over 300 KB,
  // stand_left.fsn 12,800 bytes, zh_left.fsn empty.
  const auto input = BuildSampleFile(TVariant::Zh, Notes(200));
  const std::string in = dir.Write("in.now", input);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  std::ofstream(out / "stand.fsn") << "old";
  TCliOptions options;
  options.fileSizeLimit = 100 << 10;
  const TCliRun run = Cli("split " + Quote(in) + " --out " + Quote(out.string()), options);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "") << "nothing may claim to be written";
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"stand.fsn", "stand_left.fsn", "zh_left.fsn"}));
  EXPECT_EQ(ReadBytes((out / "stand.fsn").string()), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(ReadBytes((out / "stand_left.fsn").string()),
            std::vector<unsigned char>(input.begin() + 32 + 200 * 1644, input.end()));
  for (const char* failed : {"stand.fsn: cannot be written: File too large",
                             "zh.fsn: cannot be written: File too large",
                             "stand_left.fsn: written, 12800 bytes", "zh_left.fsn: written, 0 bytes"})
    EXPECT_NE(run.err.find(failed), std::string::npos) << failed << "\n" << run.err;
}

TEST(CliOutputFiles, NothingButARegularFileIsReplaced) {
  TScratchDir dir;
  const fs::path folder = dir.path() / "taken";
  fs::create_directory(folder);
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  const fs::path link = dir.path() / "link.fsn";
  fs::create_symlink(victim, link);
  for (const fs::path& target : {folder, link}) {
    const TCliRun run = Cli("sample --variant standard --count 2 --out " + Quote(target.string()));
    EXPECT_EQ(run.exit, 1) << target;
    EXPECT_NE(run.err.find("other than a regular file"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(victim.string()), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link.fsn", "taken", "victim"}));
}

// --count takes a whole number from 0 to 10,000,000; anything else is a usage
// error and writes nothing.
struct TCountCase {
  const char* name;
  const char* count;
  int exit;
};

std::ostream& operator<<(std::ostream& os, const TCountCase& c) { return os << c.name; }

class CliSampleCount : public testing::TestWithParam<TCountCase> {};

TEST_P(CliSampleCount, UsageErrorOrFile) {
  const TCountCase& c = GetParam();
  TScratchDir dir;
  const std::string target = (dir.path() / "s.fsn").string();
  // The cap stops a count that is taken from writing for long.
  TCliOptions options;
  options.fileSizeLimit = 1 << 20;
  const TCliRun run =
      Cli(std::string("sample --variant standard --count ") + Quote(c.count) + " --out " +
              Quote(target),
          options);
  EXPECT_EQ(run.exit, c.exit) << run.err;
  if (c.exit == 2) {
    EXPECT_NE(run.err.find("0 to 10000000"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(target));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CliSampleCount,
    testing::Values(TCountCase{"Negative", "-3", 2}, TCountCase{"MinusZero", "-0", 2},
                    TCountCase{"Word", "abc", 2}, TCountCase{"Empty", "", 2},
                    TCountCase{"Hex", "0x10", 2}, TCountCase{"Exponent", "1e3", 2},
                    TCountCase{"Fraction", "2.5", 2}, TCountCase{"OneTooMany", "10000001", 2},
                    TCountCase{"Absurd", "99999999999999999999", 2},
                    TCountCase{"Zero", "0", 0}, TCountCase{"Two", "2", 0},
                    // The largest count is taken: it writes until the cap stops it.
                    TCountCase{"Largest", "10000000", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliSampleCount, HelpGivesTheBound) {
  const TCliRun run = Cli("sample --help");
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("0 to 10000000"), std::string::npos) << run.out;
}

// --out folders that are not there are made; one that cannot be made stops
// the command before anything is written.
struct TFolderCase {
  const char* name;
  std::string args;                 // IN the input, OUT the output path
  std::vector<std::string> made;    // files expected under OUT's folder
  bool outIsFile;                   // OUT names a file (sample), not a folder
};

std::ostream& operator<<(std::ostream& os, const TFolderCase& c) { return os << c.name; }

class CliOutFolder : public testing::TestWithParam<TFolderCase> {};

std::string Fill(std::string args, const std::string& in, const std::string& out) {
  if (auto at = args.find("IN"); at != std::string::npos) args.replace(at, 2, Quote(in));
  if (auto at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, Quote(out));
  return args;
}

TEST_P(CliOutFolder, MadeWhenMissing) {
  const TFolderCase& c = GetParam();
  TScratchDir dir;
  const std::string in = dir.Write("in.fsn", BuildSampleFile(TVariant::Zh, Notes(2)));
  const fs::path folder = dir.path() / "new" / "deeper";
  const fs::path out = c.outIsFile ? folder / "s.fsn" : folder;
  const TCliRun run = Cli(Fill(c.args, in, out.string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(Entries(folder), c.made);
}

TEST_P(CliOutFolder, FolderThatCannotBeMadeStopsBeforeWriting) {
  const TFolderCase& c = GetParam();
  TScratchDir dir;
  const std::string in = dir.Write("in.fsn", BuildSampleFile(TVariant::Zh, Notes(2)));
  // A file where a folder of the path should be.
  dir.Write("plain", {1});
  const fs::path folder = dir.path() / "plain" / "sub";
  const fs::path out = c.outIsFile ? folder / "s.fsn" : folder;
  const TCliRun run = Cli(Fill(c.args, in, out.string()));
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("the folder cannot be created"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"in.fsn", "plain"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliOutFolder,
    testing::Values(
        TFolderCase{"Images", "images --variant zh IN --out OUT",
                    {"000001_FZ10000000.jpg", "000002_RD10007919.jpg"}, false},
        TFolderCase{"Split", "split IN --out OUT",
                    {"stand.fsn", "stand_left.fsn", "zh.fsn", "zh_left.fsn"}, false},
        TFolderCase{"Sample", "sample --variant zx --count 2 --out OUT", {"s.fsn"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the messages say: which of the reasons behind a status it was.
TEST(CliMessages, MissingFolderDeviceAndUnreadableFile) {
  TScratchDir dir;
  const std::string missing = (dir.path() / "none.fsn").string();
  TCliRun run = Cli("dump --variant standard " + Quote(missing));
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("status -2: the file cannot be opened: No such file or directory"),
            std::string::npos)
      << run.err;
  run = Cli("dump --variant standard " + Quote(dir.path().string()));
  EXPECT_NE(run.err.find("status -2: the file is a folder, not a regular file"), std::string::npos)
      << run.err;
  run = Cli("info /dev/null");
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("is a character device, not a regular file"), std::string::npos)
      << run.err;
  run = Cli("split " + Quote(missing) + " --out " + Quote(dir.path().string()));
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;

  const std::string secret =
      dir.Write("secret.fsn", BuildSampleFile(TVariant::Standard, {TSampleNote{}}));
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  TCliOptions options;
  options.asNobody = quorlin_test::CanRunAsNobody();
  run = Cli("dump --variant standard " + Quote(secret), options);
  if (run.exit == 125) GTEST_SKIP() << "cannot run as the user nobody here";
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("status -2: the file cannot be opened: Permission denied"),
            std::string::npos)
      << run.err;
}

// A size that does not fit: the size, the nearest sizes the variant allows,
// and where to look next.
struct TSizeCase {
  const char* variant;
  size_t size;
  const char* says;
};

std::ostream& operator<<(std::ostream& os, const TSizeCase& c) {
  return os << c.variant << " " << c.size;
}

class CliSizeMessage : public testing::TestWithParam<TSizeCase> {};

TEST_P(CliSizeMessage, NamesTheSizeAndItsNeighbours) {
  const TSizeCase& c = GetParam();
  TScratchDir dir;
  const std::string path = dir.Write("f", std::vector<unsigned char>(c.size, 0));
  const TCliRun run = Cli(std::string("dump --variant ") + c.variant + " " + Quote(path));
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(std::string("status -2: ") + c.says), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("'quorlin-cli info " + path + "'"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, CliSizeMessage,
    testing::Values(
        TSizeCase{"standard", 32 + 3 * 1644 + 1,
                  "its size, 4965 bytes, does not fit a standard file (32 + N x 1644 bytes); the "
                  "nearest sizes that do are 4964 and 6608 bytes"},
        TSizeCase{"realtime", 100,
                  "its size, 100 bytes, does not fit a realtime file (N x 1644 bytes); the "
                  "nearest sizes that do are 0 and 1644 bytes"},
        TSizeCase{"zx", 31,
                  "its size, 31 bytes, does not fit a zx file (32 + N x 1688 bytes); the "
                  "smallest that does is 32 bytes"},
        TSizeCase{"wrf", 600,
                  "its size, 600 bytes, does not fit a wrf file (512 + N x 668 bytes); the "
                  "nearest sizes that do are 512 and 1180 bytes"}),
    [](const auto& info) {
      return std::string(info.param.variant) + std::to_string(info.param.size);
    });

// A word that is no command, at the top, after `archive` or after `archive
// watchlist`: named, with the commands there are, and nothing on standard
// output.
struct TUnknownWordCase {
  const char* name;
  std::string args;
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const TUnknownWordCase& c) { return os << c.name; }

class CliUnknownWord : public testing::TestWithParam<TUnknownWordCase> {};

TEST_P(CliUnknownWord, NamedWithTheCommandsThereAre) {
  const TUnknownWordCase& c = GetParam();
  const TCliRun run = Cli(c.args);
  EXPECT_EQ(run.exit, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Words, CliUnknownWord,
    testing::Values(
        TUnknownWordCase{"TopLevel", "frobnicate x",
                         "quorlin-cli: 'frobnicate' is not a command; the commands are dump, info, "
                         "split, images, sample, dups and archive (quorlin-cli --help)\n"},
        TUnknownWordCase{"AfterArchive", "archive bogus",
                         "quorlin-cli: archive: 'bogus' is not a command; the archive commands "
                         "are import, find, stats, dups, watchlist and prune (quorlin-cli archive --help)\n"},
        TUnknownWordCase{"AfterArchiveWithOptions", "archive purge --db x.db X",
                         "archive: 'purge' is not a command; the archive commands are import, "
                         "find, stats, dups, watchlist and prune"},
        TUnknownWordCase{"AfterArchiveWrongCase", "archive Find --db x.db X",
                         "archive: 'Find' is not a command"},
        TUnknownWordCase{"AfterWatchlist", "archive watchlist show --db x.db",
                         "quorlin-cli: archive watchlist: 'show' is not a command; the watch list "
                         "commands are add, import, list, remove and hits (quorlin-cli archive "
                         "watchlist --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliMessages, UnknownCommandAndVersion) {
  TCliRun run = Cli("frobnicate x");
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("'frobnicate' is not a command"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  run = Cli("--version");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, std::string("quorlin-cli ") + QUORLIN_VERSION + "\n");
}

}  // namespace
