// The note archive through quorlin-cli, the same table of cases on an SQLite
// file and on a PostgreSQL server that the tests start themselves.
#include "Archive.h"
#include "PgTestServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "CellText.h"
#include "CliRun.h"
#include "Dups.h"
#include "Fsn2Jpg.h"
#include "NoteExport.h"
#include "GbkText.h"
#include "NoteStream.h"
#include "PictureCodec.h"
#include "PicturePack.h"
#include "Recognize.h"
#include "SampleWriter.h"
#include "SerialPattern.h"
#include "SqliteArchive.h"
#include "SqliteSerialIndex.h"
#include "TestSupport.h"
#include "Timestamps.h"
#include "WatchList.h"

namespace {

namespace fs = std::filesystem;
using quorlin_test::Cli;
using quorlin_test::Quote;
using quorlin_test::ReadBytes;
using quorlin_test::TScratchDir;
using quorlin_test::TOwnPgServer;
using quorlin_test::BackendName;
using quorlin_test::TBackend;
using quorlin_test::TPgServer;
using TRun = quorlin_test::TCliRun;

// Everything these tests and the programs they start write stays small; the
// note view's trace lines stay out of the test log.
const bool kSizeCapped = [] {
  SetTimestampTrace(nullptr);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t{512} << 20;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}();

// The zone the commands run in: this process's, so that the whole table can
// run again in a zone with an offset and daylight saving (CTest does).
std::string Zone() {
  const char* tz = std::getenv("TZ");
  return tz && *tz ? tz : "UTC0";
}

// ---------------------------------------------------------------------------
// Sample files and what the grid shows of them.

TSampleNote Note(const std::string& serial, int day, int hour, int minute, int second,
                 uint64_t value, int authFlag) {
  TSampleNote n;
  n.serial = serial;
  n.month = 3;
  n.day = day;
  n.hour = hour;
  n.minute = minute;
  n.second = second;
  n.denomination = value;
  n.authFlag = authFlag;
  return n;
}

// The CSV line `archive find` must print for note `row` of `path`: the
// grid's texts of that note, read through the note view.
std::string ExpectedLine(const std::string& path, uint64_t row) {
  const TRecognition rec = RecognizeFile(path);
  quorlin_test::TRecordingNotice notice;
  TNoteStream stream;
  if (!rec.known || stream.Open(path, rec.variant, notice) != kLoadOk) return "unreadable " + path;
  TNoteView note;
  while (stream.Next(note)) {
    if (note.index + 1 != row) continue;
    std::string line;
    AppendCsvField(line, path);
    line += "," + std::to_string(row);
    for (int column : {4, 2, 1, 3, 6, 7, 8}) {
      line += ',';
      AppendCsvField(line, NoteCellText(note, column));
    }
    return line;
  }
  return "no row " + std::to_string(row) + " in " + path;
}

constexpr const char* kCaption = "文件,序号,冠字号,面额,币种,版别,点钞时间,鉴别,设备编码";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets a file's modification time `seconds` into the past.
void Age(const std::string& path, int seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A note of a file, by a short name, and where it is.
struct TNoteRef {
  std::string file;
  uint64_t row;
};

// Five files of five layouts in nested folders, with serials chosen for the
// searches below (all times UTC):
//   wrf.dat#1      AB7777777  03-14 12:00:00  100 CNY genuine (grayscale, no .fsn name)
//   standard.fsn#1 AB1234567  03-15 09:30:00  100 CNY genuine
//   sub/nopic.fsn#1 AB1234567 03-15 09:30:00  100 CNY damaged  QL-COUNTER-07
//   standard.fsn#2 "CD55555555  " 03-15 10:00:00  10 genuine (trailing spaces)
//   standard.fsn#4 O'B_1%     03-15 11:00:00   20 genuine
//   standard.fsn#3 AB1299999  03-16 00:00:00   50 suspect
//   sub/deeper/fsn2018.fsn#1 XY0000001 03-16 23:59:59 20 USD old
//   sub/deeper/fsn2018.fsn#2 XY0000002 03-17 00:00:00 20 USD genuine
//   zh.fsn#1       ZH0000001  04-01 08:00:00    5 CNY genuine
struct TSampleSet {
  std::string folder;
  std::map<std::string, TNoteRef> notes;
  std::vector<std::string> order;  // every note, in the archive's order
};

TSampleSet WriteSampleSet(const fs::path& root) {
  TSampleSet set;
  set.folder = (root / "in").string();
  fs::create_directories(root / "in" / "sub" / "deeper");
  const auto write = [&](const std::string& rel, TVariant variant,
                         const std::vector<TSampleNote>& notes) {
    const std::string path = (root / "in" / rel).string();
    const std::vector<unsigned char> bytes = BuildSampleFile(variant, notes);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Age(path, 60);
    return path;
  };
  TSampleNote std2 = Note("CD55555555  ", 15, 10, 0, 0, 10, 1);
  const std::string standard =
      write("standard.fsn", TVariant::Standard,
            {Note("AB1234567", 15, 9, 30, 0, 100, 1), std2, Note("AB1299999", 16, 0, 0, 0, 50, 0),
             Note("O'B_1%", 15, 11, 0, 0, 20, 1)});
  TSampleNote damaged = Note("AB1234567", 15, 9, 30, 0, 100, 2);
  damaged.machine = "QL-COUNTER-07";
  damaged.picture = false;
  const std::string nopic = write("sub/nopic.fsn", TVariant::NoPic, {damaged});
  TSampleNote usd1 = Note("XY0000001", 16, 23, 59, 59, 20, 3), usd2 = Note("XY0000002", 17, 0, 0, 0, 20, 1);
  usd1.currency = usd2.currency = "USD";
  const std::string fsn2018 = write("sub/deeper/fsn2018.fsn", TVariant::Fsn2018, {usd1, usd2});
  const std::string wrf = write("wrf.dat", TVariant::Wrf, {Note("AB7777777", 14, 12, 0, 0, 100, 0)});
  TSampleNote zh = Note("ZH0000001", 1, 8, 0, 0, 5, 1);
  zh.month = 4;
  const std::string zhPath = write("zh.fsn", TVariant::Zh, {zh});
  set.notes = {{"wrf1", {wrf, 1}},         {"std1", {standard, 1}}, {"nopic1", {nopic, 1}},
               {"std2", {standard, 2}},    {"std4", {standard, 4}}, {"std3", {standard, 3}},
               {"f18_1", {fsn2018, 1}},    {"f18_2", {fsn2018, 2}}, {"zh1", {zhPath, 1}}};
  set.order = {"wrf1", "std1", "nopic1", "std2", "std4", "std3", "f18_1", "f18_2", "zh1"};
  return set;
}

std::string ExpectedFind(const TSampleSet& set, const std::vector<std::string>& names) {
  std::string out = std::string(kCaption) + "\n";
  for (const std::string& name : names) {
    const TNoteRef& ref = set.notes.at(name);
    out += ExpectedLine(ref.file, ref.row) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------


struct TRunsFixture;
struct TTurnFile;

class ArchiveTest : public ::testing::TestWithParam<TBackend> {
 protected:
  static constexpr uint64_t kFiller = 35000;  // notes in each filler file
  void ImportFillerForRuns();
  void ExpectRunsFound(const TRunsFixture& fixture);
  void ExpectTurnsFound(const std::vector<TTurnFile>& files);
  void SetUp() override {
    ASSERT_TRUE(kSizeCapped);
    NewTestArchive(GetParam(), dir_.path(), db_);
    if (IsSkipped() || HasFatalFailure()) return;
  }
  void TearDown() override {
    DropTestArchive(GetParam(), db_);
  }

  // `archive SUB --db DB REST`, in this process's zone or the one given.
  TRun Archive(const std::string& sub, const std::string& rest, const std::string& zone = Zone()) {
    quorlin_test::TCliOptions options;
    options.zone = zone;
    return Cli("archive " + sub + " --db " + Quote(db_) + " " + rest, options);
  }
  TRun Find(const std::string& rest, const std::string& zone = Zone()) {
    return Archive("find", rest, zone);
  }
  // The file and note counts of `archive stats`.
  std::string StatsHead() {
    const TRun run = Archive("stats", "");
    EXPECT_EQ(run.exit, 0) << run.err;
    return run.out.substr(0, run.out.find("\n\n"));
  }

  // Runs SQL on the archive directly, as another program might.
  bool Sql(const std::string& sql) {
    std::string why;
    return quorlin_test::SqlOn(GetParam(), db_, sql, why);
  }

  // quorlin-cli started in the background, as a second importer or as the
  // one to be killed; `stopAfter` makes it stop itself after that many notes.
  pid_t Start(const std::vector<std::string>& args, uint64_t stopAfter = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (stopAfter) setenv("QUORLIN_ARCHIVE_STOP_AFTER", std::to_string(stopAfter).c_str(), 1);
      setenv("TZ", Zone().c_str(), 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<const char*> argv = {QUORLIN_CLI_PATH, "archive"};
      argv.push_back(args[0].c_str());
      argv.push_back("--db");
      argv.push_back(db_.c_str());
      for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].c_str());
      argv.push_back(nullptr);
      execv(QUORLIN_CLI_PATH, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  }

  TScratchDir dir_;
  std::string db_;
};


INSTANTIATE_TEST_SUITE_P(Stores, ArchiveTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgres), BackendName);

TEST_P(ArchiveTest, ImportsAFolderAndFindsByPatternAndFilter) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  std::ofstream(set.folder + "/notes.txt") << "not a record file\n";
  Age(set.folder + "/notes.txt", 60);
  // "/./" on the way in: the archive keeps the path absolute and plain. The
  // subfolder first, so that the order of import is not the order of paths,
  // and then again within the whole folder.
  const TRun import = Archive("import", Quote(set.folder + "/sub") + " " +
                                            Quote((dir_.path() / "." / "in").string()));
  ASSERT_EQ(import.exit, 0) << import.err;
  EXPECT_EQ(import.out, "5 files imported (9 notes), 2 already in the archive, 1 not a record "
                        "file, 0 not imported\n");
  EXPECT_NE(import.err.find("in/sub/deeper/fsn2018.fsn: imported 2 notes\n"), std::string::npos)
      << import.err;
  EXPECT_NE(import.err.find("in/wrf.dat: imported 1 note\n"), std::string::npos) << import.err;
  EXPECT_NE(import.err.find("in/notes.txt: skipped: "), std::string::npos) << import.err;
  EXPECT_EQ(Lines(import.err).size(), 8u) << import.err;

  const std::vector<std::string> all = set.order;
  struct {
    std::string args;
    std::vector<std::string> found;
  } cases[] = {
      {"AB1234567", {"std1", "nopic1"}},
      {"ab1234567", {"std1", "nopic1"}},
      {"'AB12*'", {"std1", "nopic1", "std3"}},
      {"'*'", all},
      {"'?B1234567'", {"std1", "nopic1"}},
      {"'AB12?4567'", {"std1", "nopic1"}},
      {"'*999'", {"std3"}},
      {"'A*7'", {"wrf1", "std1", "nopic1"}},
      {"CD55555555", {"std2"}},
      {"'cd5555555?'", {"std2"}},
      {Quote("O'B_1%"), {"std4"}},
      {Quote("o'b?1*"), {"std4"}},
      {Quote("O'BX1%"), {}},
      {"'%'", {}},
      {"'_'", {}},
      {"'AB%'", {}},
      {"'AB_234567'", {}},
      {"'*AB_234567'", {}},
      {"'*B1%'", {}},
      {"'?B%'", {}},
      {Quote("'; DROP TABLE notes; --"), {}},
      {Quote("*' OR '1'='1"), {}},
      {"X", {}},
      {"'*' --denomination 50", {"std3"}},
      {"'*' --currency usd", {"f18_1", "f18_2"}},
      {"'*' --result damaged", {"nopic1"}},
      {"'*' --result suspect", {"std3"}},
      {"'*' --result old", {"f18_1"}},
      {"'*' --result genuine", {"wrf1", "std1", "std2", "std4", "f18_2", "zh1"}},
      // Several results: any of them.
      {"'*' --result suspect --result damaged", {"nopic1", "std3"}},
      {"'*' --result damaged,old", {"nopic1", "f18_1"}},
      {"'*' --result other", {}},
      {"'*' --machine counter", {"nopic1"}},
      {"'*' --machine 2018", {"f18_1", "f18_2"}},
      {"'*' --machine \"'\"", {}},
      {"'*' --from 2024-03-16 --to 2024-03-16", {"std3", "f18_1"}},
      {"'*' --from '2024-03-15 09:30:00' --to '2024-03-15 09:30:00'", {"std1", "nopic1"}},
      {"'*' --from '2024-03-15 09:30:01' --to '2024-03-16 00:00:00'", {"std2", "std4", "std3"}},
      {"'*' --to '2024-03-15 09:29:59'", {"wrf1"}},
      {"'*' --from 2024-04-01", {"zh1"}},
      {"'AB*' --from 2024-03-15 --denomination 100", {"std1", "nopic1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun run = Find(c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedFind(set, c.found));
  }

  // JSON: the same texts under the captions.
  const TRun json = Find("AB1234567 --format json");
  ASSERT_EQ(json.exit, 0) << json.err;
  const nlohmann::json array = nlohmann::json::parse(json.out);
  ASSERT_EQ(array.size(), 2u);
  const TNoteRef& nopic = set.notes.at("nopic1");
  EXPECT_EQ(array[1]["文件"], nopic.file);
  EXPECT_EQ(array[1]["序号"], "1");
  EXPECT_EQ(array[1]["冠字号"], "AB1234567");
  EXPECT_EQ(array[1]["鉴别"], "残币");
  EXPECT_EQ(array[1]["设备编码"], "QL-COUNTER-07");
  EXPECT_EQ(array[1]["点钞时间"], "2024-03-15 09:30:00");
  EXPECT_EQ(Find("X --format json").out, "[]\n");

  // --tolerant: the same columns and 匹配 last (AB1234567 has no misread
  // neighbour here); JSON the same texts under the captions and the kind
  // under "match", never under 匹配.
  const TRun tolerant = Find("AB1234567 --tolerant");
  ASSERT_EQ(tolerant.exit, 0) << tolerant.err;
  EXPECT_EQ(tolerant.out, std::string(kCaption) + ",匹配\n" +
                              ExpectedLine(set.notes.at("std1").file, 1) + ",完全\n" +
                              ExpectedLine(nopic.file, 1) + ",完全\n");
  const nlohmann::json tolerantArray =
      nlohmann::json::parse(Find("AB1234567 --tolerant --format json").out);
  ASSERT_EQ(tolerantArray.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tolerantArray[i].size(), array[i].size() + 1);
    EXPECT_EQ(tolerantArray[i]["match"], "exact");
    EXPECT_FALSE(tolerantArray[i].contains("匹配"));
    for (const auto& [key, value] : array[i].items()) EXPECT_EQ(tolerantArray[i][key], value) << key;
  }

  // None of the hostile patterns above touched the tables.
  const TRun stats = Archive("stats", "");
  ASSERT_EQ(stats.exit, 0) << stats.err;
  EXPECT_EQ(StatsHead(), "files: 5\nnotes: 9");
}

TEST_P(ArchiveTest, StatsCountsAndAmountsPerCurrencyDenominationAndResult) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const TRun run = Archive("stats", "");
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out,
            "files: 5\nnotes: 9\n\n"
            "币种,面额,鉴别,张数,金额\n"
            "CNY,5,真币,1,5\n"
            "CNY,10,真币,1,10\n"
            "CNY,20,真币,1,20\n"
            "CNY,50,疑币,1,50\n"
            "CNY,100,真币,2,200\n"
            "CNY,100,残币,1,100\n"
            "USD,20,真币,1,20\n"
            "USD,20,旧币,1,20\n"
            "\n币种,张数,金额\nCNY,7,385\nUSD,2,40\n"
            "\n面额,张数,金额\n5,1,5\n10,1,10\n20,3,60\n50,1,50\n100,3,300\n"
            "\n鉴别,张数,金额\n旧币,1,20\n残币,1,100\n疑币,1,50\n真币,6,255\n");
}

TEST_P(ArchiveTest, ImportingAgainChangesNothing) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const std::string found = Find("'*'").out, stats = Archive("stats", "").out;
  // The same content under another name is the same file.
  fs::copy_file(set.notes.at("zh1").file, set.folder + "/copy-of-zh.fsn");
  Age(set.folder + "/copy-of-zh.fsn", 60);
  // A copy made a moment ago holds nothing new either: it is not waited for.
  fs::copy_file(set.notes.at("std1").file, set.folder + "/fresh-copy.fsn");
  const TRun again = Archive("import", Quote(set.folder));
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(again.out, "0 files imported (0 notes), 7 already in the archive, 0 not record files, "
                       "0 not imported\n");
  for (const char* name : {"copy-of-zh.fsn", "fresh-copy.fsn"})
    EXPECT_NE(again.err.find(std::string(name) + ": skipped: already in the archive"),
              std::string::npos)
        << again.err;
  EXPECT_EQ(Find("'*'").out, found);
  EXPECT_EQ(Archive("stats", "").out, stats);
}

TEST_P(ArchiveTest, ABadRecordFileFailsAndTheOthersAreImported) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  // Not one variant's size: named as a record file, it is a failure.
  std::ofstream(set.folder + "/sub/BROKEN.FSN", std::ios::binary) << std::string(100, 'x');
  Age(set.folder + "/sub/BROKEN.FSN", 60);
  const TRun run = Archive("import", Quote(set.folder));
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("BROKEN.FSN: failed: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "5 files imported (9 notes), 0 already in the archive, 0 not record files, "
                     "1 not imported\n");
  EXPECT_EQ(Find("'*'").out, ExpectedFind(set, set.order));
}

// A file recognition cannot place is imported as the variant given; what
// does not fit that variant and is not named as a record file is left alone.
TEST_P(ArchiveTest, TheVariantCanBeGivenForFilesRecognitionCannotPlace) {
  const fs::path folder = dir_.path() / "drop";
  fs::create_directories(folder);
  // Records of zeros fit both the real-time and the CITIC layout.
  const std::string zeros = (folder / "zeros.fsn").string();
  std::ofstream(zeros, std::ios::binary) << std::string(76 * 1644, '\0');
  std::ofstream(folder / "notes.txt", std::ios::binary) << std::string(100, 'x');
  for (const char* name : {"zeros.fsn", "notes.txt"}) Age((folder / name).string(), 60);

  const TRun plain = Archive("import", Quote(folder.string()));
  EXPECT_EQ(plain.exit, 1);
  EXPECT_NE(plain.err.find("zeros.fsn: failed: its variant is unclear (realtime, zx)"),
            std::string::npos)
      << plain.err;

  const TRun given = Archive("import", "--variant realtime " + Quote(folder.string()));
  EXPECT_EQ(given.exit, 0) << given.err;
  EXPECT_NE(given.err.find("zeros.fsn: warning: read as realtime, but it is recognised as no "
                           "single variant"),
            std::string::npos)
      << given.err;
  EXPECT_NE(given.err.find("zeros.fsn: imported 76 notes"), std::string::npos) << given.err;
  EXPECT_NE(given.err.find("notes.txt: skipped: "), std::string::npos) << given.err;
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 76");
  EXPECT_EQ(Archive("import", "--variant bogus " + Quote(zeros)).exit, 2);
}

TEST_P(ArchiveTest, AFileStillBeingWrittenWaitsUnlessNowIsGiven) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  const std::string fresh = set.notes.at("zh1").file;
  Age(fresh, 0);
  const TRun first = Archive("import", Quote(set.folder));
  EXPECT_EQ(first.exit, 1);
  EXPECT_NE(first.err.find("zh.fsn: skipped: changed less than 5 s ago"), std::string::npos)
      << first.err;
  EXPECT_EQ(Find("ZH0000001").out, ExpectedFind(set, {}));
  Age(fresh, 6);
  EXPECT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  EXPECT_EQ(Find("ZH0000001").out, ExpectedFind(set, {"zh1"}));

  TSampleNote n = Note("NOW0000001", 20, 8, 0, 0, 100, 1);
  const std::string now = dir_.Write("now.fsn", BuildSampleFile(TVariant::Standard, {n}));
  const TRun taken = Archive("import", "--now " + Quote(now));
  EXPECT_EQ(taken.exit, 0) << taken.err;
  EXPECT_EQ(Find("NOW0000001").out, std::string(kCaption) + "\n" + ExpectedLine(now, 1) + "\n");
}

TEST_P(ArchiveTest, PicturesAreWrittenFromTheArchiveAfterTheFilesAreGone) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  // What the converter makes of each picture in the files themselves.
  const fs::path expected = dir_.path() / "expected";
  fs::create_directories(expected);
  std::map<std::string, std::vector<unsigned char>> jpegs;
  for (const std::string name : {"std1", "std3", "wrf1"}) {
    const TNoteRef& ref = set.notes.at(name);
    TNoteStream stream;
    quorlin_test::TRecordingNotice notice;
    ASSERT_EQ(stream.Open(ref.file, RecognizeFile(ref.file).variant, notice), kLoadOk);
    TNoteView note;
    while (stream.Next(note) && note.index + 1 != ref.row) {
    }
    const std::string out = (expected / (name + ".jpg")).string();
    const int rc = note.picture.kind == TNotePicture::Kind::Gray
                       ? MyConvert2GrayJpeg(out.c_str(), note.picture.data)
                       : MyConvert2Jpeg(out.c_str(), note.picture.data);
    ASSERT_EQ(rc, 0);
    jpegs[name] = ReadBytes(out);
  }
  const std::string found = ExpectedFind(set, {"wrf1", "std1", "nopic1", "std3"});
  fs::remove_all(set.folder);

  const fs::path images = dir_.path() / "pictures";
  const TRun run = Find("'A*' --images " + Quote(images.string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, found);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(images)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // The third note found carries no picture: its number is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"000001_AB7777777.jpg", "000002_AB1234567.jpg",
                                              "000004_AB1299999.jpg"}));
  EXPECT_EQ(ReadBytes((images / "000001_AB7777777.jpg").string()), jpegs["wrf1"]);
  EXPECT_EQ(ReadBytes((images / "000002_AB1234567.jpg").string()), jpegs["std1"]);
  EXPECT_EQ(ReadBytes((images / "000004_AB1299999.jpg").string()), jpegs["std3"]);
}

TEST_P(ArchiveTest, AKilledImportLeavesNoHalfFileAndCanBeDoneAgain) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const std::string before = Find("'*'").out, statsBefore = Archive("stats", "").out;

  const std::string big = (dir_.path() / "big.fsn").string();
  ASSERT_TRUE(WriteGeneratedFile(big, TVariant::Standard, 6000));
  Age(big, 60);
  const pid_t pid = Start({"import", big}, 4000);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the importer ended before its 4000th note";
  // Mid-file: other readers see none of it.
  EXPECT_EQ(Archive("stats", "").out, statsBefore);
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(Find("'*'").out, before);
  EXPECT_EQ(Archive("stats", "").out, statsBefore);
  const TRun again = Archive("import", Quote(big));
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_NE(again.err.find("big.fsn: imported 6000 notes"), std::string::npos) << again.err;
  EXPECT_EQ(StatsHead(), "files: 6\nnotes: 6009");
  const TSampleNote last = GeneratedNote(TVariant::Standard, 5999);
  EXPECT_EQ(Find(last.serial).out, std::string(kCaption) + "\n" + ExpectedLine(big, 6000) + "\n");
}

TEST_P(ArchiveTest, TwoImportsIntoOneArchiveAtOnceBothSucceed) {
  const std::string a = (dir_.path() / "a.fsn").string(), b = (dir_.path() / "b.fsn").string();
  ASSERT_TRUE(WriteGeneratedFile(a, TVariant::Standard, 3000));
  ASSERT_TRUE(WriteGeneratedFile(b, TVariant::Zh, 3000));
  // The first import makes the archive; then two at once.
  const std::string c = dir_.Write("c.fsn", BuildSampleFile(TVariant::Standard, {TSampleNote{}}));
  ASSERT_EQ(Archive("import", "--now " + Quote(c)).exit, 0);
  const pid_t first = Start({"import", "--now", a}), second = Start({"import", "--now", b});
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(StatsHead(), "files: 3\nnotes: 6001");

  // The same file from two importers at once goes in once; neither fails.
  const std::string d = (dir_.path() / "d.fsn").string(), e = (dir_.path() / "e.fsn").string();
  ASSERT_TRUE(WriteGeneratedFile(d, TVariant::Realtime, 4000));
  fs::copy_file(d, e);
  const pid_t third = Start({"import", "--now", d}), fourth = Start({"import", "--now", e});
  ASSERT_EQ(waitpid(third, &status, 0), third);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waitpid(fourth, &status, 0), fourth);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(StatsHead(), "files: 4\nnotes: 10001");
}

TEST_P(ArchiveTest, PathsWithQuotesAreData) {
  const fs::path folder = dir_.path() / "it's \"here\"; DROP TABLE files; --";
  fs::create_directories(folder);
  TSampleNote n = Note("QQ0000001", 15, 9, 0, 0, 100, 1);
  const std::string path = (folder / "o'brien,\"x\".fsn").string();
  const std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Standard, {n});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const TRun run = Archive("import", "--now " + Quote(folder.string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  const TRun found = Find("QQ0000001");
  EXPECT_EQ(found.exit, 0) << found.err;
  EXPECT_EQ(found.out, std::string(kCaption) + "\n" + ExpectedLine(path, 1) + "\n");
  EXPECT_NE(found.out.find("\"" + dir_.path().string() + "/it's \"\"here\"\"; DROP TABLE files; "
                           "--/o'brien,\"\"x\"\".fsn\""),
            std::string::npos)
      << found.out;
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 1");
}

// What `archive find` prints for these notes, in this order.
std::string ExpectedRows(const std::vector<TNoteRef>& refs) {
  std::string out = std::string(kCaption) + "\n";
  for (const TNoteRef& ref : refs) out += ExpectedLine(ref.file, ref.row) + "\n";
  return out;
}

// Serials built for searching anywhere in them and for tolerating misread
// characters, one note each, all on 2024-03-15 at the time given (UTC): the
// order a search lists them in is their order in time. Serials are as the
// file stores them (GBK).
struct TRunsFixture {
  std::string path;
  std::map<std::string, uint64_t> rows;       // by name
  std::map<std::string, std::string> serials;  // by name
};

TRunsFixture WriteRunsFixture(const TScratchDir& dir) {
  struct {
    const char* name;
    const char* serial;
    int hour, minute;
  } notes[] = {
      {"two", "AB12345699", 7, 0},          // two characters off AB12345678
      {"short", "AB1234567", 7, 10},        // one shorter
      {"long", "AB123456789", 7, 20},       // one longer
      {"last9", "AB12345679", 8, 0},        // one off at the end
      {"b8x", "A81234567X", 8, 30},         // a misread B, and one off
      {"b8", "A812345678", 9, 0},           // a misread B
      {"z2s5", "AB1Z34S678", 9, 30},        // a misread 2 and 5
      {"exact", "AB12345678", 10, 0},
      {"first", "XB12345678", 11, 0},       // one off at the start
      {"zz", "ZZ99994567", 12, 0},
      {"hanzi", "\xB9\xDA\xD7\xD6\xBA\xC5" "4567", 12, 10},  // 冠字号4567
      {"az", "AZ12399989", 12, 20},
      {"j1c", "QJ1C32ZZZ", 12, 30},
      {"jic", "QJIC32ZZZ", 12, 40},         // folds as QJ1C32ZZZ does
      {"quote", "K'%_\"\\7", 12, 50},
      {"quote2", "K'XY\"\\7", 13, 0},
      // Each group of characters sorters confuse, its members after one
      // another; the groups' other characters differ in four places or more.
      {"t0", "T033333333", 14, 0},  {"tO", "TO33333333", 14, 1}, {"tD", "TD33333333", 14, 2},
      {"tQ", "TQ33333333", 14, 3},  {"t1", "T144444444", 14, 4}, {"tI", "TI44444444", 14, 5},
      {"tL", "TL44444444", 14, 6},  {"t2", "T277777777", 14, 7}, {"tZ", "TZ77777777", 14, 8},
      {"t5", "T599999999", 14, 9},  {"tS", "TS99999999", 14, 10}, {"t6", "T634343434", 14, 11},
      {"tG", "TG34343434", 14, 12}, {"t8", "T847474747", 14, 13}, {"tB", "TB47474747", 14, 14},
      {"tU", "TU79797979", 14, 15}, {"tV", "TV79797979", 14, 16},
  };
  TRunsFixture fixture;
  std::vector<TSampleNote> sample;
  // The file holds them latest first: the order found is the archive's doing.
  for (size_t i = 0; i < std::size(notes); ++i) {
    const auto& n = notes[std::size(notes) - 1 - i];
    sample.push_back(Note(n.serial, 15, n.hour, n.minute, 0, 100, 1));
    fixture.rows[n.name] = i + 1;
    fixture.serials[n.name] = n.serial;
  }
  fixture.path = dir.Write("runs.fsn", BuildSampleFile(TVariant::Standard, sample));
  return fixture;
}

// A search whose pattern starts with a prefix reads the serials from the
// prefix up to the next one, and none past it.
TEST_P(ArchiveTest, APrefixSearchStopsBeforeTheNextPrefix) {
  const char* serials[] = {"AB11999999", "AB12",       "AB1200000", "AB12ZZZZZZ",
                           "AB13",       "AB13000000", "AB2",       "ab12x"};
  std::vector<TSampleNote> notes;
  for (const char* serial : serials) notes.push_back(Note(serial, 15, 9, 30, 0, 100, 1));
  const std::string path = dir_.Write("prefix.fsn", BuildSampleFile(TVariant::Standard, notes));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  struct {
    const char* pattern;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"'AB12*'", {2, 3, 4, 8}}, {"'AB13*'", {5, 6}}, {"'AB1*'", {1, 2, 3, 4, 5, 6, 8}},
      {"'AB12?*'", {3, 4, 8}},   {"'AB1?'", {2, 5}},  {"AB12", {2}},
      {"'AB129*'", {}},          {"'AB2*'", {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<TNoteRef> refs;
    for (uint64_t row : c.rows) refs.push_back({path, row});
    const TRun run = Find(c.pattern);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedRows(refs));
  }
}

// Notes of one second are listed by file path, then by row: the notes of one
// file stay together whatever their serials and the order of import.
TEST_P(ArchiveTest, NotesOfOneSecondComeFileByFile) {
  const std::string a = dir_.Write(
      "a.fsn", BuildSampleFile(TVariant::Standard, {Note("ZZ0000001", 15, 9, 30, 0, 100, 1),
                                                    Note("MM0000002", 15, 9, 30, 0, 100, 1)}));
  const std::string b = dir_.Write(
      "b.fsn", BuildSampleFile(TVariant::Standard, {Note("AA0000003", 15, 9, 30, 0, 100, 1)}));
  ASSERT_EQ(Archive("import", "--now " + Quote(b)).exit, 0);
  ASSERT_EQ(Archive("import", "--now " + Quote(a)).exit, 0);
  EXPECT_EQ(Find("'*'").out, ExpectedRows({{a, 1}, {a, 2}, {b, 1}}));
  EXPECT_EQ(Find("'*0000*'").out, ExpectedRows({{a, 1}, {a, 2}, {b, 1}}));
}

// A file's notes are counted by currency, value and result together: a note
// that differs from the one before it in only one of them starts a count of
// its own.
TEST_P(ArchiveTest, StatsKeepNeighbouringNotesOfAnotherCurrencyOrResultApart) {
  const auto note = [](const char* currency, uint64_t value, int authFlag) {
    TSampleNote n = Note("AB0000001", 15, 9, 30, 0, value, authFlag);
    n.currency = currency;
    return n;
  };
  const std::string path = dir_.Write(
      "mixed.fsn", BuildSampleFile(TVariant::Standard,
                                   {note("USD", 100, 1), note("CNY", 100, 1), note("CNY", 100, 0),
                                    note("CNY", 50, 0), note("USD", 100, 1)}));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  const TRun run = Archive("stats", "");
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out,
            "files: 1\nnotes: 5\n\n"
            "币种,面额,鉴别,张数,金额\n"
            "CNY,50,疑币,1,50\n"
            "CNY,100,疑币,1,100\n"
            "CNY,100,真币,1,100\n"
            "USD,100,真币,2,200\n"
            "\n币种,张数,金额\nCNY,3,250\nUSD,2,200\n"
            "\n面额,张数,金额\n50,1,50\n100,4,400\n"
            "\n鉴别,张数,金额\n疑币,2,150\n真币,3,300\n");
}

// The 2018 layout's values are 64 bits wide: values past 2^63 keep their
// order and their amounts are exact past 64 bits.
TEST_P(ArchiveTest, StatsAmountsAreExactPastSixtyFourBits) {
  const std::string path = dir_.Write(
      "f18.fsn", BuildSampleFile(TVariant::Fsn2018,
                                 {Note("AB0000001", 15, 9, 30, 0, 10'000'000'000'000'000'000ull, 1),
                                  Note("AB0000002", 15, 9, 30, 0, 5, 1),
                                  Note("AB0000003", 15, 9, 30, 0, 10'000'000'000'000'000'000ull, 1),
                                  Note("AB0000004", 15, 9, 30, 0, UINT64_MAX, 1)}));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  const TRun run = Archive("stats", "");
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out,
            "files: 1\nnotes: 4\n\n"
            "币种,面额,鉴别,张数,金额\n"
            "CNY,5,真币,1,5\n"
            "CNY,10000000000000000000,真币,2,20000000000000000000\n"
            "CNY,18446744073709551615,真币,1,18446744073709551615\n"
            "\n币种,张数,金额\nCNY,4,38446744073709551620\n"
            "\n面额,张数,金额\n5,1,5\n10000000000000000000,2,20000000000000000000\n"
            "18446744073709551615,1,18446744073709551615\n"
            "\n鉴别,张数,金额\n真币,4,38446744073709551620\n");
  EXPECT_EQ(Find("'*' --denomination 10000000000000000000").out,
            ExpectedRows({{path, 1}, {path, 3}}));
}

// Notes either side of a month's end (a partition's bound on PostgreSQL) are
// each found in their own month; so is one in the first hour of a month,
// which east of Greenwich is still the month before in UTC.
TEST_P(ArchiveTest, NotesEitherSideOfAMonthsEndAreEachInTheirMonth) {
  const auto note = [](const char* serial, int year, int month, int day, int hour, int minute,
                       int second) {
    TSampleNote n = Note(serial, day, hour, minute, second, 100, 1);
    n.year = year;
    n.month = month;
    return n;
  };
  const std::string path =
      dir_.Write("months.fsn",
                 BuildSampleFile(TVariant::Standard, {note("AB0000001", 2024, 3, 31, 23, 59, 58),
                                                      note("AB0000002", 2024, 4, 1, 0, 0, 0),
                                                      note("AB0000003", 2024, 12, 31, 23, 59, 58),
                                                      note("AB0000004", 2025, 1, 1, 0, 0, 0),
                                                      note("AB0000005", 2024, 6, 1, 0, 30, 0)}));
  const TRun import = Archive("import", "--now " + Quote(path));
  ASSERT_EQ(import.exit, 0) << import.err;
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 5");
  struct {
    const char* args;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"'*'", {1, 2, 5, 3, 4}},
      {"'*' --from 2024-03-01 --to 2024-03-31", {1}},
      {"'*' --from 2024-04-01 --to 2024-04-30", {2}},
      {"'*' --from '2024-03-31 23:59:58' --to '2024-04-01 00:00:00'", {1, 2}},
      {"'*' --from '2024-03-31 23:59:59' --to '2024-03-31 23:59:59'", {}},
      {"'*' --from 2024-12-01 --to 2024-12-31", {3}},
      {"'*' --from 2025-01-01", {4}},
      {"'*' --from '2024-12-31 23:59:59'", {4}},
      {"AB0000002 --from 2024-04-01 --to 2024-04-01", {2}},
      {"'*' --from 2024-06-01 --to 2024-06-01", {5}},
      {"'*' --from 2024-05-01 --to '2024-06-01 00:29:59'", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<TNoteRef> refs;
    for (uint64_t row : c.rows) refs.push_back({path, row});
    const TRun run = Find(c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedRows(refs));
  }
}

// The machine and currency filters compare in either case, whichever case
// the file stored.
TEST_P(ArchiveTest, TextFiltersIgnoreTheCaseOfWhatIsStored) {
  TSampleNote counter = Note("AB0000001", 15, 9, 30, 0, 100, 1), sorter = counter, usd = counter;
  counter.machine = "ql-counter-07";
  sorter.machine = "QL-SORTER-01";
  usd.machine = "QL-SORTER-02";
  usd.currency = "usd";
  const std::string path =
      dir_.Write("case.fsn", BuildSampleFile(TVariant::Standard, {counter, sorter, usd}));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  struct {
    const char* args;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"--machine counter", {1}},   {"--machine COUNTER-07", {1}}, {"--machine Ql-", {1, 2, 3}},
      {"--machine sorter", {2, 3}}, {"--currency USD", {3}},       {"--currency usd", {3}},
      {"--currency cny", {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<TNoteRef> refs;
    for (uint64_t row : c.rows) refs.push_back({path, row});
    const TRun run = Find(std::string("'*' ") + c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedRows(refs));
  }
}

// A file named as a record file (*.fsn, *.now, in any case) that is not one
// is a failure; an empty one is a file of no notes; other names are left
// alone.
TEST_P(ArchiveTest, AJunkRecordFileFailsAndAnEmptyOneHasNoNotes) {
  struct {
    const char* name;
    std::string content;
    int exit;
    const char* said;
  } cases[] = {
      {"junk.NOW", std::string(100, 'x'), 1, "junk.NOW: failed: "},
      {"junk.now", std::string(1700, 'x'), 1, "junk.now: failed: "},
      {"junk.Fsn", std::string(100, 'x'), 1, "junk.Fsn: failed: "},
      {"junk.dat", std::string(100, 'x'), 0, "junk.dat: skipped: "},
      {"empty.dat", "", 0, "empty.dat: skipped: empty"},
      {"empty.fsn", "", 0, "empty.fsn: imported 0 notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_.path() / c.name).string();
    std::ofstream(path, std::ios::binary) << c.content;
    const TRun run = Archive("import", "--now " + Quote(path));
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 0");
  EXPECT_EQ(Find("'*'").out, ExpectedRows({}));
}

// A picture that cannot be written fails the search, even as root, for whom
// no permission stands in the way.
TEST_P(ArchiveTest, FindWithImagesFailsWhenAPictureCannotBeWritten) {
  const std::string path = dir_.Write(
      "one.fsn", BuildSampleFile(TVariant::Standard, {Note("AB1234567", 15, 9, 30, 0, 100, 1)}));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  // Each blocks the way in `base` and gives the folder to ask for.
  struct {
    const char* name;
    std::function<fs::path(const fs::path&)> block;
    const char* said;
  } cases[] = {
      {"a folder where the picture goes",
       [](const fs::path& base) {
         fs::create_directories(base / "000001_AB1234567.jpg");
         return base;
       },
       "000001_AB1234567.jpg: cannot be written"},
      {"a file where the folder goes",
       [](const fs::path& base) {
         std::ofstream(base.string()) << "x";
         return base;
       },
       "cannot be made"},
      {"a file where a folder on the way goes",
       [](const fs::path& base) {
         std::ofstream(base.string()) << "x";
         return base / "deeper";
       },
       "cannot be made"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path images = c.block(dir_.path() / ("images" + std::to_string(++n)));
    const TRun run = Find("AB1234567 --images " + Quote(images.string()));
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

// In a zone with daylight saving, a bound is the wall-clock time of its own
// date: a summer note is found from the half hour before it, and the last
// half hour of a summer day is a time like any other.
TEST_P(ArchiveTest, TimesInAZoneWithDaylightSaving) {
  const std::string zone = "Europe/Berlin";
  TSampleNote summer = Note("AB0000001", 1, 10, 30, 0, 100, 1), winter = summer;
  summer.month = 7;
  winter.month = 1;
  winter.day = 15;
  winter.serial = "AB0000002";
  const std::string path =
      dir_.Write("zone.fsn", BuildSampleFile(TVariant::Standard, {summer, winter}));
  const TRun import = Archive("import", "--now " + Quote(path), zone);
  ASSERT_EQ(import.exit, 0) << import.err;
  struct {
    const char* args;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"--from '2024-07-01 10:00:00'", {1}},
      {"--from '2024-07-01 10:30:00' --to '2024-07-01 10:30:00'", {1}},
      {"--from '2024-07-01 10:30:01'", {}},
      {"--to '2024-07-01 10:29:59'", {2}},
      {"--from '2024-07-01 23:30:00'", {}},
      {"--from '2024-06-30 23:30:00' --to '2024-07-01 23:30:00'", {1}},
      {"--from 2024-07-01 --to 2024-07-01", {1}},
      {"--from '2024-01-15 10:30:00' --to '2024-01-15 10:30:00'", {2}},
      {"--to '2024-07-01 23:30:00'", {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<TNoteRef> refs;
    for (uint64_t row : c.rows) refs.push_back({path, row});
    const TRun run = Find(std::string("'*' ") + c.args, zone);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedRows(refs));
  }
}

TEST_P(ArchiveTest, ANewerSchemaIsRefused) {
  TSampleNote n;
  const std::string path = dir_.Write("one.fsn", BuildSampleFile(TVariant::Standard, {n}));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  ASSERT_TRUE(Sql("UPDATE meta SET value = '99' WHERE key = 'schema_version'"));
  for (const std::string command : {"stats", "find", "import"}) {
    SCOPED_TRACE(command);
    const TRun run = Archive(command, command == "find" ? "'*'" : command == "import" ? Quote(path) : "");
    EXPECT_EQ(run.exit, 1);
    // Each store has its own line of versions.
    const std::string newest = GetParam() == TBackend::Sqlite ? "10" : "7";
    EXPECT_NE(run.err.find("schema version 99 is newer than this program's (" + newest + ")"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// An archive as the first version of the SQLite store wrote it: each note
// whole, its packed picture with it, in one table.
bool WriteVersion1Archive(const std::string& db, const std::string& file) {
  const char* schema =
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO meta VALUES ('schema_version', '1');"
      "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL, size INTEGER NOT NULL,"
      " sha256 BLOB UNIQUE, variant INTEGER NOT NULL, imported_at INTEGER NOT NULL,"
      " notes INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE notes(id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, row INTEGER NOT NULL,"
      " serial_key TEXT NOT NULL, serial TEXT NOT NULL, value INTEGER NOT NULL,"
      " currency TEXT NOT NULL, edition TEXT NOT NULL, time_s INTEGER, time_text TEXT NOT NULL,"
      " result INTEGER NOT NULL, result_text TEXT NOT NULL, machine TEXT NOT NULL,"
      " variant INTEGER NOT NULL, picture BLOB);"
      "CREATE INDEX notes_serial ON notes(serial_key, time_s, file_id, row, serial,"
      " value, currency, edition, time_text, result, result_text, machine, variant);"
      "CREATE INDEX notes_time ON notes(time_s);"
      "CREATE TABLE tallies(file_id INTEGER NOT NULL, currency TEXT NOT NULL,"
      " value INTEGER NOT NULL, result INTEGER NOT NULL, result_text TEXT NOT NULL,"
      " notes INTEGER NOT NULL);"
      "PRAGMA journal_mode=WAL;";
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(handle, sqlite3_close);
  if (sqlite3_exec(handle, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  const auto exec = [&](const std::string& sql, const std::vector<std::string>& texts,
                        const std::vector<int64_t>& numbers, std::string_view blob = {}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
    int i = 1;
    for (const std::string& t : texts) sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
    for (int64_t v : numbers) sqlite3_bind_int64(s, i++, v);
    if (blob.data()) sqlite3_bind_blob(s, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
  };
  if (!exec("INSERT INTO files(id, path, size, sha256, variant, imported_at, notes)"
            " VALUES (1, ?, ?, X'01', ?, 0, 2)",
            {file}, {static_cast<int64_t>(fs::file_size(file)), int64_t{0}}))
    return false;
  TNoteStream stream;
  quorlin_test::TRecordingNotice notice;
  if (stream.Open(file, TVariant::Standard, notice) != kLoadOk) return false;
  TNoteView note;
  std::string scratch;
  while (stream.Next(note)) {
    const std::string_view picture(reinterpret_cast<const char*>(note.picture.data),
                                   note.picture.Size());
    if (!exec("INSERT INTO notes(file_id, row, serial_key, serial, currency, edition, time_text,"
              " result_text, machine, value, time_s, result, variant, picture)"
              " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {std::to_string(note.index + 1), UpperAscii(NoteSerialKey(note)),
               NoteCellText(note, 4), NoteCellText(note, 1), NoteCellText(note, 3),
               NoteCellText(note, 6), NoteCellText(note, 7), NoteCellText(note, 8)},
              {static_cast<int64_t>(note.value), static_cast<int64_t>(NoteTime(note)),
               static_cast<int64_t>(NoteResult(note)), int64_t{0}},
              PackPicture(picture, false, scratch)) ||
        !exec("INSERT INTO tallies(currency, result_text, file_id, value, result, notes)"
              " VALUES (?, ?, 1, ?, ?, 1)",
              {NoteCellText(note, 1), NoteCellText(note, 7)},
              {static_cast<int64_t>(note.value), static_cast<int64_t>(NoteResult(note))}))
      return false;
  }
  return true;
}

using SqliteArchiveTest = ArchiveTest;
INSTANTIATE_TEST_SUITE_P(Stores, SqliteArchiveTest, ::testing::Values(TBackend::Sqlite),
                         BackendName);

TEST_P(SqliteArchiveTest, AnArchiveOfTheFirstVersionIsBroughtUpToDate) {
  const std::string old = dir_.Write(
      "old.fsn", BuildSampleFile(TVariant::Standard, {Note("AB1234567", 15, 9, 30, 0, 100, 1),
                                                      Note("CD55555555  ", 15, 10, 0, 0, 10, 2)}));
  ASSERT_TRUE(WriteVersion1Archive(db_, old));
  // The picture the converter makes of the first note, before the file goes.
  const std::string expected = (dir_.path() / "expected.jpg").string();
  {
    TNoteStream stream;
    quorlin_test::TRecordingNotice notice;
    TNoteView note;
    ASSERT_EQ(stream.Open(old, TVariant::Standard, notice), kLoadOk);
    ASSERT_TRUE(stream.Next(note));
    ASSERT_EQ(MyConvert2Jpeg(expected.c_str(), note.picture.data), 0);
  }
  const std::string found = std::string(kCaption) + "\n" + ExpectedLine(old, 1) + "\n" +
                            ExpectedLine(old, 2) + "\n";
  fs::remove(old);

  const fs::path images = dir_.path() / "pictures";
  const TRun run = Find("'*' --images " + Quote(images.string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, found);
  EXPECT_EQ(ReadBytes((images / "000001_AB1234567.jpg").string()), ReadBytes(expected));
  EXPECT_EQ(Find("cd55555555").out, std::string(kCaption) + "\n" + Lines(found)[2] + "\n");
  // Its notes are in the index of runs too.
  EXPECT_EQ(Find("'*34567'").out, std::string(kCaption) + "\n" + Lines(found)[1] + "\n");
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 2");
  // The first version's table is gone, and the archive takes new files.
  EXPECT_FALSE(Sql("SELECT 1 FROM notes_v1"));
  const std::string added = dir_.Write(
      "new.fsn", BuildSampleFile(TVariant::Standard, {Note("EF0000001", 16, 8, 0, 0, 50, 1)}));
  ASSERT_EQ(Archive("import", "--now " + Quote(added)).exit, 0);
  EXPECT_EQ(Find("'*'").out, found + ExpectedLine(added, 1) + "\n");
}

// ---------------------------------------------------------------------------
// What only the PostgreSQL store has: the plan the server makes, the schema's
// upgrade, and an archive spread over two servers.

using PgArchiveTest = ArchiveTest;
INSTANTIATE_TEST_SUITE_P(Stores, PgArchiveTest, ::testing::Values(TBackend::Postgres), BackendName);

std::string PgValue(const std::string& db, const std::string& sql,
                    const std::vector<std::string>& params = {}) {
  return TPgServer::ValueOn(db, sql, params);
}

// The trigram index holds the serial key as FoldConfusables folds it: the
// expression the archive indexed, run by the server over every ASCII
// character a key can hold (keys are upper case), gives what the program
// folds them to.
TEST_P(PgArchiveTest, TheIndexedSerialIsFoldedAsTheProgramFoldsIt) {
  std::string error;
  ASSERT_TRUE(OpenPostgresArchive(db_, TOpenMode::Create, error)) << error;
  const std::string expression = PgValue(
      db_, "SELECT pg_get_expr(i.indexprs, i.indrelid) FROM pg_index i"
           " WHERE i.indexrelid = 'notes_serial_fold'::regclass");
  ASSERT_NE(expression.find("serial_key"), std::string::npos) << expression;
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  const std::string key = UpperAscii(ascii);
  const std::string folded =
      PgValue(db_, "SELECT " + expression + " FROM (VALUES ($1::text)) AS v(serial_key)", {key});
  const std::string expected = FoldConfusables(key);
  ASSERT_EQ(folded.size(), expected.size()) << folded;
  for (size_t i = 0; i < key.size(); ++i)
    EXPECT_EQ(folded[i], expected[i]) << "character " << static_cast<int>(key[i]);
}

// The nodes of an EXPLAIN that read a notes partition: each node's first
// line, then its details (Index Cond, Filter), one line apart.
std::vector<std::string> NotesScans(const std::string& plan) {
  std::vector<std::string> nodes;
  bool reading = false, first = true;
  for (std::string line : Lines(plan)) {
    const bool node = first || line.find("->") != std::string::npos;
    first = false;
    line.erase(0, line.find_first_not_of(" ->"));
    if (node) {
      reading = line.find(" on notes_") != std::string::npos;
      if (reading) nodes.push_back(line);
    } else if (reading) {
      nodes.back() += "\n" + line;
    }
  }
  return nodes;
}

// A pattern with a run of three known characters, and a tolerant serial, is
// answered from an index on every month, however small the months are and
// whatever the planner's statistics say: the folded serial's, or for a
// pattern that starts with known characters, the serial key's over their
// range, whichever the planner finds cheaper. Exact and prefix searches
// keep the serial key's own index.
TEST_P(PgArchiveTest, PatternsWithARunOfThreeReadAnIndexNeverAWholeMonth) {
  std::vector<TSampleNote> notes;
  for (int i = 0; i < 300; ++i) {
    TSampleNote n = GeneratedNote(TVariant::Standard, static_cast<uint64_t>(i));
    n.month = 1 + i % 3;
    notes.push_back(n);
  }
  const std::string path = dir_.Write("months.fsn", BuildSampleFile(TVariant::Standard, notes));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  std::string error;
  std::unique_ptr<TArchive> archive = OpenPostgresArchive(db_, TOpenMode::Existing, error);
  ASSERT_TRUE(archive) << error;
  const auto plan = [&](const char* pattern, bool tolerant) {
    TFindQuery q;
    q.pattern = CompileSerialPattern(pattern);
    q.tolerant = tolerant;
    std::string text;
    EXPECT_TRUE(ExplainPostgresFind(*archive, q, text)) << archive->Error();
    return text;
  };
  const struct {
    const char* pattern;
    bool tolerant;
  } indexed[] = {{"*4567", false},     {"*456*", false},     {"A?123*89", false},
                 {"*J1C32*", false},   {"AB12345678", true}, {"*12345678", true}};
  for (bool analyzed : {false, true}) {
    if (analyzed) {
      ASSERT_TRUE(Sql("ANALYZE"));
    }
    for (const auto& c : indexed) {
      SCOPED_TRACE(std::string(c.pattern) + (c.tolerant ? " tolerant" : "") +
                   (analyzed ? ", analyzed" : ""));
      const std::string text = plan(c.pattern, c.tolerant);
      // Only a plain pattern with known characters first can use the key's range.
      const bool foldedOnly = c.tolerant || c.pattern[0] == '*';
      int fromIndex = 0;
      for (const std::string& scan : NotesScans(text)) {
        if (scan.rfind("Bitmap Heap Scan on notes_", 0) == 0) continue;
        const bool byIndex = scan.rfind("Bitmap Index Scan on notes_", 0) == 0 ||
                             scan.rfind("Index Scan using notes_", 0) == 0;
        EXPECT_TRUE(byIndex && scan.find("\nIndex Cond: ") != std::string::npos) << scan << "\n"
                                                                                  << text;
        if (foldedOnly) {
          EXPECT_NE(scan.find("_translate_idx"), std::string::npos) << text;
        }
        fromIndex += byIndex;
      }
      // January to March and the notes without a time.
      EXPECT_GE(fromIndex, 4) << text;
    }
  }
  // The scan the checks above catch, where no run narrows the search.
  const std::vector<std::string> scanned = NotesScans(plan("*1*", false));
  ASSERT_FALSE(scanned.empty());
  EXPECT_EQ(scanned[0].rfind("Seq Scan on notes_", 0), 0u) << scanned[0];
  for (const char* pattern : {"AB12*", "AB12345678"}) {
    SCOPED_TRACE(pattern);
    const std::string text = plan(pattern, false);
    EXPECT_EQ(text.find("translate"), std::string::npos) << text;
  }
}

// The archive's searches are short: its session compiles no query and
// starts no parallel workers, whatever the client's PGOPTIONS or the
// server's settings would have. Here both are made as cheap as they go, and
// a pattern no run narrows, read whole, would be read by workers.
TEST_P(PgArchiveTest, SearchesRunWithoutJitOrParallelWorkers) {
  std::vector<TSampleNote> notes;
  for (uint64_t i = 0; i < 300; ++i) notes.push_back(GeneratedNote(TVariant::Standard, i));
  const std::string path = dir_.Write("session.fsn", BuildSampleFile(TVariant::Standard, notes));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  const char* const saved = std::getenv("PGOPTIONS");
  const std::string before = saved ? saved : "";
  setenv("PGOPTIONS",
         "-c jit=on -c jit_above_cost=0 -c max_parallel_workers_per_gather=4"
         " -c parallel_setup_cost=0 -c parallel_tuple_cost=0 -c min_parallel_table_scan_size=0",
         1);
  std::string error;
  std::unique_ptr<TArchive> archive = OpenPostgresArchive(db_, TOpenMode::Existing, error);
  if (saved)
    setenv("PGOPTIONS", before.c_str(), 1);
  else
    unsetenv("PGOPTIONS");
  ASSERT_TRUE(archive) << error;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"jit", "off"}, {"max_parallel_workers_per_gather", "0"},
           {"parallel_setup_cost", "0"}}) {  // the client's other settings stay
    std::string shown;
    EXPECT_TRUE(PostgresSessionSetting(*archive, name, shown)) << archive->Error();
    EXPECT_EQ(shown, value) << name;
  }
  TFindQuery q;
  q.pattern = CompileSerialPattern("*1*");
  std::string plan;
  ASSERT_TRUE(ExplainPostgresFind(*archive, q, plan)) << archive->Error();
  EXPECT_NE(plan.find("Seq Scan on notes_"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Gather"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Parallel"), std::string::npos) << plan;
}

// An archive the first PostgreSQL version made has no folded serial index;
// the first program to open it adds one, whichever command it runs, and two
// opening it at once both go on.
TEST_P(PgArchiveTest, AnArchiveOfTheFirstVersionGetsTheFoldedSerialIndex) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const std::string all = Find("'*'").out;
  const auto makeVersion1 = [&] {
    ASSERT_TRUE(Sql("DROP INDEX notes_serial_fold; DROP EXTENSION pg_trgm;"
                    " UPDATE meta SET value = '1' WHERE key = 'schema_version'"));
  };
  // The trigram indexes: the partitioned one and one on every partition.
  const std::string countIndexes =
      "SELECT count(*) FROM pg_index i JOIN pg_opclass o ON o.oid = i.indclass[0]"
      " WHERE o.opcname = 'gin_trgm_ops'";
  const std::string partitions =
      PgValue(db_, "SELECT count(*) + 1 FROM pg_inherits WHERE inhparent = 'notes'::regclass");
  ASSERT_EQ(partitions, "4");  // March, April, the notes without a time, and the table

  for (const std::string command : {"find", "stats", "import"}) {
    SCOPED_TRACE(command);
    makeVersion1();
    ASSERT_EQ(PgValue(db_, countIndexes), "0");
    const TRun run = Archive(command, command == "find"    ? "'*H0000*'"
                                      : command == "stats" ? ""
                                                           : Quote(set.folder));
    EXPECT_EQ(run.exit, 0) << run.err;
    if (command == "find") {
      EXPECT_EQ(run.out, ExpectedFind(set, {"zh1"}));
    }
    EXPECT_EQ(PgValue(db_, "SELECT value FROM meta WHERE key = 'schema_version'"), "7");
    EXPECT_EQ(PgValue(db_, countIndexes), partitions);
  }

  makeVersion1();
  const pid_t first = Start({"find", "*0000*"}), second = Start({"find", "*0000*"});
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(PgValue(db_, countIndexes), partitions);
  EXPECT_EQ(Find("'*'").out, all);
  // A month made after the upgrade has its own.
  const std::string may = dir_.Write(
      "may.fsn", BuildSampleFile(TVariant::Standard, {[] {
                                   TSampleNote n = Note("MA0000001", 5, 9, 0, 0, 100, 1);
                                   n.month = 5;
                                   return n;
                                 }()}));
  ASSERT_EQ(Archive("import", "--now " + Quote(may)).exit, 0);
  EXPECT_EQ(PgValue(db_, countIndexes), std::to_string(std::stoi(partitions) + 1));
  EXPECT_EQ(Find("'*A00000*'").out, ExpectedRows({{may, 1}}));
}

// Searches over random serials of the characters sorters confuse, and
// patterns made from them by misreading, blanking and starring, give what
// the rules give note by note: SerialMatches for a plain search;
// TolerantMatch for a tolerant one, exact ones first, then confusable, then
// one-off, each by time, file and row.
TEST_P(PgArchiveTest, SearchesGiveWhatTheRulesGiveNoteByNote) {
  // The confusable groups, two letters outside them (one in lower case), and
  // what LIKE and SQL give a meaning to.
  const std::string alphabet = "0ODQ1IL2Z5S6G8BUVAx%_'\\";
  uint32_t seed = 4242;
  const auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  struct TStored {
    std::string path;
    uint64_t row;
    std::string key;
    std::tuple<int, int, int> time;  // month, day, hour
  };
  std::vector<TStored> stored;
  for (const char* name : {"b.fsn", "a.fsn"}) {
    std::vector<TSampleNote> notes;
    for (int i = 0; i < 150; ++i) {
      std::string serial;
      for (uint32_t n = 6 + next(5); n > 0; --n) serial += alphabet[next(alphabet.size())];
      // Close copies of earlier serials, so that patterns find several.
      if (!stored.empty() && next(2) == 0) {
        serial = stored[next(static_cast<uint32_t>(stored.size()))].key;
        serial[next(static_cast<uint32_t>(serial.size()))] = alphabet[next(alphabet.size())];
      }
      // Few distinct times: notes of one second come by file, then row.
      TSampleNote n = Note(serial, 1 + static_cast<int>(next(3)), 9 + static_cast<int>(next(2)), 0,
                           0, 100, 1);
      n.month = 1 + static_cast<int>(next(3));
      notes.push_back(n);
      stored.push_back({(dir_.path() / name).string(), notes.size(), UpperAscii(serial),
                        {n.month, n.day, n.hour}});
    }
    dir_.Write(name, BuildSampleFile(TVariant::Standard, notes));
  }
  const TRun import = Archive("import", "--now " + Quote(dir_.path().string()));
  ASSERT_EQ(import.exit, 0) << import.err;
  std::string error;
  std::unique_ptr<TArchive> archive = OpenPostgresArchive(db_, TOpenMode::Existing, error);
  ASSERT_TRUE(archive) << error;

  int indexed = 0, found = 0;
  for (int round = 0; round < 60; ++round) {
    std::string pattern = stored[next(static_cast<uint32_t>(stored.size()))].key;
    for (char& ch : pattern) {
      const uint32_t r = next(12);
      if (r == 0) ch = '?';
      else if (r == 1) ch = alphabet[next(alphabet.size())];
    }
    if (next(3) == 0) pattern.replace(0, next(3) + 1, "*");
    if (next(3) == 0) pattern.replace(pattern.size() - 1, 1, "*");
    for (bool tolerant : {false, true}) {
      SCOPED_TRACE(pattern + (tolerant ? " tolerant" : ""));
      TFindQuery q;
      q.pattern = CompileSerialPattern(pattern);
      q.tolerant = tolerant;
      indexed += PlanSerialIndex(q.pattern, tolerant).Indexed();
      std::vector<std::tuple<int, std::tuple<int, int, int>, std::string, uint64_t>> expected;
      for (const TStored& s : stored) {
        const TSerialMatch m = tolerant ? TolerantMatch(q.pattern.text, s.key)
                                        : SerialMatches(q.pattern.text, s.key) ? TSerialMatch::Exact
                                                                               : TSerialMatch::None;
        if (m != TSerialMatch::None) expected.emplace_back(static_cast<int>(m), s.time, s.path, s.row);
      }
      std::sort(expected.begin(), expected.end());
      std::vector<std::tuple<int, std::string, uint64_t>> want, got;
      for (const auto& e : expected) want.emplace_back(std::get<0>(e), std::get<2>(e), std::get<3>(e));
      ASSERT_TRUE(archive->Find(q, [&](const TFoundNote& n) {
        got.emplace_back(static_cast<int>(n.match), n.path, n.row);
        return true;
      })) << archive->Error();
      EXPECT_EQ(got, want);
      found += !want.empty();
    }
  }
  // The comparison was put to work on both of the store's ways.
  EXPECT_GT(indexed, 40);
  EXPECT_GT(found, 60);
}

// quorlin-cli on the PostgreSQL store: tolerant searches list exact matches,
// then confusable ones, then those one character off, each group by time;
// a run anywhere in the pattern finds its notes, and only them.
TEST_P(PgArchiveTest, TolerantOrderAndAnyPositionThroughTheCommandLine) {
  const std::vector<TSampleNote> notes = {
      Note("AB12345678", 15, 10, 0, 0, 100, 1),  // 1
      Note("A812345678", 14, 10, 0, 0, 100, 1),  // 2 confusable
      Note("AB12345679", 13, 10, 0, 0, 100, 1),  // 3 one off
      Note("AB1234567", 12, 10, 0, 0, 100, 1),   // 4 shorter: never
      Note("XY12345699", 12, 11, 0, 0, 100, 1),  // 5 three off
      Note("AB1Z345678", 16, 10, 0, 0, 50, 1),   // 6 confusable
      Note("AB12345678", 11, 10, 0, 0, 100, 1),  // 7
      Note("CC99994567", 11, 9, 0, 0, 100, 1),   // 8
      Note("ABJ1C32999", 17, 9, 0, 0, 100, 1),   // 9
      Note("ABJIC32999", 17, 8, 0, 0, 100, 1),   // 10 J1C32 misread
      Note("AX12377789", 17, 7, 0, 0, 100, 1),   // 11
      Note("QB12345678", 10, 7, 0, 0, 100, 1),   // 12 one off (Q is no B)
  };
  const std::string path = dir_.Write("cli.fsn", BuildSampleFile(TVariant::Standard, notes));
  ASSERT_EQ(Archive("import", "--now " + Quote(path)).exit, 0);
  const auto rows = [&](const std::vector<std::pair<uint64_t, TSerialMatch>>& found) {
    std::string out = std::string(kCaption) + "," + kMatchCaption + "\n";
    for (const auto& [row, match] : found) out += ExpectedLine(path, row) + "," + MatchText(match) + "\n";
    return out;
  };
  using M = TSerialMatch;
  const struct {
    const char* args;
    std::vector<std::pair<uint64_t, M>> found;
  } tolerant[] = {
      {"AB12345678",
       {{7, M::Exact}, {1, M::Exact}, {2, M::Confusable}, {6, M::Confusable}, {12, M::OneOff},
        {3, M::OneOff}}},
      {"ab12345678 --from 2024-03-14",
       {{1, M::Exact}, {2, M::Confusable}, {6, M::Confusable}}},
      {"'AB12345678' --denomination 50", {{6, M::Confusable}}},
      // Exact or confusable by the best way the star can fall.
      {"'*J1C32*'", {{9, M::Exact}, {10, M::Confusable}}},
      {"'??J1C32999'", {{9, M::Exact}, {10, M::Confusable}}},
      {"'*4567'", {{8, M::Exact}, {4, M::Exact}}},
  };
  for (const auto& c : tolerant) {
    SCOPED_TRACE(c.args);
    const TRun run = Find(std::string("--tolerant ") + c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, rows(c.found));
  }
  const TRun json = Find("--tolerant AB12345678 --format json");
  ASSERT_EQ(json.exit, 0) << json.err;
  const nlohmann::json array = nlohmann::json::parse(json.out);
  std::vector<std::string> matches;
  for (const auto& object : array) matches.push_back(object["match"]);
  EXPECT_EQ(matches, (std::vector<std::string>{"exact", "exact", "confusable", "confusable",
                                               "one-off", "one-off"}));

  const struct {
    const char* pattern;
    std::vector<uint64_t> rows;
  } plain[] = {
      {"'*4567'", {8, 4}},
      {"'*456*'", {12, 8, 7, 4, 5, 3, 2, 1, 6}},
      {"'A?123*89'", {11}},
      {"'*J1C32*'", {9}},
      {"'*j1c32*'", {9}},
      {"'*JIC3?9*'", {10}},
      {"'*2345678'", {12, 7, 2, 1}},
      {"'*777*' --to 2024-03-16", {}},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.pattern);
    std::vector<TNoteRef> refs;
    for (uint64_t row : c.rows) refs.push_back({path, row});
    const TRun run = Find(c.pattern);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedRows(refs));
  }
}

// An archive whose older months live on a second server, as postgres_fdw
// foreign partitions a DBA set up by hand, answers imports, searches and
// stats exactly as one server does; with the second server down, a search
// that needs those months fails, saying why, and lists nothing.
TEST(PgArchiveTwoServers, OlderMonthsOnASecondServerAnswerAsOneServerDoes) {
  ASSERT_TRUE(kSizeCapped);
  TScratchDir dir;
  TOwnPgServer first((dir.path() / "first").string()), second((dir.path() / "second").string());
  if (!first.absent().empty()) GTEST_SKIP() << "no PostgreSQL server: " << first.absent();
  ASSERT_TRUE(first.started() && second.started()) << "tests/pg_server.sh start failed";
  std::string why;
  const std::string two = TPgServer::NewDatabaseOn(first.url(), why);
  const std::string one = TPgServer::NewDatabaseOn(first.url(), why);
  const std::string old = TPgServer::NewDatabaseOn(second.url(), why);
  ASSERT_FALSE(two.empty() || one.empty() || old.empty()) << why;

  const auto note = [](const char* serial, int year, int month, int day) {
    TSampleNote n = Note(serial, day, 10, 0, 0, 100, 1);
    n.year = year;
    n.month = month;
    return n;
  };
  const auto write = [&](const char* name, const std::vector<TSampleNote>& notes) {
    const std::string path = dir.Write(name, BuildSampleFile(TVariant::Standard, notes));
    Age(path, 60);
    return path;
  };
  const std::string local = write("local.fsn", {note("AB12344567", 2024, 1, 10),
                                                note("CD00456123", 2024, 2, 5),
                                                note("AB12999999", 2024, 1, 20)});
  const std::string mixed = write("mixed.fsn", {note("AB12344567", 2023, 12, 5),
                                                note("A812344567", 2023, 12, 6),
                                                note("GH77456777", 2024, 2, 10)});
  const std::string older = write("older.fsn", {note("AB12344568", 2023, 11, 3),
                                                note("ZZ00004567", 2023, 11, 11),
                                                note("AB12000000", 2023, 11, 20)});
  // `archive COMMAND --db DB REST` for "COMMAND REST".
  const auto run = [&](const std::string& db, const std::string& args) {
    quorlin_test::TCliOptions options;
    options.zone = Zone();
    const size_t space = std::min(args.find(' '), args.size());
    return Cli("archive " + args.substr(0, space) + " --db " + Quote(db) + args.substr(space),
               options);
  };
  // Both archives made by their first import, of months kept at home.
  for (const std::string& db : {one, two}) ASSERT_EQ(run(db, "import " + Quote(local)).exit, 0);

  // What a DBA does: the tables of November and December 2023 on the second
  // server, and foreign partitions of them, named as the archive names its
  // months, on the first.
  const std::string port = second.url().substr(second.url().rfind(':') + 1,
                                                second.url().rfind('/') - second.url().rfind(':') - 1);
  const std::string oldName = old.substr(old.rfind('/') + 1);
  std::string remote = "CREATE EXTENSION pg_trgm;", foreign =
      "CREATE EXTENSION postgres_fdw;"
      " CREATE SERVER old_months FOREIGN DATA WRAPPER postgres_fdw"
      " OPTIONS (host '127.0.0.1', port '" + port + "', dbname '" + oldName + "');"
      " CREATE USER MAPPING FOR CURRENT_USER SERVER old_months OPTIONS (user 'postgres');";
  for (int month : {11, 12}) {
    std::tm tm{};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    const int64_t from = timegm(&tm), to = NextMonthStart(from);
    const std::string name = "notes_p2023" + std::to_string(month);
    const std::string bounds = std::to_string(from) + ") TO (" + std::to_string(to) + ")";
    remote += "CREATE TABLE " + name +
              " (file_id bigint NOT NULL, row bigint NOT NULL,"
              " serial_key text COLLATE \"C\" NOT NULL, serial text NOT NULL,"
              " value bigint NOT NULL, currency text NOT NULL, edition text NOT NULL,"
              " time_s bigint, time_text text NOT NULL, result smallint NOT NULL,"
              " result_text text NOT NULL, machine text NOT NULL, variant smallint NOT NULL,"
              " picture bytea, CHECK (time_s IS NOT NULL AND time_s >= " + std::to_string(from) +
              " AND time_s < " + std::to_string(to) + "));"
              " CREATE INDEX ON " + name + " (serial_key);"
              " CREATE INDEX ON " + name + " (time_s);"
              " CREATE INDEX ON " + name +
              " USING gin (translate(serial_key, 'ODQILZSGBV', '000112568U') gin_trgm_ops);";
    foreign += " CREATE FOREIGN TABLE " + name + " PARTITION OF notes FOR VALUES FROM (" +
               bounds + " SERVER old_months;";
  }
  ASSERT_TRUE(TPgServer::ExecOn(old, remote, why)) << why;
  ASSERT_TRUE(TPgServer::ExecOn(two, foreign, why)) << why;

  for (const std::string& path : {mixed, older}) {
    SCOPED_TRACE(path);
    const TRun a = run(one, "import " + Quote(path)), b = run(two, "import " + Quote(path));
    EXPECT_EQ(b.exit, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
  }
  // The old months' notes went to the second server, and only they.
  EXPECT_EQ(PgValue(old, "SELECT count(*) FROM notes_p202311"), "3");
  EXPECT_EQ(PgValue(old, "SELECT count(*) FROM notes_p202312"), "2");
  EXPECT_EQ(PgValue(two, "SELECT string_agg(relname || ':' || relkind::text, ',' ORDER BY relname)"
                         " FROM pg_class c JOIN pg_inherits i ON i.inhrelid = c.oid"
                         " WHERE i.inhparent = 'notes'::regclass"),
            "notes_none:r,notes_p202311:f,notes_p202312:f,notes_p202401:r,notes_p202402:r");

  const char* searches[] = {
      "find AB12344567",       "find 'AB12*'",
      "find '*4567'",          "find '*456*'",
      "find --tolerant AB12344567",
      "find '*'",              "find '*4567' --format json",
      "find '*' --from 2023-12-01 --to 2024-01-31",
      "stats",
  };
  for (const char* args : searches) {
    SCOPED_TRACE(args);
    const TRun a = run(one, args), b = run(two, args);
    EXPECT_EQ(b.exit, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
  }
  // The comparison saw notes of the old months.
  const std::string found = run(two, "find '*4567'").out;
  EXPECT_NE(found.find(older), std::string::npos) << found;
  EXPECT_NE(found.find(mixed), std::string::npos) << found;
  EXPECT_EQ(Lines(run(two, "find --tolerant AB12344567").out).size(), 5u);

  second.Stop();
  for (const char* args : {"find AB12344567", "find '*4567'", "find '*456*'",
                           "find --tolerant AB12344567", "find 'AB12*' --format json"}) {
    SCOPED_TRACE(args);
    const TRun b = run(two, args);
    EXPECT_EQ(b.exit, 1);
    EXPECT_NE(b.err.find("could not connect to server \"old_months\""), std::string::npos) << b.err;
    EXPECT_EQ(b.out, "");  // not even the captions of an empty list
  }
  // Months kept at home are still found, and the totals are all at home.
  // (In a zone east of Greenwich, January's first hours are December's in
  // UTC, and so on the second server.)
  for (const char* args : {"find '*' --from 2024-01-02", "stats"}) {
    SCOPED_TRACE(args);
    const TRun b = run(two, args);
    EXPECT_EQ(b.exit, 0) << b.err;
    EXPECT_EQ(b.out, run(one, args).out);
  }
}

// The pictures of an SQLite archive, compressed against dictionaries of its own.

// A number the archive's SQL gives; -1 when it gives none.
int64_t SqlNumber(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  int64_t value = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
      sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(handle);
  return value;
}

// Every picture of the files as their notes hold them, by absolute path and row.
using TPictures = std::map<std::pair<std::string, uint64_t>, std::string>;

TPictures PicturesOf(const std::vector<std::string>& files) {
  TPictures pictures;
  for (const std::string& file : files) {
    const std::string path = fs::absolute(file).lexically_normal().string();
    TNoteStream stream;
    quorlin_test::TRecordingNotice notice;
    EXPECT_EQ(stream.Open(path, RecognizeFile(path).variant, notice), kLoadOk) << path;
    TNoteView note;
    while (stream.Next(note))
      pictures[{path, note.index + 1}] =
          std::string(reinterpret_cast<const char*>(note.picture.data), note.picture.Size());
  }
  return pictures;
}

// Every picture the archive holds, as a search with pictures gives them.
TPictures PicturesIn(const std::string& db) {
  TPictures pictures;
  std::string error;
  const std::unique_ptr<TArchive> archive = OpenSqliteArchive(db, TOpenMode::Existing, error);
  EXPECT_TRUE(archive) << error;
  if (!archive) return pictures;
  TFindQuery query;
  query.pattern = CompileSerialPattern("*");
  query.pictures = true;
  EXPECT_TRUE(archive->Find(query, [&](const TFoundNote& n) {
    pictures[{n.path, n.row}] = n.picture;
    return true;
  })) << archive->Error();
  return pictures;
}

// A generated file whose pictures another sorter might have drawn: the
// glyphs lower and thinner, with the speckles of a real scan.
void RedrawPictures(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const TVariantLayout& layout = LayoutOf(TVariant::Standard);
  const uint64_t records = (fs::file_size(path) - layout.headerSize) / layout.recordSize;
  std::string picture(1536, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t r = 0; r < records; ++r) {
    const auto at = static_cast<std::streamoff>(layout.headerSize + r * layout.recordSize +
                                                offsetof(TDetailFSNFileRecord, SerialImage));
    file.seekg(at);
    file.read(picture.data(), 1536);
    for (size_t w = 0; w < 384; ++w) {
      uint32_t word;
      std::memcpy(&word, picture.data() + 4 * w, 4);
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (word) word = (word >> 5) ^ (word >> 9) ^ (x % 3 ? 0 : 1u << (x / 3 % 29));
      std::memcpy(picture.data() + 4 * w, &word, 4);
    }
    file.seekp(at);
    file.write(picture.data(), 1536);
  }
}

TEST_P(SqliteArchiveTest, EveryPictureReadsBackByteForByte) {
  const std::string a = (dir_.path() / "a.fsn").string(), b = (dir_.path() / "b.fsn").string(),
                    gray = (dir_.path() / "gray.dat").string();
  ASSERT_TRUE(WriteGeneratedFile(a, TVariant::Standard, 300));
  ASSERT_TRUE(WriteGeneratedFile(b, TVariant::Standard, 300));
  RedrawPictures(b);
  ASSERT_TRUE(WriteGeneratedFile(gray, TVariant::Wrf, 300));
  std::vector<std::string> files = {a, b, gray};
  for (const char* name : {"usd-100.fsn", "cny-te0001-5.fsn"})
    if (const std::string real = quorlin_test::SharedSample(name); !real.empty())
      files.push_back(real);
  std::string paths;
  for (const std::string& f : files) paths += " " + Quote(f);
  const TRun run = Archive("import", "--now" + paths);
  ASSERT_EQ(run.exit, 0) << run.err;

  const TPictures expected = PicturesOf(files), found = PicturesIn(db_);
  EXPECT_EQ(found.size(), expected.size());
  for (const auto& [note, picture] : expected) {
    const auto it = found.find(note);
    ASSERT_NE(it, found.end()) << note.first << "#" << note.second;
    ASSERT_EQ(it->second, picture) << note.first << "#" << note.second;
  }
  // Each of the three sorters got a dictionary; every block is compressed,
  // to well under half of what the packed pictures took.
  EXPECT_GE(SqlNumber(db_, "SELECT count(*) FROM picture_dicts"), 3);
  EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM pictures WHERE dict_id IS NULL"), 0);
  size_t packed = 0;
  std::string scratch;
  for (const auto& [note, picture] : expected)
    packed += PackPicture(picture, picture.size() == 580, scratch).size();
  EXPECT_LT(SqlNumber(db_, "SELECT sum(length(data)) FROM pictures") * 2,
            static_cast<int64_t>(packed));
}

// Turns an archive of this version back into one of the second: its blocks
// as they were written then, no dictionaries.
bool MakeVersion2(const std::string& db) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(handle, sqlite3_close);
  TPictureDecoder decoder;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(handle, "SELECT id, data FROM picture_dicts", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    decoder.AddDict(sqlite3_column_int64(s, 0),
                    std::string_view(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                                     static_cast<size_t>(sqlite3_column_bytes(s, 1))));
  sqlite3_finalize(s);
  // Each block of each row on a row of its own, as it was before compression.
  std::map<int64_t, std::string> blocks;
  sqlite3_prepare_v2(handle, "SELECT id, data, dict_id FROM pictures", -1, &s, nullptr);
  bool ok = true;
  while (ok && sqlite3_step(s) == SQLITE_ROW) {
    const std::string_view row(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                               static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    const int64_t last = sqlite3_column_int64(s, 0);
    std::vector<std::string_view> frames;
    ok = FramesOfRow(row, frames);
    for (int64_t block = last - static_cast<int64_t>(frames.size()) + 1; ok && block <= last;
         ++block) {
      std::string decoded, stored;
      ok = decoder.DecodeInRow(row, last, block, sqlite3_column_int64(s, 2), decoded);
      TPictureBlock plain;
      for (unsigned slot = 0; ok && StoredPictureInBlock(decoded, true, slot, stored); ++slot)
        plain.Add(stored);
      blocks[block] = std::string(plain.Bytes());
    }
  }
  sqlite3_finalize(s);
  ok = ok && sqlite3_exec(handle, "DELETE FROM pictures", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const auto& [id, bytes] : blocks) {
    sqlite3_prepare_v2(handle, "INSERT INTO pictures(id, data) VALUES (?, ?)", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  }
  return ok && sqlite3_exec(handle,
                            "ALTER TABLE pictures DROP COLUMN dict_id; DROP TABLE picture_dicts;"
                            "UPDATE meta SET value = '2' WHERE key = 'schema_version'",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
}

TEST_P(SqliteArchiveTest, AnArchiveOfTheSecondVersionIsReadAndTakenFurther) {
  const std::string a = (dir_.path() / "a.fsn").string(), b = (dir_.path() / "b.fsn").string();
  ASSERT_TRUE(WriteGeneratedFile(a, TVariant::Standard, 250));
  ASSERT_TRUE(WriteGeneratedFile(b, TVariant::Standard, 250));
  RedrawPictures(b);
  ASSERT_EQ(Archive("import", "--now " + Quote(a)).exit, 0);
  ASSERT_TRUE(MakeVersion2(db_));
  ASSERT_EQ(
      SqlNumber(db_, "SELECT count(*) FROM pragma_table_info('pictures') WHERE name = 'dict_id'"),
      0);

  // Opened, it is brought up to date; its blocks stay as they were written.
  EXPECT_EQ(PicturesIn(db_), PicturesOf({a}));
  EXPECT_EQ(SqlNumber(db_, "SELECT value FROM meta WHERE key = 'schema_version'"), 10);
  EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM pictures WHERE dict_id IS NULL"), 4);
  // The next file's four blocks are compressed, into one row, and both
  // files read back.
  const TRun run = Archive("import", "--now " + Quote(b));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM pictures WHERE dict_id IS NOT NULL"), 1);
  EXPECT_EQ(SqlNumber(db_, "SELECT max(id) FROM pictures"), 8);
  EXPECT_EQ(PicturesIn(db_), PicturesOf({a, b}));
}

// The third version kept a row of runs per run and file, its rows as plain
// distances: opened, such rows are written again as they are now, and the
// short files they came from are found through them.
TEST_P(SqliteArchiveTest, AnArchiveOfTheThirdVersionHasItsRunsWrittenAgain) {
  const TRunsFixture fixture = WriteRunsFixture(dir_);
  ASSERT_EQ(Archive("import", "--now " + Quote(fixture.path)).exit, 0);
  // "t456" for the fixture's file, rows 1 and 2 as the third version wrote
  // them; read as they are written now, the index would be damaged.
  ASSERT_TRUE(Sql("DROP TABLE index_pending; DELETE FROM serial_runs;"
                  "INSERT INTO serial_runs VALUES (X'74343536', 1, 1, X'0001');"
                  "UPDATE meta SET value = '3' WHERE key = 'schema_version'"));
  const TRun run = Find("'*4567'");
  EXPECT_EQ(run.exit, 0) << run.err;
  std::vector<TNoteRef> refs;
  for (const char* name : {"short", "zz", "hanzi"}) refs.push_back({fixture.path, fixture.rows.at(name)});
  EXPECT_EQ(run.out, ExpectedRows(refs));
  EXPECT_EQ(SqlNumber(db_, "SELECT value FROM meta WHERE key = 'schema_version'"), 10);
  EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM index_pending"), 0);
  EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM serial_runs WHERE rows = X'0001'"), 0);
  EXPECT_GT(SqlNumber(db_, "SELECT count(*) FROM serial_runs WHERE run = X'74343536'"), 0);

  // The rows written, damaged: a search that would read them says so and
  // prints nothing.
  const std::string good = db_ + ".good";
  fs::copy_file(db_, good);
  const std::string t456 = "UPDATE serial_runs SET rows = ";
  struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"a step of nothing", t456 + "X'00' WHERE run = X'74343536'"},
      {"a row before any file", t456 + "X'02' WHERE run = X'74343536'"},
      {"the same file again", t456 + "X'01050107' WHERE run = X'74343536'"},
      {"cut in a number", t456 + "X'0180' WHERE run = X'74343536'"},
      {"a serial's slot out of its chunk", "UPDATE file_serials SET serials = X'4001' || serials"},
      {"a serial longer than its chunk", "UPDATE file_serials SET serials = X'00FF7F' || serials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(good, db_, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Sql(c.sql));
    const TRun damaged = Find("'*4567'");
    EXPECT_EQ(damaged.exit, 1);
    EXPECT_NE(damaged.err.find(": the index of serials is damaged"), std::string::npos)
        << damaged.err;
    EXPECT_EQ(damaged.out, "");
  }
}

TEST_P(SqliteArchiveTest, ADamagedBlockOrAMissingDictionaryIsTold) {
  const std::string a = (dir_.path() / "a.fsn").string();
  ASSERT_TRUE(WriteGeneratedFile(a, TVariant::Standard, 250));
  ASSERT_EQ(Archive("import", "--now " + Quote(a)).exit, 0);
  ASSERT_EQ(SqlNumber(db_, "SELECT count(*) FROM picture_dicts"), 1);
  const std::string good = db_ + ".good";
  fs::copy_file(db_, good);
  const char* first = " WHERE id = (SELECT min(id) FROM pictures)";
  struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"a byte changed", std::string("UPDATE pictures SET data = substr(data, 1, 30) ||"
                                     " X'A5' || substr(data, 32)") +
                             first},
      {"cut short", std::string("UPDATE pictures SET data = substr(data, 1, 100)") + first},
      {"not compressed at all", std::string("UPDATE pictures SET data = X'00'") + first},
      {"its dictionary gone", "DELETE FROM picture_dicts"},
      {"a dictionary never made", std::string("UPDATE pictures SET dict_id = 7") + first},
      {"said to have none", std::string("UPDATE pictures SET dict_id = 0") + first},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(good, db_, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Sql(c.sql));
    const TRun run =
        Find("'*' --images " + Quote((dir_.path() / ("images" + std::to_string(++n))).string()));
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find(": a stored picture is damaged"), std::string::npos) << run.err;
    // Without the pictures the notes are all there.
    const TRun notes = Find("'*'");
    EXPECT_EQ(notes.exit, 0) << notes.err;
    EXPECT_EQ(Lines(notes.out).size(), 251u);
  }
}

// An archive as the second version of the SQLite store wrote it: the notes
// in serial order, their pictures in blocks, and no index of serial runs.
bool WriteVersion2Archive(const std::string& db, const std::string& file) {
  const char* schema =
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO meta VALUES ('schema_version', '2');"
      "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL, size INTEGER NOT NULL,"
      " sha256 BLOB UNIQUE, variant INTEGER NOT NULL, imported_at INTEGER NOT NULL,"
      " notes INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE notes(serial_key TEXT NOT NULL, file_id INTEGER NOT NULL, row INTEGER NOT NULL,"
      " serial TEXT, value INTEGER NOT NULL, currency TEXT NOT NULL, edition TEXT NOT NULL,"
      " time_s INTEGER, time_text TEXT NOT NULL, result INTEGER NOT NULL,"
      " result_text TEXT NOT NULL, machine TEXT NOT NULL, variant INTEGER NOT NULL,"
      " picture_id INTEGER, PRIMARY KEY(serial_key, file_id, row)) WITHOUT ROWID;"
      "CREATE TABLE pictures(id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
      "CREATE TABLE tallies(file_id INTEGER NOT NULL, currency TEXT NOT NULL,"
      " value INTEGER NOT NULL, result INTEGER NOT NULL, result_text TEXT NOT NULL,"
      " notes INTEGER NOT NULL);";
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(handle, sqlite3_close);
  if (sqlite3_exec(handle, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  // Texts bound first, then numbers (NULL for a negative one), then a blob.
  const auto exec = [&](const std::string& sql, const std::vector<std::string>& texts,
                        const std::vector<int64_t>& numbers, std::string_view blob = {}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
    int i = 1;
    for (const std::string& t : texts) sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
    for (int64_t v : numbers) {
      if (v < 0) sqlite3_bind_null(s, i++);
      else sqlite3_bind_int64(s, i++, v);
    }
    if (blob.data())
      sqlite3_bind_blob(s, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
  };
  TNoteStream stream;
  quorlin_test::TRecordingNotice notice;
  if (stream.Open(file, TVariant::Standard, notice) != kLoadOk) return false;
  TNoteView note;
  TPictureBlock block;
  std::string scratch;
  int64_t count = 0;
  while (stream.Next(note)) {
    const std::string_view picture(reinterpret_cast<const char*>(note.picture.data),
                                   note.picture.Size());
    const int64_t slot = block.Add(PackPicture(picture, false, scratch));
    const std::string key = UpperAscii(GbkToUtf8(NoteSerialKey(note)));
    const std::string serial = NoteCellText(note, 4);
    if (!exec("INSERT INTO notes(serial_key, currency, edition, time_text, result_text, machine,"
              " file_id, row, value, time_s, result, variant, picture_id, serial)"
              " VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, 0, ?, ?)",
              {key, NoteCellText(note, 1), NoteCellText(note, 3), NoteCellText(note, 6),
               NoteCellText(note, 7), NoteCellText(note, 8)},
              {static_cast<int64_t>(note.index + 1), static_cast<int64_t>(note.value),
               static_cast<int64_t>(NoteTime(note)), static_cast<int64_t>(NoteResult(note)),
               1 * int64_t{kPicturesPerBlock} + slot},
              serial == key ? std::string_view() : std::string_view(serial)) ||
        !exec("INSERT INTO tallies(currency, result_text, file_id, value, result, notes)"
              " VALUES (?, ?, 1, ?, ?, 1)",
              {NoteCellText(note, 1), NoteCellText(note, 7)},
              {static_cast<int64_t>(note.value), static_cast<int64_t>(NoteResult(note))}))
      return false;
    ++count;
  }
  return exec("INSERT INTO pictures(id, data) VALUES (1, ?)", {}, {}, block.Bytes()) &&
         exec("INSERT INTO files(id, path, size, sha256, variant, imported_at, notes)"
              " VALUES (1, ?, ?, X'02', 0, 0, ?)",
              {file}, {static_cast<int64_t>(fs::file_size(file)), count});
}

TEST_P(SqliteArchiveTest, AnArchiveOfTheSecondVersionGetsItsIndexOfRuns) {
  const std::string old = dir_.Write(
      "old.fsn", BuildSampleFile(TVariant::Standard, {Note("AB12345678", 15, 9, 30, 0, 100, 1),
                                                      Note("A812345678", 15, 9, 0, 0, 50, 1),
                                                      Note("XY4567ZZ", 15, 10, 0, 0, 10, 2),
                                                      Note("AB12345679", 15, 8, 0, 0, 100, 1)}));
  ASSERT_TRUE(WriteVersion2Archive(db_, old));
  // What the converter makes of each picture, and the lines the notes make,
  // before the file goes.
  std::vector<std::vector<unsigned char>> jpegs;
  {
    TNoteStream stream;
    quorlin_test::TRecordingNotice notice;
    TNoteView note;
    ASSERT_EQ(stream.Open(old, TVariant::Standard, notice), kLoadOk);
    while (stream.Next(note)) {
      const std::string out = (dir_.path() / "expected.jpg").string();
      ASSERT_EQ(MyConvert2Jpeg(out.c_str(), note.picture.data), 0);
      jpegs.push_back(ReadBytes(out));
    }
  }
  std::vector<std::string> lines;
  for (uint64_t row = 1; row <= 4; ++row) lines.push_back(ExpectedLine(old, row));
  const auto rows = [&](const std::vector<int>& found, const char* const* matches = nullptr) {
    std::string out = kCaption;
    if (matches) out += std::string(",") + kMatchCaption;
    out += "\n";
    for (size_t i = 0; i < found.size(); ++i)
      out += lines[found[i] - 1] + (matches ? std::string(",") + matches[i] : "") + "\n";
    return out;
  };
  fs::remove(old);

  // The first search brings the archive up to date.
  EXPECT_EQ(Find("AB12345678").out, rows({1}));
  EXPECT_EQ(Find("'*4567*'").out, rows({4, 2, 1, 3}));
  EXPECT_EQ(Find("'*67ZZ'").out, rows({3}));
  const char* kinds[] = {"完全", "易混", "差一位"};
  EXPECT_EQ(Find("--tolerant AB12345678").out, rows({1, 2, 4}, kinds));
  std::string plan, error;
  TFindQuery q;
  q.pattern = CompileSerialPattern("*4567*");
  ASSERT_TRUE(ExplainSqliteFind(db_, q, plan, error)) << error;
  EXPECT_NE(plan.find("serial_runs"), std::string::npos) << plan;

  const fs::path images = dir_.path() / "pictures";
  const TRun run = Find("'*' --images " + Quote(images.string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, rows({4, 2, 1, 3}));
  EXPECT_EQ(ReadBytes((images / "000001_AB12345679.jpg").string()), jpegs[3]);
  EXPECT_EQ(ReadBytes((images / "000002_A812345678.jpg").string()), jpegs[1]);
  EXPECT_EQ(ReadBytes((images / "000003_AB12345678.jpg").string()), jpegs[0]);
  EXPECT_EQ(ReadBytes((images / "000004_XY4567ZZ.jpg").string()), jpegs[2]);
  const TRun stats = Archive("stats", "");
  ASSERT_EQ(stats.exit, 0) << stats.err;
  EXPECT_EQ(stats.out.substr(0, stats.out.find("\n\n币种,张数")),
            "files: 1\nnotes: 4\n\n"
            "币种,面额,鉴别,张数,金额\n"
            "CNY,10,残币,1,10\n"
            "CNY,50,真币,1,50\n"
            "CNY,100,真币,2,200");

  // The notes of files imported since are found alongside.
  const std::string added = dir_.Write(
      "new.fsn", BuildSampleFile(TVariant::Standard, {Note("QB12345678", 16, 8, 0, 0, 50, 1)}));
  ASSERT_EQ(Archive("import", "--now " + Quote(added)).exit, 0);
  EXPECT_EQ(Find("'*2345678'").out,
            rows({2, 1}) + ExpectedLine(added, 1) + "\n");
}

// The searches the index of runs answers read it and the notes it leads to,
// never the whole table of notes; the exact and prefix searches read their
// stretch of the notes alone.
TEST_P(SqliteArchiveTest, SearchesWithARunReadTheIndexNotEveryNote) {
  const TRunsFixture fixture = WriteRunsFixture(dir_);
  ASSERT_EQ(Archive("import", "--now " + Quote(fixture.path)).exit, 0);
  // SQLite's plan: one step a line, the notes read as "SCAN n" when every
  // one of them is read.
  const auto plan = [&](const std::string& pattern, bool tolerant) {
    TFindQuery q;
    q.pattern = CompileSerialPattern(pattern);
    q.tolerant = tolerant;
    q.from = 0;  // the other filters leave the choice alone
    q.machine = "SORTER";
    std::string text, error;
    EXPECT_TRUE(ExplainSqliteFind(db_, q, text, error)) << error;
    return text;
  };
  const auto scans = [](const std::string& text) {
    for (const std::string& line : Lines(text))
      if (line == "SCAN n" || line.rfind("SCAN n ", 0) == 0) return true;
    return false;
  };
  for (const auto& [pattern, tolerant] : std::vector<std::pair<std::string, bool>>{
           {"*4567", false}, {"*456*", false}, {"A?123*89", false}, {"*J1C32*", false},
           {"AB12345678", true}, {"*2345678", true}, {"ZZ9*567", false}}) {
    SCOPED_TRACE(pattern);
    const std::string text = plan(pattern, tolerant);
    EXPECT_NE(text.find("SEARCH serial_runs USING PRIMARY KEY (run=?)"), std::string::npos) << text;
    EXPECT_NE(text.find("SEARCH n USING PRIMARY KEY (serial_key=? AND file_id=? AND row=?)"),
              std::string::npos)
        << text;
    EXPECT_FALSE(scans(text)) << text;
  }
  // No run of three: every note is read.
  for (const auto& [pattern, tolerant] :
       std::vector<std::pair<std::string, bool>>{{"*1*", false}, {"*J1C32*", true}}) {
    SCOPED_TRACE(pattern);
    const std::string text = plan(pattern, tolerant);
    EXPECT_EQ(text.find("serial_runs"), std::string::npos) << text;
    EXPECT_TRUE(scans(text)) << text;
  }
  // An exact serial and a prefix of four keep to their stretch of the notes.
  for (const std::string pattern : {"AB12345678", "AB12*", "AB1*9"}) {
    SCOPED_TRACE(pattern);
    const std::string text = plan(pattern, false);
    EXPECT_EQ(text.find("serial_runs"), std::string::npos) << text;
    EXPECT_NE(text.find("SEARCH n USING PRIMARY KEY (serial_key"), std::string::npos) << text;
    EXPECT_FALSE(scans(text)) << text;
  }
}

TEST_P(ArchiveTest, FindAndStatsWantAnArchiveThatIsThere) {
  if (GetParam() == TBackend::Sqlite) db_ = (dir_.path() / "missing.db").string();
  for (const std::string command : {"stats", "find"}) {
    SCOPED_TRACE(command);
    const TRun run = Archive(command, command == "find" ? "X" : "");
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find(GetParam() == TBackend::Sqlite ? "no such archive" : "not a note archive"),
              std::string::npos)
        << run.err;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "missing.db"));
}

TEST_P(ArchiveTest, RealSorterFilesAreFoundAsTheGridShowsThem) {
  QUORLIN_REQUIRE_SHARED_SAMPLE(usd, "usd-100.fsn");
  QUORLIN_REQUIRE_SHARED_SAMPLE(cny, "cny-te0001-5.fsn");
  const TRun import = Archive("import", "--now " + Quote(usd) + " " + Quote(cny));
  ASSERT_EQ(import.exit, 0) << import.err;
  EXPECT_EQ(import.out, "2 files imported (105 notes), 0 already in the archive, 0 not record "
                        "files, 0 not imported\n");
  // Every note, in time order (the junk record without a time first), then
  // by path and row: the grid's texts of each.
  struct TRow {
    int64_t time;
    std::string path;
    uint64_t row;
    std::string key;
  };
  std::vector<TRow> rows;
  for (const std::string& file : {usd, cny}) {
    const std::string path = fs::absolute(file).lexically_normal().string();
    TNoteStream stream;
    quorlin_test::TRecordingNotice notice;
    ASSERT_EQ(stream.Open(path, TVariant::Standard, notice), kLoadOk);
    TNoteView note;
    while (stream.Next(note))
      rows.push_back({NoteTime(note), path, note.index + 1, NoteSerialKey(note)});
  }
  std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    return std::tie(a.time, a.path, a.row) < std::tie(b.time, b.path, b.row);
  });
  std::string expected = std::string(kCaption) + "\n";
  for (const TRow& r : rows) expected += ExpectedLine(r.path, r.row) + "\n";
  EXPECT_EQ(Find("'*'").out, expected);

  // A serial stored with trailing spaces is found as typed, without them.
  const TRow& spaced = *std::find_if(rows.begin(), rows.end(), [&](const TRow& r) {
    return r.path.find("cny-te0001-5") != std::string::npos && r.row == 2;
  });
  const TRun one = Find(Quote(spaced.key));
  EXPECT_EQ(one.out, std::string(kCaption) + "\n" + ExpectedLine(spaced.path, 2) + "\n");
  EXPECT_NE(one.out.find(spaced.key + "  ,"), std::string::npos) << one.out;
}

// Finds notes anywhere in their serials, and notes whose serials a sorter may
// have misread; the index these are answered from holds folded serials, and
// what it lets through is checked again with the search's own rule.
TEST_P(ArchiveTest, FindsRunsAnywhereInTheSerialAndToleratesMisreads) {
  const TRunsFixture fixture = WriteRunsFixture(dir_);
  ASSERT_EQ(Archive("import", "--now " + Quote(fixture.path)).exit, 0);
  // Every search twice: while the file is the only one, and once files
  // after it have brought its runs into rows shared with theirs. The
  // others' serials match none of the patterns.
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "runs shared with later files" : "a file on its own");
    if (shared) ImportFillerForRuns();
    ExpectRunsFound(fixture);
  }
  if (GetParam() == TBackend::Sqlite) {
    EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM index_pending"), 0);
  }
  // No search above changed the archive.
  EXPECT_EQ(StatsHead(), "files: 3\nnotes: " + std::to_string(fixture.rows.size() + 2 * kFiller));
}

// Two files of notes whose serials hold none of H K M W Y's neighbours in
// the runs fixture, enough to bring an earlier short file's runs into rows
// they share.
void ArchiveTest::ImportFillerForRuns() {
  static constexpr const char kLetters[] = "HKMWY";
  for (int f = 0; f < 2; ++f) {
    std::vector<TSampleNote> sample;
    for (uint64_t i = 0; i < kFiller; ++i) {
      std::string serial;
      for (uint64_t v = i * 7 + f; serial.size() < 10; v /= 5) serial += kLetters[v % 5];
      sample.push_back(Note(serial, 16, 1, static_cast<int>(i / 60 % 60), static_cast<int>(i % 60),
                            100, 1));
    }
    const std::string path =
        dir_.Write("filler" + std::to_string(f) + ".fsn", BuildSampleFile(TVariant::NoPic, sample));
    const TRun run = Archive("import", "--now " + Quote(path));
    ASSERT_EQ(run.exit, 0) << run.err;
  }
}

void ArchiveTest::ExpectRunsFound(const TRunsFixture& fixture) {
  const auto rows = [&](const std::vector<std::string>& names) {
    std::vector<TNoteRef> refs;
    for (const std::string& name : names) refs.push_back({fixture.path, fixture.rows.at(name)});
    return ExpectedRows(refs);
  };
  struct {
    std::string pattern;
    std::vector<std::string> found;
  } plain[] = {
      {"*4567", {"short", "zz", "hanzi"}},
      {"*456*", {"two", "short", "long", "last9", "b8x", "b8", "exact", "first", "zz", "hanzi"}},
      {"A?123*89", {"long", "az"}},
      {"*123*789", {"long"}},              // runs at both ends
      {"ZZ9*567", {"zz"}},                 // a prefix of three and a run after it
      {"AB1*9", {"two", "long", "last9"}},  // a prefix of three alone
      {"*J1C32*", {"j1c"}},                // the index holds QJIC32ZZZ alike: checked again
      {"*j1c32*", {"j1c"}},
      {"*O3333*", {"tO"}},
      {"*C3*", {"j1c", "jic"}},            // no run of three: read in full
      {"*字号4*", {"hanzi"}},
      {"*号45??", {"hanzi"}},
      {"*'%_*", {"quote"}},
      {"*'%?\"*", {"quote"}},
      {"*\"\\7", {"quote", "quote2"}},
      {"*_\"\\*", {"quote"}},
      {"*%*", {"quote"}},
      {"*' OR '1'='1*", {}},
      {"*\" OR \"*", {}},
      {"*\\\\*", {}},
      {"*4567*", {"short", "long", "last9", "b8x", "b8", "exact", "first", "zz", "hanzi"}},
      {"*99999*", {"t5", "tS"}},
      {"*2345678", {"b8", "exact", "first"}},
      {"*X", {"b8x"}},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.pattern);
    const TRun run = Find(Quote(c.pattern));
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, rows(c.found));
  }

  // Tolerant: exact matches, then confusable ones, then those one character
  // off, each group in time order; the last column says which.
  using M = TSerialMatch;
  const auto tolerant = [&](const std::vector<std::pair<std::string, M>>& found) {
    std::string out = std::string(kCaption) + "," + kMatchCaption + "\n";
    for (const auto& [name, match] : found)
      out += ExpectedLine(fixture.path, fixture.rows.at(name)) + "," + MatchText(match) + "\n";
    return out;
  };
  struct {
    std::string args;
    std::vector<std::pair<std::string, M>> found;
  } misread[] = {
      {"AB12345678",
       {{"exact", M::Exact}, {"b8", M::Confusable}, {"z2s5", M::Confusable},
        {"last9", M::OneOff}, {"b8x", M::OneOff}, {"first", M::OneOff}}},
      {"ab12345678",
       {{"exact", M::Exact}, {"b8", M::Confusable}, {"z2s5", M::Confusable},
        {"last9", M::OneOff}, {"b8x", M::OneOff}, {"first", M::OneOff}}},
      // Two off is no match; nor is another length.
      {"AB12345699", {{"two", M::Exact}, {"last9", M::OneOff}}},
      {"AB1234567", {{"short", M::Exact}}},
      {"AB123456789", {{"long", M::Exact}}},
      // Wildcards keep their meaning: what a star takes is not misread.
      {"'*2345678'",
       {{"b8", M::Exact}, {"exact", M::Exact}, {"first", M::Exact}, {"z2s5", M::Confusable},
        {"last9", M::OneOff}, {"b8x", M::OneOff}}},
      {"'AB1234?678'",
       {{"exact", M::Exact}, {"b8", M::Confusable}, {"z2s5", M::Confusable},
        {"last9", M::OneOff}, {"b8x", M::OneOff}, {"first", M::OneOff}}},
      {"'*J1C32*'", {{"j1c", M::Exact}, {"jic", M::Confusable}}},
      {"冠字号4567", {{"hanzi", M::Exact}}},
      {"'*4S67'", {{"short", M::Confusable}, {"zz", M::Confusable}, {"hanzi", M::Confusable}}},
      // The other filters as for a plain search.
      {"AB12345678 --from '2024-03-15 09:00:00' --to '2024-03-15 10:59:59'",
       {{"exact", M::Exact}, {"b8", M::Confusable}, {"z2s5", M::Confusable}}},
      {"AB12345678 --denomination 50", {}},
      {"ZZ12345678", {}},
  };
  for (const auto& c : misread) {
    SCOPED_TRACE(c.args);
    const TRun run = Find("--tolerant " + c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, tolerant(c.found));
  }
  // Each group of confusable characters, from each of its members: that
  // member exactly, the others as confusable, in time order.
  for (const std::vector<std::string>& group :
       std::vector<std::vector<std::string>>{{"t0", "tO", "tD", "tQ"}, {"t1", "tI", "tL"},
                                            {"t2", "tZ"}, {"t5", "tS"}, {"t6", "tG"},
                                            {"t8", "tB"}, {"tU", "tV"}}) {
    for (const std::string& from : group) {
      SCOPED_TRACE(fixture.serials.at(from));
      std::vector<std::pair<std::string, M>> found = {{from, M::Exact}};
      for (const std::string& other : group)
        if (other != from) found.emplace_back(other, M::Confusable);
      const TRun run = Find("--tolerant " + fixture.serials.at(from));
      EXPECT_EQ(run.exit, 0) << run.err;
      EXPECT_EQ(run.out, tolerant(found));
    }
  }

  // JSON names the match under "match".
  const TRun json = Find("--tolerant AB12345678 --format json");
  ASSERT_EQ(json.exit, 0) << json.err;
  const nlohmann::json array = nlohmann::json::parse(json.out);
  std::vector<std::string> matches;
  for (const auto& object : array) matches.push_back(object.value("match", "?"));
  EXPECT_EQ(matches, (std::vector<std::string>{"exact", "confusable", "confusable", "one-off",
                                                "one-off", "one-off"}));
  ASSERT_EQ(array.size(), 6u);
  EXPECT_EQ(array[1]["冠字号"], "A812345678");
}

// Files of a few notes and of a day's notes in turn, as a cash centre's
// sorters write them: on SQLite, a file of fewer than kGroupNotes notes
// waits to share rows of runs with the files after it, and a longer one has
// rows of its own. Every file holds the same few serials the patterns below
// look for; the rest of their notes are of H K M W Y, which none of them
// match.
const char* const kTurnSerials[] = {"AB12345678", "A812345678", "AB12345679",
                                    "XY99994567", "AZ12399989", "QQ00345670"};

struct TTurnFile {
  std::string path;
  std::vector<std::string> serials;  // by row, from 1
};

// A file of `notes` notes, the serials looked for spread over it; the
// `day`th of March, each file its own.
TTurnFile WriteTurnFile(const TScratchDir& dir, const std::string& name, uint64_t notes, int day) {
  TTurnFile file;
  const uint64_t special = std::size(kTurnSerials);
  std::vector<TSampleNote> sample;
  for (uint64_t i = 0; i < notes; ++i) {
    std::string serial;
    if (i % (notes / special) == 0 && i / (notes / special) < special) {
      serial = kTurnSerials[i / (notes / special)];
    } else {
      for (uint64_t v = i * 7 + day; serial.size() < 10; v /= 5) serial += "HKMWY"[v % 5];
    }
    file.serials.push_back(serial);
    sample.push_back(Note(serial, day, static_cast<int>(i / 3600 % 24),
                          static_cast<int>(i / 60 % 60), static_cast<int>(i % 60), 100, 1));
  }
  file.path = dir.Write(name + ".fsn", BuildSampleFile(TVariant::NoPic, sample));
  return file;
}

// Short, long, short and short: the first short file waits while the long
// one comes; the next short one brings the files waiting to kGroupNotes
// notes, and the last one those after the long file.
std::vector<TTurnFile> WriteTurnFiles(const TScratchDir& dir) {
  const uint64_t few = std::size(kTurnSerials);
  return {WriteTurnFile(dir, "short1", few, 11), WriteTurnFile(dir, "long", kGroupNotes, 12),
          WriteTurnFile(dir, "short2", kGroupNotes - few, 13),
          WriteTurnFile(dir, "short3", few, 14)};
}

// The notes of `files` a pattern matches, by a scan of every serial, as
// "path,row", or "path,row,match" when tolerant; sorted.
std::vector<std::string> ScannedMatches(const std::vector<TTurnFile>& files,
                                        const std::string& pattern, bool tolerant) {
  const std::string text = CompileSerialPattern(pattern).text;
  std::vector<std::string> found;
  for (const TTurnFile& file : files) {
    for (size_t i = 0; i < file.serials.size(); ++i) {
      const std::string at = file.path + "," + std::to_string(i + 1);
      if (!tolerant) {
        if (SerialMatches(text, file.serials[i])) found.push_back(at);
      } else if (const TSerialMatch m = TolerantMatch(text, file.serials[i]);
                 m != TSerialMatch::None) {
        found.push_back(at + "," + MatchText(m));
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// `archive find`'s lines as ScannedMatches gives them.
std::vector<std::string> FoundMatches(const std::string& out, bool tolerant) {
  std::vector<std::string> found;
  const std::vector<std::string> lines = Lines(out);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t second = line.find(',', line.find(',') + 1);
    std::string at = line.substr(0, second);
    if (tolerant) at += line.substr(line.rfind(','));
    found.push_back(at);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every kind of search over short, long and short files finds what a scan
// of their serials finds, and the watch list's new entry counts as many.
void ArchiveTest::ExpectTurnsFound(const std::vector<TTurnFile>& files) {
  const struct {
    std::string pattern;
    bool tolerant;
  } cases[] = {
      {"AB12345678", false}, {"AB1234*", false},   {"*4567", false},
      {"A?123*89", false},   {"*34567*", false},   {"*4567*", false},
      {"AB12345678", true},  {"*99994567", true},  {"A?123*89", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + (c.tolerant ? " tolerant" : ""));
    const std::vector<std::string> expected = ScannedMatches(files, c.pattern, c.tolerant);
    ASSERT_FALSE(expected.empty());
    const TRun run = Find((c.tolerant ? "--tolerant " : "") + Quote(c.pattern));
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(FoundMatches(run.out, c.tolerant), expected);
  }
  const size_t watched = ScannedMatches(files, "*34567*", false).size();
  const TRun add = Archive("watchlist add", "'*34567*' --reason test");
  EXPECT_EQ(add.exit, 0) << add.err;
  EXPECT_NE(add.err.find(": " + std::to_string(watched) + " notes in the archive on it\n"),
            std::string::npos)
      << add.err;
}

TEST_P(ArchiveTest, ShortLongAndShortFilesAreFoundAsAScanFindsThem) {
  const std::vector<TTurnFile> files = WriteTurnFiles(dir_);
  for (const TTurnFile& file : files) {
    const TRun run = Archive("import", "--now " + Quote(file.path));
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  if (GetParam() == TBackend::Sqlite) {
    // The files after the long one share rows; none waits.
    EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM index_pending"), 0);
  }
  ExpectTurnsFound(files);
}

// Versions 4 to 6 let a short file wait while a long file came, and then
// wrote it in rows shared with the short files after the long one: a run's
// rows then list notes on both sides of the long file's, and a search reads
// that as damage. The state those versions left is made here from the
// present program's own writing, the waiting put back as they left it.
// Opened, such an archive has its runs written again, whether the rows are
// shared already or the short file still waits.
TEST_P(SqliteArchiveTest, RowsOfRunsSpanningALongFileAreWrittenAgainOnOpening) {
  const std::vector<TTurnFile> files = WriteTurnFiles(dir_);
  const auto import = [&](size_t f) {
    const TRun run = Archive("import", "--now " + Quote(files[f].path));
    ASSERT_EQ(run.exit, 0) << run.err;
  };
  const std::string waiting = "DELETE FROM serial_runs WHERE file_id = 1;"
                              "INSERT INTO index_pending(file_id, notes) VALUES (1, " +
                              std::to_string(std::size(kTurnSerials)) + ");";
  const std::string version6 = "UPDATE meta SET value = '6' WHERE key = 'schema_version'";
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared rows span the long file" : "the short file still waits");
    fs::remove(db_);
    fs::remove(db_ + "-journal");
    import(0);
    import(1);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Sql(waiting));
    if (shared) {
      import(2);
      if (HasFatalFailure()) return;
      // The second short file brought the first one's runs into its rows.
      EXPECT_EQ(SqlNumber(db_, "SELECT count(*) FROM index_pending"), 0);
      const TRun damaged = Find("'*4567'");
      EXPECT_EQ(damaged.exit, 1);
      EXPECT_NE(damaged.err.find("the index of serials is damaged"), std::string::npos)
          << damaged.err;
      ASSERT_TRUE(Sql(version6));
      const TRun found = Find("'*4567'");
      EXPECT_EQ(found.exit, 0) << found.err;
      EXPECT_EQ(FoundMatches(found.out, false),
                ScannedMatches({files[0], files[1], files[2]}, "*4567", false));
    } else {
      ASSERT_TRUE(Sql(version6));
      EXPECT_EQ(StatsHead(), "files: 2\nnotes: " + std::to_string(files[0].serials.size() +
                                                               files[1].serials.size()));
    }
    EXPECT_EQ(SqlNumber(db_, "SELECT value FROM meta WHERE key = 'schema_version'"), 10);
    for (size_t f = shared ? 3 : 2; f < files.size(); ++f) import(f);
    if (HasFatalFailure()) return;
    ExpectTurnsFound(files);
  }
}

// ---------------------------------------------------------------------------
// Notes counted twice across the archive (`archive dups`).

// The CSV line `archive dups` must print for note `row` of `path` in group
// `group`: the grid's texts of that note.
std::string ExpectedDupLine(uint64_t group, const std::string& path, uint64_t row) {
  const TRecognition rec = RecognizeFile(path);
  quorlin_test::TRecordingNotice notice;
  TNoteStream stream;
  if (!rec.known || stream.Open(path, rec.variant, notice) != kLoadOk) return "unreadable " + path;
  TNoteView note;
  while (stream.Next(note)) {
    if (note.index + 1 != row) continue;
    std::string line = std::to_string(group) + ",";
    AppendCsvField(line, path);
    line += "," + std::to_string(row);
    for (int column : {4, 2, 1, 6, 8}) {
      line += ',';
      AppendCsvField(line, NoteCellText(note, column));
    }
    return line;
  }
  return "no row " + std::to_string(row) + " in " + path;
}

constexpr const char* kDupCaptions = "组,文件,序号,冠字号,面额,币种,点钞时间,设备编码";

// Two sorters' files (machines M-A and M-B) of one week in March 2024:
//   a#1 DD00000001 03-15 23:59:00   b#1 DD00000001 03-16 00:01:00  (across midnight)
//   a#2 EE00000001 03-15 08:00:00   b#2 EE00000001 03-16 09:00:00  (25 hours apart)
//   a#3 FF00000001 03-15 10:00:00   b#3 FF00000001 03-15 10:00:00, 50 (another denomination)
//   a#4 GG00000001 03-10 12:00:00   b#4 03-11 12:00:00, b#5 03-12 12:00:00 (a day apart each)
//   a#5 HH**0001   03-15 09:00:00   b#6 HH**0001 03-15 09:00:00   (unreadable)
//   a#6 KK00000001 03-15 09:00:00   b#7 KK00000001 03-15 09:00:00 (the same second)
//   a#7 KK0001     03-15 09:00:00   b#8 KK0001 03-15 09:00:00     (six characters)
//   a#8 KK001      03-15 09:00:00   b#9 KK001 03-15 09:00:00      (five: too short)
//   a#9 LL00000001 03-15 09:00:00 USD   b#10 LL00000001 03-15 09:00:00 CNY (other currencies)
// Every note 100 CNY unless said.
struct TDupFiles {
  std::string a, b;
  std::string Line(uint64_t group, const std::string& name) const {
    return ExpectedDupLine(group, name[0] == 'a' ? a : b, std::stoull(name.substr(1)));
  }
};

TDupFiles WriteDupFiles(const fs::path& root) {
  const auto note = [](const std::string& serial, int day, int hour, int minute,
                       uint64_t value = 100, const std::string& currency = "CNY") {
    TSampleNote n = Note(serial, day, hour, minute, 0, value, 1);
    n.currency = currency;
    return n;
  };
  std::vector<TSampleNote> a = {note("DD00000001", 15, 23, 59),
                                note("EE00000001", 15, 8, 0),
                                note("FF00000001", 15, 10, 0),
                                note("GG00000001", 10, 12, 0),
                                note("HH**0001", 15, 9, 0),
                                note("KK00000001", 15, 9, 0),
                                note("KK0001", 15, 9, 0),
                                note("KK001", 15, 9, 0),
                                note("LL00000001", 15, 9, 0, 100, "USD")};
  std::vector<TSampleNote> b = {note("DD00000001", 16, 0, 1),      note("EE00000001", 16, 9, 0),
                                note("FF00000001", 15, 10, 0, 50), note("GG00000001", 11, 12, 0),
                                note("GG00000001", 12, 12, 0),     note("HH**0001", 15, 9, 0),
                                note("KK00000001", 15, 9, 0),      note("KK0001", 15, 9, 0),
                                note("KK001", 15, 9, 0),           note("LL00000001", 15, 9, 0)};
  for (TSampleNote& n : a) n.machine = "M-A";
  for (TSampleNote& n : b) n.machine = "M-B";
  fs::create_directories(root / "dups");
  TDupFiles files{(root / "dups" / "a.fsn").string(), (root / "dups" / "b.fsn").string()};
  for (const auto& [path, notes] : {std::pair{files.a, a}, std::pair{files.b, b}}) {
    const std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Standard, notes);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Age(path, 60);
  }
  return files;
}

TEST_P(ArchiveTest, DupsAcrossDaysAndMachines) {
  const TDupFiles files = WriteDupFiles(dir_.path());
  // b first: the order of import is not the order of the list.
  const TRun import = Archive("import", Quote(files.b) + " " + Quote(files.a));
  ASSERT_EQ(import.exit, 0) << import.err;
  struct {
    std::string args;
    std::vector<std::vector<std::string>> groups;  // in the order listed
  } cases[] = {
      // A day by default: the chain of GG a day apart each is one group,
      // though its ends are two days apart; KK (the same second) comes a
      // file at a time; DD across midnight; EE 25 hours apart is none.
      {"", {{"a4", "b4", "b5"}, {"a6", "b7"}, {"a7", "b8"}, {"a1", "b1"}}},
      {"--within 1", {{"a4", "b4", "b5"}, {"a6", "b7"}, {"a7", "b8"}, {"a1", "b1"}}},
      {"--within 2", {{"a4", "b4", "b5"}, {"a2", "b2"}, {"a6", "b7"}, {"a7", "b8"}, {"a1", "b1"}}},
      {"--within 0", {{"a6", "b7"}, {"a7", "b8"}}},
      // --from and --to leave notes out before the groups are made.
      {"--from 2024-03-11", {{"b4", "b5"}, {"a6", "b7"}, {"a7", "b8"}, {"a1", "b1"}}},
      {"--from '2024-03-11 12:00:01'", {{"a6", "b7"}, {"a7", "b8"}, {"a1", "b1"}}},
      {"--to '2024-03-16 00:00:59'", {{"a4", "b4", "b5"}, {"a6", "b7"}, {"a7", "b8"}}},
      {"--to 2024-03-16", {{"a4", "b4", "b5"}, {"a6", "b7"}, {"a7", "b8"}, {"a1", "b1"}}},
      {"--from 2024-03-15 --to 2024-03-15 --within 2", {{"a6", "b7"}, {"a7", "b8"}}},
      {"--from 2024-03-16", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun run = Archive("dups", c.args);
    ASSERT_EQ(run.exit, 0) << run.err;
    std::string expected = std::string(kDupCaptions) + "\n";
    for (size_t g = 0; g < c.groups.size(); ++g)
      for (const std::string& name : c.groups[g]) expected += files.Line(g + 1, name) + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }

  // JSON: the same under the captions, 组, 序号 and 面额 as numbers.
  const TRun json = Archive("dups", "--within 0 --format json");
  ASSERT_EQ(json.exit, 0) << json.err;
  const nlohmann::ordered_json array = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(array.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& item : array[1].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"组", "文件", "序号", "冠字号", "面额", "币种",
                                            "点钞时间", "设备编码"}));
  EXPECT_EQ(array[1].at("组"), 1);
  EXPECT_EQ(array[1].at("文件"), files.b);
  EXPECT_EQ(array[1].at("序号"), 7);
  EXPECT_EQ(array[1].at("冠字号"), "KK00000001");
  EXPECT_EQ(array[1].at("面额"), 100);
  EXPECT_EQ(array[1].at("币种"), "CNY");
  EXPECT_EQ(array[1].at("点钞时间"), "2024-03-15 09:00:00");
  EXPECT_EQ(array[1].at("设备编码"), "M-B");
  EXPECT_EQ(array[3].at("组"), 2);
  EXPECT_EQ(Archive("dups", "--from 2024-03-16 --format json").out, "[]\n");

  // What the command line refuses.
  for (const char* args :
       {"--within -1", "--within x", "--within 36501", "--from 2024-02-30", "--format xml"}) {
    SCOPED_TRACE(args);
    const TRun run = Archive("dups", args);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
  }
}

// Currencies are told apart as `find --currency` tells them: CNY and cny
// are one, USD another. On PostgreSQL the server keeps only the notes with a
// neighbour of the same currency close in time: that must be the same rule.
TEST_P(ArchiveTest, DupsTakeACurrencyInEitherCaseAsOne) {
  const auto note = [](const std::string& serial, int minute, const std::string& currency) {
    TSampleNote n = Note(serial, 15, 9, minute, 0, 100, 1);
    n.currency = currency;
    return n;
  };
  fs::create_directories(dir_.path() / "case");
  const std::string a = dir_.Write("case/a.fsn", BuildSampleFile(TVariant::Standard, {
      note("MM00000001", 0, "CNY"), note("NN00000001", 1, "cny"), note("PP00000001", 2, "USD")}));
  const std::string b = dir_.Write("case/b.fsn", BuildSampleFile(TVariant::Standard, {
      note("MM00000001", 10, "cny"), note("NN00000001", 11, "Cny"), note("PP00000001", 12, "CNY")}));
  Age(a, 60);
  Age(b, 60);
  const TRun import = Archive("import", Quote(a) + " " + Quote(b));
  ASSERT_EQ(import.exit, 0) << import.err;
  // find takes them as one: both MM notes for --currency cny.
  EXPECT_EQ(Find("MM00000001 --currency cny").out,
            std::string(kCaption) + "\n" + ExpectedLine(a, 1) + "\n" + ExpectedLine(b, 1) + "\n");
  const TRun run = Archive("dups", "");
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kDupCaptions) + "\n" + ExpectedDupLine(1, a, 1) + "\n" +
                         ExpectedDupLine(1, b, 1) + "\n" + ExpectedDupLine(2, a, 2) + "\n" +
                         ExpectedDupLine(2, b, 2) + "\n");
}

TEST_P(ArchiveTest, DupsWantAnArchiveThatIsThereAndMayFindNone) {
  if (GetParam() == TBackend::Sqlite) {
    const TRun missing = Archive("dups", "");
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("no such archive"), std::string::npos) << missing.err;
  }
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  // AB1234567 twice, 100 CNY at the same second, but one is 残币: results do
  // not matter, so it is a group; nothing else is.
  const TRun run = Archive("dups", "");
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kDupCaptions) + "\n" +
                         ExpectedDupLine(1, set.notes.at("std1").file, 1) + "\n" +
                         ExpectedDupLine(1, set.notes.at("nopic1").file, 1) + "\n");
  // Imported again: nothing changes.
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  EXPECT_EQ(Archive("dups", "").out, run.out);
}

// The groups themselves: chains in time order, notes without a time in none.
TEST(DupChains, ChainsOfNotesEachWithinTheTimeOfTheOneBefore) {
  const auto note = [](int64_t time, const std::string& path, uint64_t row,
                       const std::string& currency = "CNY", uint64_t value = 100) {
    TDupCandidate c;
    c.time = time;
    c.fileId = 1;
    c.note.path = path;
    c.note.row = row;
    c.note.currency = currency;
    c.note.value = value;
    return c;
  };
  struct TCase {
    const char* name;
    int64_t within;
    std::vector<TDupCandidate> notes;
    std::vector<std::pair<uint64_t, uint64_t>> listed;  // group, row
  } cases[] = {
      {"a chain",
       10,
       {note(100, "/f", 1), note(110, "/f", 2), note(120, "/f", 3)},
       {{1, 1}, {1, 2}, {1, 3}}},
      {"a gap splits it",
       10,
       {note(100, "/f", 1), note(111, "/f", 2), note(115, "/f", 3)},
       {{1, 2}, {1, 3}}},
      {"given in any order",
       10,
       {note(120, "/f", 3), note(100, "/f", 1), note(110, "/f", 2)},
       {{1, 1}, {1, 2}, {1, 3}}},
      {"without a time in none",
       10,
       {note(-1, "/f", 1), note(-1, "/f", 2), note(100, "/f", 3), note(-1, "/f", 4)},
       {}},
      {"ties by path, then row",
       0,
       {note(100, "/g", 1), note(100, "/f", 9), note(100, "/f", 2)},
       {{1, 2}, {1, 9}, {1, 1}}},
      {"a currency in either case as one",
       10,
       {note(100, "/f", 1, "CNY"), note(105, "/f", 2, "cny"), note(110, "/f", 3, "Cny"),
        note(100, "/f", 4, "USD"), note(104, "/f", 5, "usd")},
       {{1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
      {"other currencies and values apart",
       10,
       {note(100, "/f", 1), note(100, "/f", 2, "USD"), note(100, "/f", 3, "CNY", 50),
        note(105, "/f", 4, "USD")},
       {{1, 2}, {1, 4}}},
      {"two groups of one serial",
       10,
       {note(100, "/f", 1), note(105, "/f", 2), note(200, "/f", 3), note(201, "/f", 4)},
       {{1, 1}, {1, 2}, {2, 3}, {2, 4}}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDupChains chains(c.within);
    chains.AddSerial("AB12345678", c.notes);
    std::vector<std::pair<uint64_t, uint64_t>> listed;
    EXPECT_TRUE(chains.Deliver([&](const TDupNote& n) {
      listed.emplace_back(n.group, n.note.row);
      return true;
    }));
    EXPECT_EQ(listed, c.listed);
  }
  // Serials that can make no duplicate are left out whatever their notes.
  for (const char* serial : {"AB1234*", "AB12?45", "AB12_45", "AB123"}) {
    TDupChains chains(10);
    std::vector<TDupCandidate> notes = {note(100, "/f", 1), note(100, "/f", 2)};
    chains.AddSerial(serial, notes);
    bool any = false;
    chains.Deliver([&](const TDupNote&) { return any = true; });
    EXPECT_FALSE(any) << serial;
  }
  // Groups in the order of their first notes, across serials.
  TDupChains chains(10);
  std::vector<TDupCandidate> late = {note(500, "/f", 5), note(501, "/f", 6)};
  std::vector<TDupCandidate> early = {note(300, "/f", 7), note(301, "/f", 8)};
  chains.AddSerial("AA00000001", late);
  chains.AddSerial("ZZ00000001", early);
  std::vector<std::pair<uint64_t, uint64_t>> listed;
  EXPECT_FALSE(chains.Deliver([&](const TDupNote& n) {
    listed.emplace_back(n.group, n.note.row);
    return listed.size() < 3;  // stops after the third
  }));
  EXPECT_EQ(listed, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 7}, {1, 8}, {2, 5}}));
}

// ---------------------------------------------------------------------------
// archive prune

// Five files of 2024 for keeping time (wall-clock times, as sorters write them):
//   a#1 PA0000001 03-14 10:00  a#2 PA0000002 03-15 23:59:59  a#3 PA0000003 03-16 00:00
//   a#4 PA0000004 03-20 12:00 (suspect, 20)
//   b#1 PB0000001 02-10 08:00  b#2 PB0000002 02-29 23:00 (10)      all of b before the 16th
//   c#1 PC0000001 no time      c#2 PC0000002 01-05 09:00 (grayscale)
//   d#1 PD0000001 04-02 09:00
//   e#1 PA0000003 03-16 08:00 (counted twice with a#3)  e#2 PB0000001 02-10 09:00 (with b#1)
// Every note 100 CNY genuine unless said.
struct TPruneFiles {
  std::map<char, std::string> paths;
  std::string Line(const std::string& name) const {
    return ExpectedLine(paths.at(name[0]), std::stoull(name.substr(1)));
  }
};

TPruneFiles WritePruneFiles(const fs::path& root) {
  const auto note = [](const std::string& serial, int month, int day, int hour, int minute,
                       int second) {
    TSampleNote n = Note(serial, day, hour, minute, second, 100, 1);
    n.month = month;
    return n;
  };
  TSampleNote a4 = note("PA0000004", 3, 20, 12, 0, 0), b2 = note("PB0000002", 2, 29, 23, 0, 0);
  a4.authFlag = 0;
  a4.denomination = 20;
  b2.denomination = 10;
  // The grayscale layout keeps whole years: one before 1970 is no time.
  TSampleNote c1 = note("PC0000001", 3, 1, 0, 0, 0), c2 = note("PC0000002", 1, 5, 9, 0, 0);
  c1.year = 1960;
  c1.authFlag = c2.authFlag = 0;
  const std::map<char, std::vector<TSampleNote>> notes = {
      {'a', {note("PA0000001", 3, 14, 10, 0, 0), note("PA0000002", 3, 15, 23, 59, 59),
             note("PA0000003", 3, 16, 0, 0, 0), a4}},
      {'b', {note("PB0000001", 2, 10, 8, 0, 0), b2}},
      {'c', {c1, c2}},
      {'d', {note("PD0000001", 4, 2, 9, 0, 0)}},
      {'e', {note("PA0000003", 3, 16, 8, 0, 0), note("PB0000001", 2, 10, 9, 0, 0)}},
  };
  TPruneFiles files;
  fs::create_directories(root / "prune");
  for (const auto& [name, list] : notes) {
    const bool gray = name == 'c';
    const std::string path =
        (root / "prune" / (std::string(1, name) + (gray ? ".wrf" : ".fsn"))).string();
    const std::vector<unsigned char> bytes =
        BuildSampleFile(gray ? TVariant::Wrf : TVariant::Standard, list);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Age(path, 60);
    files.paths[name] = path;
  }
  return files;
}

TEST_P(ArchiveTest, PruneRemovesTheNotesBeforeADateAndWhatHangsOnThem) {
  const TPruneFiles files = WritePruneFiles(dir_.path());
  const std::string folder = (dir_.path() / "prune").string();
  ASSERT_EQ(Archive("import", Quote(folder)).exit, 0);
  for (const char* pattern : {"PA0000001", "PA0000003", "PB00*", "PD0000001"})
    ASSERT_EQ(Archive("watchlist add", pattern).exit, 0) << pattern;
  const int64_t picturesBefore =
      GetParam() == TBackend::Sqlite ? SqlNumber(db_, "SELECT count(*) FROM pictures") : 0;

  const TRun prune = Archive("prune", "--before 2024-03-16");
  ASSERT_EQ(prune.exit, 0) << prune.err;
  EXPECT_EQ(prune.out, "6 notes removed\n");

  // What is left, found as before: the note without a time first. Searches
  // by the whole serial, by its start, and by runs anywhere in it (the
  // index of runs) show no note that is gone.
  const std::string all = std::string(kCaption) + "\n" + files.Line("c1") + "\n" +
                          files.Line("a3") + "\n" + files.Line("e1") + "\n" + files.Line("a4") +
                          "\n" + files.Line("d1") + "\n";
  struct {
    std::string pattern;
    std::vector<std::string> found;
  } searches[] = {
      {"'*'", {"c1", "a3", "e1", "a4", "d1"}},
      {"PA0000001", {}},
      {"PB*", {}},
      {"'*0000001'", {"c1", "d1"}},
      {"'*A000000*'", {"a3", "e1", "a4"}},
      {"'PB000000?'", {}},
      {"'*C00000*'", {"c1"}},
  };
  for (const auto& c : searches) {
    std::string expected = std::string(kCaption) + "\n";
    for (const std::string& name : c.found) expected += files.Line(name) + "\n";
    const TRun find = Find(c.pattern);
    EXPECT_EQ(find.exit, 0) << c.pattern << ": " << find.err;
    EXPECT_EQ(find.out, expected) << c.pattern;
  }
  EXPECT_EQ(Find("'*'").out, all);

  // The files stay (their hashes keep them from being imported again); the
  // counts and amounts are those of the notes left, as an archive of just
  // those notes has them.
  EXPECT_EQ(StatsHead(), "files: 5\nnotes: 5");
  {
    TScratchDir other;
    TSampleNote a3 = Note("PA0000003", 16, 0, 0, 0, 100, 1), a4 = Note("PA0000004", 20, 12, 0, 0, 20, 0);
    TSampleNote c1 = Note("PC0000001", 1, 0, 0, 0, 100, 0), d1 = Note("PD0000001", 2, 9, 0, 0, 100, 1);
    c1.year = 1960;
    d1.month = 4;
    const auto write = [&](const std::string& name, TVariant variant,
                           const std::vector<TSampleNote>& list) {
      const std::string path = (other.path() / name).string();
      const std::vector<unsigned char> bytes = BuildSampleFile(variant, list);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      Age(path, 60);
      return Quote(path);
    };
    const std::string kept =
        write("kept.fsn", TVariant::Standard, {a3, a4, d1, Note("PA0000003", 16, 8, 0, 0, 100, 1)}) +
        " " + write("kept.wrf", TVariant::Wrf, {c1});
    const std::string reference = (other.path() / "reference.db").string();
    ASSERT_EQ(Cli("archive import --db " + Quote(reference) + " " + kept).exit, 0);
    const std::string want = Cli("archive stats --db " + Quote(reference)).out;
    const std::string got = Archive("stats", "").out;
    EXPECT_EQ(got.substr(got.find("\n\n")), want.substr(want.find("\n\n")));
  }

  // Only the hits of notes that are left; dups only among them.
  const TRun hits = Archive("watchlist hits", "");
  ASSERT_EQ(hits.exit, 0) << hits.err;
  EXPECT_EQ(Lines(hits.out).size(), 4u) << hits.out;  // the caption, a#3, e#1, d#1
  for (const char* gone : {"PA0000001", "PB0000001", "PB0000002"})
    EXPECT_EQ(hits.out.find(gone), std::string::npos) << gone << "\n" << hits.out;
  const TRun dups = Archive("dups", "");
  ASSERT_EQ(dups.exit, 0) << dups.err;
  EXPECT_EQ(dups.out, std::string(kDupCaptions) + "\n" +
                          ExpectedDupLine(1, files.paths.at('a'), 3) + "\n" +
                          ExpectedDupLine(1, files.paths.at('e'), 1) + "\n");

  // The pictures of the notes left read back; the rows of a file wholly
  // gone are gone with it.
  const fs::path images = dir_.path() / "images";
  const TRun pictures = Find("'*' --images " + Quote(images.string()));
  EXPECT_EQ(pictures.exit, 0) << pictures.err;
  EXPECT_NE(pictures.err.find("5 pictures"), std::string::npos) << pictures.err;
  if (GetParam() == TBackend::Sqlite) {
    EXPECT_LT(SqlNumber(db_, "SELECT count(*) FROM pictures"), picturesBefore);
  } else {
    // Whole months before the date are dropped, not emptied.
    EXPECT_EQ(TPgServer::ValueOn(db_, "SELECT count(*) FROM pg_inherits i JOIN pg_class c"
                                      " ON c.oid = i.inhrelid WHERE i.inhparent = 'notes'::regclass"
                                      " AND c.relname IN ('notes_p202401', 'notes_p202402')"),
              "0");
    // The month the date falls in keeps its notes from the date on.
    EXPECT_EQ(TPgServer::ValueOn(db_, "SELECT count(*) FROM notes_p202403"), "3");
  }

  // Nothing comes back: the files are still known, and a second prune
  // finds nothing more. A new file goes in as before, and is found.
  const TRun again = Archive("import", Quote(folder));
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_NE(again.out.find("0 files imported"), std::string::npos) << again.out;
  EXPECT_EQ(Archive("prune", "--before 2024-03-16").out, "0 notes removed\n");
  EXPECT_EQ(Find("'*'").out, all);
  const std::string later = (dir_.path() / "later.fsn").string();
  {
    TSampleNote n = Note("PA0000009", 1, 9, 0, 0, 100, 1), old = Note("PF0000001", 1, 9, 0, 0, 5, 1);
    n.month = 5;
    old.month = 2;  // into a month that was dropped
    const std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Standard, {n, old});
    std::ofstream(later, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Age(later, 60);
  }
  const TRun imported = Archive("import", Quote(later));
  EXPECT_EQ(imported.exit, 0) << imported.err;
  EXPECT_EQ(Find("'*A000000*'").out, std::string(kCaption) + "\n" + files.Line("a3") + "\n" +
                                         files.Line("e1") + "\n" + files.Line("a4") + "\n" +
                                         ExpectedLine(later, 1) + "\n");
  EXPECT_EQ(Find("PF0000001").out, std::string(kCaption) + "\n" + ExpectedLine(later, 2) + "\n");
  EXPECT_EQ(StatsHead(), "files: 6\nnotes: 7");
}

TEST_P(ArchiveTest, PruneWantsAnArchiveThatIsThereAndATime) {
  const std::string missing = (dir_.path() / "none.db").string();
  struct {
    std::string args;
    int exit;
  } cases[] = {
      {"archive prune --db " + Quote(GetParam() == TBackend::Sqlite ? missing : db_ + "x") +
           " --before 2024-01-01",
       1},
      {"archive prune --db " + Quote(db_) + " --before 2024-02-30", 2},
      {"archive prune --db " + Quote(db_) + " --before yesterday", 2},
      {"archive prune --db " + Quote(db_), 2},
  };
  for (const auto& c : cases) {
    const TRun run = Cli(c.args);
    EXPECT_EQ(run.exit, c.exit) << c.args << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.args;
  }
  EXPECT_FALSE(fs::exists(missing));
}

// ---------------------------------------------------------------------------
// The watch list: entries added, listed and removed; notes found on it when
// they are imported and when an entry is added; the CSV a list comes in.

// UTF-8 text as GBK bytes, as a spreadsheet saves a list in a Chinese locale.
std::string Utf8ToGbk(const std::string& text) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(text.data());
  size_t srcLeft = text.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - dstLeft);
  return out;
}

// A time as the command line takes and prints it, in this process's zone
// (the commands run in the same one).
std::string LocalText(int64_t t) {
  const std::time_t at = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&at, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

int64_t FromLocalText(const std::string& text) {
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return -1;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

std::string CurrentUser() {
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid());
}

class ArchiveWatchListTest : public ArchiveTest {
 protected:
  TRun Watch(const std::string& sub, const std::string& rest = "") {
    return Archive("watchlist " + sub, rest);
  }
  // `watchlist add`'s id, or -1 (with the failure recorded).
  int64_t Add(const std::string& args, uint64_t expectedNotes) {
    const TRun run = Watch("add", args);
    EXPECT_EQ(run.exit, 0) << args << ": " << run.err;
    EXPECT_NE(run.err.find(": " + std::to_string(expectedNotes) +
                           (expectedNotes == 1 ? " note" : " notes") + " in the archive on it\n"),
              std::string::npos)
        << args << ": " << run.err;
    return run.exit == 0 ? std::atoll(run.out.c_str()) : -1;
  }
  // `watchlist list --format json`, parsed.
  nlohmann::json List() {
    const TRun run = Watch("list", "--format json");
    EXPECT_EQ(run.exit, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
  }
  // The hits as "entry file#row", in the order `hits` lists them, and the
  // time each was found.
  struct THits {
    std::vector<std::string> notes;
    std::vector<int64_t> foundAt;
  };
  THits Hits(const std::string& rest = "") {
    const TRun run = Watch("hits", "--format json " + rest);
    EXPECT_EQ(run.exit, 0) << run.err;
    THits hits;
    const nlohmann::json array = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(array.is_array()) << run.out;
    if (!array.is_array()) return hits;
    for (const auto& h : array) {
      hits.notes.push_back(h.value("名单编号", "?") + " " + h.value("文件", "?") + "#" +
                           h.value("序号", "?"));
      hits.foundAt.push_back(FromLocalText(h.value("发现时间", "")));
    }
    return hits;
  }
  static std::string HitOf(int64_t entry, const TNoteRef& ref) {
    return std::to_string(entry) + " " + ref.file + "#" + std::to_string(ref.row);
  }
  // A number the archive's SQL gives.
  int64_t Number(const std::string& sql) {
    if (GetParam() == TBackend::Sqlite) return SqlNumber(db_, sql);
    return std::atoll(TPgServer::ValueOn(db_, sql).c_str());
  }
  std::string WriteCsv(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveWatchListTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgres), BackendName);

// Entries are listed with who added them and when, held to a currency or a
// denomination when given; each checks the notes already stored at once. An
// entry removed takes its hits with it, and an archive whose list is empty
// again imports as one that never had one.
TEST_P(ArchiveWatchListTest, EntriesAreAddedListedAndRemoved) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const auto before = static_cast<int64_t>(std::time(nullptr));
  const int64_t ab12 = Add("'ab12*' --reason stolen", 3);
  const int64_t cny = Add("'*5555*' --currency cny --denomination 10", 1);
  const int64_t usd = Add("'XY000000?' --currency USD", 2);
  const int64_t none = Add("'XY000000?' --currency CNY", 0);
  const int64_t value = Add("'AB*7' --denomination 100 --reason 'large notes'", 3);
  const auto after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(ab12, 1);
  EXPECT_EQ(value, 5);

  const TRun csv = Watch("list");
  ASSERT_EQ(csv.exit, 0) << csv.err;
  const std::vector<std::string> lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 6u) << csv.out;
  EXPECT_EQ(lines[0], "编号,冠字号,币种,面额,原因,添加时间,添加人");
  const std::string user = CurrentUser();
  const std::string added = lines[1].substr(std::string("1,AB12*,,,stolen,").size(), 19);
  EXPECT_EQ(lines[1], "1,AB12*,,,stolen," + added + "," + user);
  EXPECT_GE(FromLocalText(added), before);
  EXPECT_LE(FromLocalText(added), after);
  EXPECT_EQ(lines[2].rfind("2,*5555*,cny,10,,", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("3,XY000000?,USD,,,", 0), 0u) << lines[3];
  EXPECT_EQ(lines[5].rfind("5,AB*7,,100,large notes,", 0), 0u) << lines[5];
  const nlohmann::json list = List();
  ASSERT_EQ(list.size(), 5u) << list.dump();
  EXPECT_EQ(list[1], nlohmann::json({{"编号", "2"}, {"冠字号", "*5555*"}, {"币种", "cny"},
                                     {"面额", "10"}, {"原因", ""},
                                     {"添加时间", list[1].value("添加时间", "")},
                                     {"添加人", user}}));

  const auto& n = set.notes;
  std::vector<std::string> expected = {
      HitOf(ab12, n.at("std1")), HitOf(ab12, n.at("nopic1")), HitOf(ab12, n.at("std3")),
      HitOf(cny, n.at("std2")),  HitOf(usd, n.at("f18_1")),   HitOf(usd, n.at("f18_2")),
      HitOf(value, n.at("wrf1")), HitOf(value, n.at("std1")), HitOf(value, n.at("nopic1"))};
  std::vector<std::string> hits = Hits().notes;
  std::sort(hits.begin(), hits.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hits, expected);
  (void)none;

  // Removed, an entry's hits go; an id that is not there is told, and the
  // others are removed all the same.
  const TRun removed = Watch("remove", std::to_string(ab12) + " 99");
  EXPECT_EQ(removed.exit, 1);
  EXPECT_EQ(removed.out, "1 entry removed\n");
  EXPECT_NE(removed.err.find("no entry 99 on the watch list"), std::string::npos) << removed.err;
  EXPECT_EQ(List().size(), 4u);
  EXPECT_EQ(Number("SELECT count(*) FROM watch_hits WHERE entry_id = 1"), 0);
  EXPECT_EQ(Hits().notes.size(), 6u);
  const TRun all = Watch("remove", "2 3 4 5");
  EXPECT_EQ(all.exit, 0) << all.err;
  EXPECT_EQ(all.out, "4 entries removed\n");
  EXPECT_EQ(Watch("list").out, lines[0] + "\n");
  EXPECT_EQ(Watch("list", "--format json").out, "[]\n");
  EXPECT_EQ(Watch("hits").out,
            "名单编号,原因,发现时间,文件,序号,冠字号,面额,币种,版别,点钞时间,鉴别,设备编码\n");

  // No list: an import's lines say nothing of one.
  const std::string more = dir_.Write(
      "more.fsn", BuildSampleFile(TVariant::Standard, {Note("AB1200001", 18, 8, 0, 0, 100, 1)}));
  const TRun import = Archive("import", "--now " + Quote(more));
  EXPECT_EQ(import.exit, 0) << import.err;
  EXPECT_EQ(import.err, more + ": imported 1 note\n");
  EXPECT_EQ(import.out, "1 file imported (1 note), 0 already in the archive, 0 not record files, "
                        "0 not imported\n");
  // Ids are not used again.
  EXPECT_EQ(Add("AB1200001", 1), 6);
}

// Every note imported is checked against the list: each file's line says how
// many of its notes are on it, a note on two entries counted once, and the
// summary adds them up. Hits are listed newest first; --from and --to narrow
// by the time a hit was found.
TEST_P(ArchiveWatchListTest, NotesAreFoundAtImportAndWhenAnEntryIsAdded) {
  const int64_t ab12 = Add("'AB12*' --reason r1", 0);  // makes the archive
  const int64_t run = Add("'*234*' --reason r2", 0);
  const int64_t fifty = Add("'*99999' --denomination 50", 0);
  const int64_t ten = Add("'CD5*' --denomination 100", 0);  // the note is a 10
  const int64_t usd = Add("'*000000?' --currency usd", 0);
  const TSampleSet set = WriteSampleSet(dir_.path());
  const TRun import = Archive("import", Quote(set.folder));
  ASSERT_EQ(import.exit, 0) << import.err;
  EXPECT_EQ(import.out,
            "5 files imported (9 notes, 5 on the watch list), 0 already in the archive, 0 not "
            "record files, 0 not imported\n");
  for (const char* line : {"in/standard.fsn: imported 4 notes, 2 on the watch list\n",
                           "in/sub/nopic.fsn: imported 1 note, 1 on the watch list\n",
                           "in/sub/deeper/fsn2018.fsn: imported 2 notes, 2 on the watch list\n",
                           "in/wrf.dat: imported 1 note, 0 on the watch list\n",
                           "in/zh.fsn: imported 1 note, 0 on the watch list\n"})
    EXPECT_NE(import.err.find(line), std::string::npos) << line << import.err;

  const auto& n = set.notes;
  std::vector<std::string> expected = {
      HitOf(ab12, n.at("std1")),  HitOf(ab12, n.at("nopic1")), HitOf(ab12, n.at("std3")),
      HitOf(run, n.at("std1")),   HitOf(run, n.at("nopic1")),  HitOf(fifty, n.at("std3")),
      HitOf(usd, n.at("f18_1")),  HitOf(usd, n.at("f18_2"))};
  THits atImport = Hits();
  std::vector<std::string> sorted = atImport.notes;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_TRUE(std::is_sorted(atImport.foundAt.rbegin(), atImport.foundAt.rend()));
  (void)ten;

  // The hits of the import an hour back; an entry added now finds its note
  // at once, and its hit comes first.
  ASSERT_TRUE(Sql("UPDATE watch_hits SET found_at = found_at - 3600"));
  const auto now = static_cast<int64_t>(std::time(nullptr));
  const int64_t zh = Add("'ZH00000?1' --reason 'seen at the counter'", 1);
  const THits all = Hits();
  ASSERT_EQ(all.notes.size(), expected.size() + 1);
  EXPECT_EQ(all.notes[0], HitOf(zh, n.at("zh1")));
  EXPECT_GE(all.foundAt[0], now);
  EXPECT_LE(all.foundAt[1], now - 3600 + 5);
  const std::string half = Quote(LocalText(now - 1800));
  EXPECT_EQ(Hits("--from " + half).notes, std::vector<std::string>{HitOf(zh, n.at("zh1"))});
  EXPECT_EQ(Hits("--to " + half).notes.size(), expected.size());
  EXPECT_EQ(Hits("--from " + half + " --to " + Quote(LocalText(now - 1))).notes.size(), 0u);

  // The CSV: the entry, its reason and when it was found, then the note as
  // `find` lists it.
  const TRun csv = Watch("hits", "--from " + half);
  ASSERT_EQ(csv.exit, 0) << csv.err;
  const std::vector<std::string> lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 2u) << csv.out;
  EXPECT_EQ(lines[0], "名单编号,原因,发现时间,文件,序号,冠字号,面额,币种,版别,点钞时间,鉴别,设备编码");
  EXPECT_EQ(lines[1], std::to_string(zh) + ",seen at the counter," + LocalText(all.foundAt[0]) +
                          "," + ExpectedLine(n.at("zh1").file, 1));

  // A list of two entries on one note counts the note once.
  const std::string both = WriteCsv("both.csv", "冠字号,原因\nXY0000001,a\n*00001,b\n");
  const TRun twice = Watch("import", Quote(both));
  EXPECT_EQ(twice.exit, 0) << twice.err;
  EXPECT_EQ(twice.out, "2 entries added, 2 notes in the archive on them\n");  // f18_1 and zh1
}

// A note already stored is found when an entry is added: its hit bears the
// time the entry was added, however long after that the check runs, and
// whether the notes are checked by a search an entry or (a long list, on
// SQLite) in one pass. Each entry here was added a minute after the one
// before, long ago.
TEST_P(ArchiveWatchListTest, ANoteStoredBeforeIsFoundAtTheTimeItsEntryWasAdded) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  constexpr int64_t kAdded = 1710936000;  // 2024-03-20 12:00:00 UTC
  for (const size_t fillers : {size_t{0}, size_t{80}}) {
    SCOPED_TRACE(std::to_string(fillers) + " entries besides");
    std::string error;
    const std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
    ASSERT_TRUE(archive) << error;
    std::vector<TWatchEntry> entries(fillers + 2);
    for (size_t i = 0; i < fillers; ++i) entries[i].pattern = "QQ" + std::to_string(100000 + i);
    entries[fillers].pattern = "AB12*";  // std1, nopic1, std3
    entries[fillers + 1].pattern = "XY0*";  // f18_1, f18_2
    entries[fillers + 1].currency = "usd";
    entries[fillers + 1].denomination = 20;
    for (size_t i = 0; i < entries.size(); ++i)
      entries[i].addedAt = kAdded + 60 * static_cast<int64_t>(i);
    uint64_t notes = 0;
    ASSERT_TRUE(archive->AddWatchEntries(entries, notes)) << archive->Error();
    EXPECT_EQ(notes, 5u);
    std::map<int64_t, int64_t> addedAt;  // of this round's entries, by id
    for (const TWatchEntry& e : entries) addedAt[e.id] = e.addedAt;
    size_t hits = 0;
    ASSERT_TRUE(archive->WatchHits(std::nullopt, std::nullopt, [&](const TWatchHit& h) {
      if (!addedAt.count(h.entryId)) return true;
      ++hits;
      EXPECT_EQ(h.foundAt, addedAt.at(h.entryId)) << "entry " << h.entryId;
      return true;
    })) << archive->Error();
    EXPECT_EQ(hits, 5u);
  }
}

// A list of many entries checks the stored notes in one pass on SQLite
// (searches of their own on PostgreSQL): the same notes either way, held to
// the currencies and denominations asked for.
TEST_P(ArchiveWatchListTest, ALongListFindsWhatEachEntryFinds) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  std::string csv = "原因,面额,冠字号,币种\n";
  for (int i = 0; i < 90; ++i) csv += "filler," + std::string(i % 3 ? "" : "100") + ",QQ" +
                                      std::to_string(100000 + i) + (i % 2 ? "*" : "") + ",\n";
  csv += "a,,AB12*,\n";            // entry 91: std1 nopic1 std3
  csv += "b,,*234*,CNY\n";         // 92: std1 nopic1
  csv += "c,20,XY0*,usd\n";        // 93: f18_1 f18_2
  csv += "d,5,ZH0000001,\n";       // 94: zh1
  csv += "e,10,ZH0000001,\n";      // 95: none
  csv += "f,,*777*,USD\n";         // 96: none
  csv += "g,,*A?1?3*,\n";          // 97: std1 nopic1 (no run of three)
  const TRun run = Watch("import", Quote(WriteCsv("long.csv", csv)));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "97 entries added, 6 notes in the archive on them\n");
  const auto& n = set.notes;
  std::vector<std::string> expected = {
      HitOf(91, n.at("std1")),  HitOf(91, n.at("nopic1")), HitOf(91, n.at("std3")),
      HitOf(92, n.at("std1")),  HitOf(92, n.at("nopic1")), HitOf(93, n.at("f18_1")),
      HitOf(93, n.at("f18_2")), HitOf(94, n.at("zh1")),    HitOf(97, n.at("std1")),
      HitOf(97, n.at("nopic1"))};
  std::vector<std::string> hits = Hits().notes;
  std::sort(hits.begin(), hits.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hits, expected);
  const nlohmann::json list = List();
  ASSERT_EQ(list.size(), 97u);
  EXPECT_EQ(list[0]["冠字号"], "QQ100000");
  EXPECT_EQ(list[0]["面额"], "100");
  EXPECT_EQ(list[1]["冠字号"], "QQ100001*");
  EXPECT_EQ(list[1]["面额"], "");
  EXPECT_EQ(list[92]["币种"], "usd");
}

// Lists as spreadsheets save them: UTF-8 with or without a byte-order mark,
// or GBK; CR LF or LF; the columns in any order, others left alone, empty
// lines skipped, quoted fields with commas, quotes and line ends.
TEST_P(ArchiveWatchListTest, ListsAreReadInUtf8OrGbk) {
  const std::string text =
      "备注,原因,冠字号,面额\r\n"
      "x,\"挂失, 支行\"\"一\"\"\",ab1234567,100\r\n"
      ",,,\r\n"
      "\r\n"
      "y,\"两行\r\n的原因\",*99999,\r\n"
      "z,伪钞,O'B_1%,\r\n";
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8.csv", text},
      {"bom.csv", "\xEF\xBB\xBF" + text},
      {"gbk.csv", Utf8ToGbk(text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty()) << "iconv cannot write GBK";
    if (GetParam() == TBackend::Sqlite) {
      fs::remove(db_);
    } else {
      TPgServer::Get().DropDatabase(db_);
      db_ = TPgServer::Get().NewDatabase();
    }
    const TRun run = Watch("import", Quote(WriteCsv(c.name, c.bytes)));
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "3 entries added, 0 notes in the archive on them\n");
    const nlohmann::json list = List();
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(list[0]["冠字号"], "AB1234567");
    EXPECT_EQ(list[0]["原因"], "挂失, 支行\"一\"");
    EXPECT_EQ(list[0]["面额"], "100");
    EXPECT_EQ(list[0]["币种"], "");
    EXPECT_EQ(list[1]["冠字号"], "*99999");
    EXPECT_EQ(list[1]["原因"], "两行\r\n的原因");
    EXPECT_EQ(list[2]["冠字号"], "O'B_1%");
    EXPECT_EQ(list[2]["原因"], "伪钞");
  }
}

// A bad line is told with its number in the file (the caption row is line
// 1, a quoted field's lines all count), and nothing of the file is added.
TEST_P(ArchiveWatchListTest, ABadLineIsToldAndNothingIsAdded) {
  ASSERT_EQ(Add("'ZZZ*'", 0), 1);
  struct {
    const char* name;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"no serial column", "原因,面额\nx,100\n", "line 1: no column named 冠字号"},
      {"two serial columns", "冠字号,冠字号\nAB1,AB2\n", "line 1: two columns named 冠字号"},
      {"empty", "", "line 1: no caption row"},
      {"utf-16", std::string("\xFF\xFE\x20\x51", 4), "line 1: UTF-16 text"},
      {"too few known characters", "冠字号\nAB123\nA*\n",
       "line 3: the pattern 'A*' has 1 known character (* and ? are not)"},
      {"only wildcards", "冠字号,原因\nAB123,x\n\"*?*\",y\n",
       "line 3: the pattern '*?*' has 0 known characters"},
      {"no serial", "冠字号,原因\nAB123,x\n ,y\n", "line 3: 冠字号 is empty"},
      {"a word for a denomination", "冠字号,面额\nAB123,100\nAB124,ten\n",
       "line 3: 面额 'ten' is not a whole number"},
      {"a negative denomination", "面额,冠字号\n-5,AB123\n", "line 2: 面额 '-5' is not a whole number"},
      {"after a field of two lines", "冠字号,原因\nAB123,\"a\nb\"\nAB\n",
       "line 4: the pattern 'AB' has 2 known characters"},
      {"a quote left open", "冠字号,原因\nAB123,\"open\nAB124,x\n", "line 2: a quoted field is not closed"},
      {"text after a closing quote", "冠字号,原因\nAB123,\"a\"b\n",
       "line 2: text after a quoted field's closing quote"},
      {"neither UTF-8 nor GBK", Utf8ToGbk("冠字号\nAB123\n") + "AB\xFF\xFF\n",
       "line 3: neither UTF-8 nor GBK text"},
      {"a bad byte in UTF-8", "冠字号,原因\nAB123,被盗\nAB124,x\nAB125,\xB1\xBB\n",
       "line 4: byte 0xB1 is not UTF-8 text, as the file before it is"},
      {"a NUL", std::string("冠字号,原因\nAB123,a") + '\0' + "b\n",
       "line 2: the reason is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteCsv("bad.csv", c.bytes);
    const TRun run = Watch("import", Quote(path));
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find(path + ": " + c.why), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; nothing added\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(List().size(), 1u);
  }
  const TRun missing = Watch("import", Quote((dir_.path() / "none.csv").string()));
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("none.csv: cannot be read"), std::string::npos) << missing.err;
}

// Patterns and reasons are data: quotes, SQL, LIKE's % and _, backslashes
// and very long texts are kept and matched as they are (a pattern's letters
// in upper case).
TEST_P(ArchiveWatchListTest, HostilePatternsAndReasonsAreData) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const std::string longReason(20000, 'r');
  struct {
    std::string pattern, reason;
    uint64_t notes;
  } cases[] = {
      {"O'B_1%", "exact, with a quote", 1},
      {"*'B_1*", "\"quoted\", 'single'", 1},
      {"*_1%", "'); DROP TABLE watch_entries; --", 1},
      {"%%%", "% matches no other character", 0},
      {"__1*", "_ matches only itself", 0},
      {"*B\\_1*", "back\\slash", 0},
      {"'; DROP TABLE notes; --", "a line\nand another", 0},
      {"*' OR '1'='1", longReason, 0},
      {std::string(3000, 'q') + "*", "a long prefix", 0},
  };
  std::vector<std::string> hits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const int64_t id =
        Add(Quote(c.pattern) + " --reason " + Quote(c.reason), c.notes);
    if (c.notes) hits.push_back(HitOf(id, set.notes.at("std4")));
  }
  const nlohmann::json list = List();
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(list[i]["冠字号"], UpperAscii(cases[i].pattern));
    EXPECT_EQ(list[i]["原因"], cases[i].reason);
  }
  EXPECT_EQ(Hits().notes.size(), hits.size());
  std::vector<std::string> found = Hits().notes;
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, hits);
  // Imported later, the same notes are found by the same entries, and no others.
  const std::string again = dir_.Write(
      "again.fsn", BuildSampleFile(TVariant::Standard, {Note("O'B_1%", 20, 8, 0, 0, 20, 1),
                                                        Note("AB1_1%", 20, 8, 0, 1, 20, 1),
                                                        Note("OXB%1_", 20, 8, 0, 2, 20, 1)}));
  const TRun import = Archive("import", "--now " + Quote(again));
  EXPECT_EQ(import.exit, 0) << import.err;
  // O'B_1% on three entries; AB1_1% on *_1%.
  EXPECT_EQ(import.err, again + ": imported 3 notes, 2 on the watch list\n");
  EXPECT_EQ(StatsHead(), "files: 6\nnotes: 12");
}

// An archive of the version before the watch list gets its tables when it is
// first opened, and its notes are checked against an entry added then.
TEST_P(ArchiveWatchListTest, AnArchiveWithoutAWatchListGetsOne) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  const bool sqlite = GetParam() == TBackend::Sqlite;
  ASSERT_TRUE(Sql(std::string("DROP TABLE watch_hits; DROP TABLE watch_entries;") +
                  (sqlite ? "DELETE FROM sqlite_sequence;" : "") +
                  "UPDATE meta SET value = '" + (sqlite ? "4" : "2") +
                  "' WHERE key = 'schema_version'"));
  EXPECT_EQ(Watch("list").out, "编号,冠字号,币种,面额,原因,添加时间,添加人\n");
  EXPECT_EQ(Number("SELECT value FROM meta WHERE key = 'schema_version'"), sqlite ? 10 : 7);
  EXPECT_EQ(Add("'*1234*'", 2), 1);
  EXPECT_EQ(Hits().notes.size(), 2u);
  EXPECT_EQ(Find("AB1234567").out, ExpectedFind(set, {"std1", "nopic1"}));
}

TEST(ArchiveCommandLine, WrongWatchListCommandLinesExitWith2) {
  TScratchDir dir;
  const std::string db = Quote((dir.path() / "w.db").string());
  struct {
    std::string args;
    std::string said;
  } cases[] = {
      {"archive watchlist", ""},
      {"archive watchlist purge --db " + db, ""},
      {"archive watchlist add --db " + db + " AB", "has 2 known characters"},
      {"archive watchlist add --db " + db + " 'A*B?'", "has 2 known characters"},
      {"archive watchlist add --db " + db + " '*'", "has 0 known characters"},
      {"archive watchlist add --db " + db + " ABC --denomination ten", ""},
      {"archive watchlist add --db " + db, ""},
      {"archive watchlist add --db " + db + " ABC --reason \"$(printf '\\377')\"", "not UTF-8"},
      {"archive watchlist import --db " + db, ""},
      {"archive watchlist remove --db " + db, ""},
      {"archive watchlist remove --db " + db + " 1 x", ""},
      {"archive watchlist remove --db " + db + " 0", ""},
      {"archive watchlist list --db " + db + " --format xml", ""},
      {"archive watchlist hits --db " + db + " --from 2024-13-01", ""},
      {"archive watchlist hits --db " + db + " --to '2024-01-01 25:00:00'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun run = Cli(c.args);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_EQ(run.out, "");
    if (!c.said.empty()) {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "w.db"));
  }
}

// The matcher gives what the rules give note by note: SerialMatches, the
// currency in either case and the denomination, each entry once, whatever
// the entry is filed under.
TEST(WatchMatcher, GivesWhatTheRulesGiveNoteByNote) {
  std::mt19937 random(20240315);
  const std::string alphabet = "AB0123";
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const auto serial = [&] {
    std::string s;
    const size_t length = 4 + pick(7);
    for (size_t i = 0; i < length; ++i) s += alphabet[pick(alphabet.size())];
    if (pick(20) == 0) s.insert(pick(s.size()), "冠");
    return s;
  };
  std::vector<TWatchEntry> entries;
  for (int i = 0; i < 600; ++i) {
    TWatchEntry e;
    e.id = 1000 + i;
    std::string s = serial();
    switch (pick(6)) {
      case 0: break;                                                  // exact
      case 1: s = s.substr(0, 1 + pick(s.size())) + "*"; break;       // a prefix
      case 2: s = "*" + s.substr(pick(s.size())); break;              // a suffix
      case 3: s = "*" + s.substr(pick(s.size() / 2), 3 + pick(3)) + "*"; break;
      case 4:  // two characters unknown (not within 冠)
        for (int k = 0; k < 2; ++k)
          if (const size_t at = pick(s.size()); !(s[at] & 0x80)) s[at] = '?';
        break;
      case 5: s = "*" + s.substr(0, 1) + "?" + s.substr(1, 1) + "*" + s.substr(2, 1); break;
    }
    if (pick(4) == 0) s = UpperAscii(s) == s ? std::string(1, 'a') + s.substr(1) : s;
    e.pattern = s;
    if (pick(5) == 0) e.currency = pick(2) ? "cny" : "USD";
    if (pick(5) == 0) e.denomination = pick(2) ? 100 : 50;
    entries.push_back(e);
    if (pick(20) == 0) {  // the same pattern twice
      e.id += 5000;
      entries.push_back(e);
    }
  }
  entries.push_back({9999, "AAA*", std::nullopt, std::nullopt, "", 0, ""});
  entries.push_back({9998, "*AAA*", std::nullopt, std::nullopt, "", 0, ""});
  const TWatchMatcher matcher(entries);
  ASSERT_FALSE(matcher.Empty());
  std::vector<std::string> serials = {"AAAAAAA", "AAA", "", "A", "冠冠冠冠"};
  for (int i = 0; i < 20000; ++i) serials.push_back(serial());
  size_t matched = 0;
  for (const std::string& key : serials) {
    for (const char* currency : {"CNY", "usd"}) {
      for (const uint64_t value : {uint64_t{100}, uint64_t{50}}) {
        std::vector<int64_t> expected, ids = {-1};
        for (const TWatchEntry& e : entries)
          if (SerialMatches(UpperAscii(e.pattern), key) &&
              (!e.currency || UpperAscii(*e.currency) == UpperAscii(currency)) &&
              (!e.denomination || *e.denomination == value))
            expected.push_back(e.id);
        std::sort(expected.begin(), expected.end());
        expected.insert(expected.begin(), -1);  // what was there stays
        matcher.Match(key, currency, value, ids);
        ASSERT_EQ(ids, expected) << key << " " << currency << " " << value;
        matched += ids.size() > 1;
      }
    }
  }
  EXPECT_GT(matched, 1000u);  // the table is not one of misses
  EXPECT_TRUE(TWatchMatcher(std::vector<TWatchEntry>()).Empty());
}

// The CSV rules on their own: what a caption row and the lines give.
TEST(WatchCsv, ColumnsAreFoundByTheirCaptions) {
  std::vector<TWatchEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseWatchCsv("币种 , 冠字号,面额\nusd,xy12345*, 20 \n,\"A,B,C\",\n", entries, error))
      << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].pattern, "XY12345*");
  EXPECT_EQ(entries[0].currency, "usd");
  EXPECT_EQ(entries[0].denomination, 20u);
  EXPECT_EQ(entries[0].reason, "");
  EXPECT_EQ(entries[1].pattern, "A,B,C");
  EXPECT_FALSE(entries[1].currency);
  EXPECT_FALSE(entries[1].denomination);
  ASSERT_TRUE(ParseWatchCsv("冠字号", entries, error)) << error;
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(ParseWatchCsv("冠字号\nABC\nAB\n", entries, error));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(error.substr(0, 7), "line 3:");
}

// A file is UTF-8 when it is up to its first byte that is not, and a line
// before that byte's holds a UTF-8 character other than ASCII (or it starts
// with a byte-order mark): that byte's line is told. Otherwise it is GBK, and
// a byte GBK has no character for is told on its line.
TEST(WatchCsv, TheFaultOfAFileIsToldOnItsLineInTheEncodingItIsIn) {
  const std::string utf8 = "冠字号,原因\nAB123,被盗\nAB124,\"两\n行\"\n";
  struct {
    const char* name;
    std::string bytes;
    std::string error;   // empty: read
    std::string reason;  // of the last entry, when read
  } cases[] = {
      {"UTF-8", utf8, "", "两\n行"},
      {"UTF-8, a bad byte on line 5", utf8 + "AB125,\xFF\n",
       "line 5: byte 0xFF is not UTF-8 text, as the file before it is", ""},
      // A GBK character (被 is B1 BB) in a UTF-8 file is not read as GBK.
      {"UTF-8, a GBK character on line 4", "冠字号,原因\nAB123,x\nAB124,y\nAB125,\xB1\xBB\n",
       "line 4: byte 0xB1 is not UTF-8 text, as the file before it is", ""},
      {"UTF-8, a sequence cut off at the end", "冠字号\nAB123\nAB124\xE5\x86",
       "line 3: byte 0xE5 is not UTF-8 text, as the file before it is", ""},
      {"a byte-order mark, then ASCII and a bad byte", "\xEF\xBB\xBFpattern\nAB\xFF\n",
       "line 2: byte 0xFF is not UTF-8 text, as the file before it is", ""},
      // On the caption row: no line before it says UTF-8.
      {"UTF-8, a bad byte on line 1", "冠字号,\xFF\nAB123\n", "line 1: ", ""},
      {"GBK", Utf8ToGbk(utf8), "", "两\n行"},
      // 原 in GBK (D4 AD) is a UTF-8 character (U+052D), 因 (D2 F2) is not.
      {"GBK, CR LF, starting with what UTF-8 reads", Utf8ToGbk("原因,冠字号\r\n伪钞,AB123\r\n"),
       "", "伪钞"},
      {"GBK, a bad byte on line 3", Utf8ToGbk("冠字号,原因\nAB123,被盗\n") + "AB124,\xFF\n",
       "line 3: neither UTF-8 nor GBK text", ""},
      {"ASCII", "pattern\nAB123\n", "line 1: no column named 冠字号", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TWatchEntry> entries;
    std::string error;
    const bool read = ParseWatchCsv(c.bytes, entries, error);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << error;
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().reason, c.reason);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
      EXPECT_TRUE(entries.empty());
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ArchiveCommandLine, WrongCommandLinesExitWith2) {
  for (const char* args : {"archive", "archive find --db x.db", "archive find AB",
                           "archive import --db x.db", "archive find --db x.db A --from 2024-13-01",
                           "archive find --db x.db A --to '2024-02-30'",
                           "archive find --db x.db A --from '2024-01-01 25:00:00'",
                           "archive find --db x.db A --result bogus",
                           "archive find --db x.db A --format xml",
                           "archive find --db x.db A --denomination lots", "archive purge --db x.db"}) {
    SCOPED_TRACE(args);
    const TRun run = Cli(args);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_EQ(run.out.find("文件"), std::string::npos);
  }
}

// The import's counts in words: one of a kind is singular, in the summary and
// in each file's line.
struct TImportCountCase {
  const char* name;
  int files, notesPerFile, copies, junk, broken;
  std::string summary;
  std::string fileLine;  // what standard error says of the first file
};

std::ostream& operator<<(std::ostream& os, const TImportCountCase& c) { return os << c.name; }

class ImportCounts : public ::testing::TestWithParam<TImportCountCase> {};

TEST_P(ImportCounts, OneIsSingular) {
  const TImportCountCase& c = GetParam();
  TScratchDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  const auto put = [&](const std::string& name, const std::string& bytes) {
    const std::string path = (in / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    Age(path, 60);
  };
  for (int f = 0; f < c.files; ++f) {
    std::vector<TSampleNote> notes;
    for (int n = 0; n < c.notesPerFile; ++n)
      notes.push_back(Note("AB" + std::to_string(1000000 + f * 100 + n), 15, 9, 0, n, 100, 1));
    const std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Standard, notes);
    put("a" + std::to_string(f) + ".fsn", std::string(bytes.begin(), bytes.end()));
  }
  // The same content again, found after the file it copies.
  for (int i = 0; i < c.copies; ++i)
    fs::copy_file(in / "a0.fsn", in / ("c" + std::to_string(i) + ".fsn"));
  for (int i = 0; i < c.copies; ++i) Age((in / ("c" + std::to_string(i) + ".fsn")).string(), 60);
  for (int i = 0; i < c.junk; ++i) put("j" + std::to_string(i) + ".txt", "not a record file\n");
  for (int i = 0; i < c.broken; ++i) put("x" + std::to_string(i) + ".FSN", std::string(100, 'x'));

  const TRun run = Cli("archive import --db " + Quote((dir.path() / "a.db").string()) + " " +
                       Quote(in.string()));
  EXPECT_EQ(run.exit, c.broken ? 1 : 0) << run.err;
  EXPECT_EQ(run.out, c.summary);
  EXPECT_NE(run.err.find((in / "a0.fsn").string() + ": " + c.fileLine + "\n"), std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Summary, ImportCounts,
    ::testing::Values(
        TImportCountCase{"OneOfEach", 1, 1, 1, 1, 1,
                         "1 file imported (1 note), 1 already in the archive, 1 not a record "
                         "file, 1 not imported\n",
                         "imported 1 note"},
        TImportCountCase{"TwoOfEach", 2, 1, 2, 2, 2,
                         "2 files imported (2 notes), 2 already in the archive, 2 not record "
                         "files, 2 not imported\n",
                         "imported 1 note"},
        TImportCountCase{"OneFileOfTwoNotes", 1, 2, 0, 0, 0,
                         "1 file imported (2 notes), 0 already in the archive, 0 not record "
                         "files, 0 not imported\n",
                         "imported 2 notes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveCommandLine, APasswordIsNeverShown) {
  for (const char* db : {"postgresql://alice:s3cr3t@127.0.0.1:1/archive",
                         "postgres://alice:s3cr3t@127.0.0.1:1/archive?connect_timeout=2",
                         "postgresql://alice@127.0.0.1:1/archive?password=s3cr3t&sslmode=disable"}) {
    SCOPED_TRACE(db);
    for (const std::string& command : {"stats --db " + Quote(db), "find --db " + Quote(db) + " X",
                                       "import --db " + Quote(db) + " /nonexistent"}) {
      const TRun run = Cli("archive " + command);
      EXPECT_EQ(run.exit, 1);
      EXPECT_EQ(run.err.find("s3cr3t"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("***"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("alice"), std::string::npos) << run.err;
    }
  }
}

TEST(SerialPattern, MatchesWholeCharactersWithStarAndQuestionMark) {
  struct {
    const char* pattern;
    const char* key;
    bool matches;
  } cases[] = {
      {"AB12*", "AB12", true},       {"AB12*", "AB1", false},     {"*", "", true},
      {"*", "ANY", true},            {"?", "", false},            {"?", "A", true},
      {"A?C", "ABC", true},          {"A?C", "AC", false},        {"*C", "ABC", true},
      {"*C", "ABCD", false},         {"A*B*C", "AXXBYYC", true},  {"A*B*C", "AXXBYY", false},
      {"**A", "A", true},            {"A%", "A%", true},          {"A%", "AB", false},
      {"A_", "AB", false},           {"A_", "A_", true},          {"冠?号", "冠字号", true},
      {"冠??号", "冠字号", false},   {"*字*", "冠字号", true},    {"A*A", "AAAA", true},
      {"A*AB", "AAAAAB", true},      {"A*AB", "AAAABA", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SerialMatches(c.pattern, c.key), c.matches) << c.pattern << " on " << c.key;
}

TEST(SerialPattern, ToleratesWhatSortersMisread) {
  using M = TSerialMatch;
  struct {
    const char* pattern;
    const char* key;
    M match;
  } cases[] = {
      {"AB12345678", "AB12345678", M::Exact},
      {"ab12345678", "AB12345678", M::Exact},  // patterns come upper-cased; keys any case
      {"AB12345678", "ab12345678", M::Exact},
      // Every group, both ways.
      {"D0OQ", "0ODQ", M::Confusable},        {"1IL", "IL1", M::Confusable},
      {"2Z", "Z2", M::Confusable},            {"5S6G", "S5G6", M::Confusable},
      {"8B", "B8", M::Confusable},            {"UV", "VU", M::Confusable},
      // Across groups, or outside them, a character is another one.
      {"AB12345678", "AB12345679", M::OneOff},  {"0", "1", M::OneOff},
      {"2", "S", M::OneOff},                    {"U", "W", M::OneOff},
      {"8B12345678", "BB1234567A", M::OneOff},  // confusable and one other
      {"AB12345678", "AB12345699", M::None},    // two others
      // Substitutions only: another length never matches.
      {"AB1234567", "AB12345678", M::None},   {"AB12345678", "AB1234567", M::None},
      {"", "", M::Exact},                     {"", "A", M::None},
      // Wildcards keep their meaning; tolerance is on the characters given.
      {"AB*78", "A812345678", M::Confusable}, {"AB*78", "AB12345679", M::OneOff},
      {"*4567", "XX1234S67", M::Confusable},  {"?B1", "Z81", M::Confusable},
      {"*456*", "X4S6X", M::Confusable},      {"*456*", "X4X6X", M::OneOff},
      {"A*B", "AB", M::Exact},                {"A*B*", "X", M::None},
      // The best alignment wins, whatever a first one found.
      {"*0A", "0A0A", M::Exact},              {"*DA", "0AOA", M::Confusable},
      {"冠?号", "冠字号", M::Exact},          {"冠字号", "冠字码", M::OneOff},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TolerantMatch(UpperAscii(c.pattern), c.key), c.match) << c.pattern << " on " << c.key;
}

// The index plan may let through keys that do not match, never drop one that does.
TEST(SerialPattern, IndexPlanKeepsEveryMatch) {
  struct {
    const char* pattern;
    bool tolerant;
    std::vector<std::vector<std::string>> anyOf;
    std::vector<std::string> likes;
  } cases[] = {
      {"*4567", false, {{"4567"}}, {"%4567"}},
      {"A?123*89", false, {{"123"}}, {"A_123%89"}},
      {"*j1c3s*", false, {{"J1C35"}}, {"%J1C35%"}},
      {"*odqilzsgbv*", false, {{"000112568U"}}, {"%000112568U%"}},
      {"*1*", false, {}, {}},
      {"??", false, {}, {}},
      {"AB1%_\\7", false, {{"A81%_\\7"}}, {"A81\\%\\_\\\\7"}},
      {"AB12345678", true, {{"A8123"}, {"45678"}}, {"A8123_____", "_____45678"}},
      {"*456*", true, {}, {}},
      {"AB1234*78", true, {}, {}},  // the second half has no run of three
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const TSerialIndexPlan plan = PlanSerialIndex(CompileSerialPattern(c.pattern), c.tolerant);
    EXPECT_EQ(plan.anyOf, c.anyOf);
    EXPECT_EQ(plan.likes, c.likes);
    EXPECT_EQ(plan.Indexed(), !c.anyOf.empty());
  }

  // Random keys over the characters that matter, and patterns made from
  // them by misreading, blanking and starring: whenever a key matches, the
  // plan admits it, by its runs and by its LIKE text alike.
  const std::string alphabet = "0ODQ1IL2Z5S6G8BUVAX%_";
  uint32_t seed = 12345;
  const auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const auto likeToPattern = [](const std::string& like) {
    std::string out;
    for (size_t i = 0; i < like.size(); ++i) {
      if (like[i] == '\\') out += like[++i];
      else if (like[i] == '%') out += '*';
      else if (like[i] == '_') out += '?';
      else out += like[i];
    }
    return out;
  };
  int admitted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string key;
    for (uint32_t n = 4 + next(8); n > 0; --n) key += alphabet[next(alphabet.size())];
    std::string pattern = key;
    for (char& ch : pattern) {
      const uint32_t r = next(20);
      if (r == 0) ch = '?';
      else if (r == 1) ch = alphabet[next(alphabet.size())];
    }
    if (next(3) == 0) pattern.replace(0, next(3) + 1, "*");
    if (next(3) == 0) pattern.replace(pattern.size() - 1, 1, "*");
    for (bool tolerant : {false, true}) {
      const TSerialPattern p = CompileSerialPattern(pattern);
      const bool matches = tolerant ? TolerantMatch(p.text, key) != TSerialMatch::None
                                    : SerialMatches(p.text, key);
      const TSerialIndexPlan plan = PlanSerialIndex(p, tolerant);
      if (!matches || !plan.Indexed()) continue;
      const std::string folded = FoldConfusables(key);
      bool byRuns = false, byLike = false;
      for (size_t g = 0; g < plan.anyOf.size(); ++g) {
        bool all = true;
        for (const std::string& run : plan.anyOf[g]) all = all && folded.find(run) != std::string::npos;
        byRuns = byRuns || all;
        byLike = byLike || SerialMatches(likeToPattern(plan.likes[g]), folded);
      }
      ASSERT_TRUE(byRuns && byLike) << pattern << (tolerant ? " (tolerant)" : "") << " on " << key;
      ++admitted;
    }
  }
  EXPECT_GT(admitted, 1000);  // the property was put to work, not skipped
}

TEST(SerialPattern, PrefixRangeAndLikeText) {
  struct {
    const char* pattern;
    const char* prefix;
    bool exact;
    const char* upper;
    const char* like;
  } cases[] = {
      {"ab12*", "AB12", false, "AB13", "AB12%"},
      {"AB12", "AB12", true, "AB13", "AB12"},
      {"*12", "", false, "", "%12"},
      {"A?Z", "A", false, "B", "A_Z"},
      {"x%_\\*", "X%_\\", false, "X%_]", "X\\%\\_\\\\%"},
      {"AZ\x7f*", "AZ\x7f", false, "AZ\xc2\x80", "AZ\x7f%"},
      {"A\xef\xbf\xbf*", "A\xef\xbf\xbf", false, "A\xf0\x90\x80\x80", "A\xef\xbf\xbf%"},
      {"A\xed\x9f\xbf", "A\xed\x9f\xbf", true, "A\xee\x80\x80", "A\xed\x9f\xbf"},
      {"A\xf4\x8f\xbf\xbf", "A\xf4\x8f\xbf\xbf", true, "B", "A\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const TSerialPattern p = CompileSerialPattern(c.pattern);
    EXPECT_EQ(p.prefix, c.prefix);
    EXPECT_EQ(p.exact, c.exact);
    EXPECT_EQ(p.upperBound, c.upper);
    EXPECT_EQ(p.like, c.like);
  }
}

TEST(PicturePack, StoredFormsGiveThePictureBack) {
  // A picture whose first `inked` column words hold ink (each a different word).
  const auto picture = [](int inked) {
    std::string p(1536, '\0');
    for (int w = 0; w < inked; ++w) {
      const uint32_t word = 0x00F0F000u + static_cast<uint32_t>(w);
      std::memcpy(p.data() + 4 * ((w * 7) % 384), &word, 4);
    }
    return p;
  };
  std::string gray(580, '\0');
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<char>(i * 31);
  struct {
    std::string picture;
    bool grayscale;
    size_t stored;
  } cases[] = {
      {picture(0), false, 48},          {picture(1), false, 52},
      {picture(120), false, 528},       {picture(371), false, 1532},
      {picture(372), false, 1536},      {picture(384), false, 1536},
      {gray, true, 580},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string scratch, back;
    const std::string stored(PackPicture(c.picture, c.grayscale, scratch));
    EXPECT_EQ(stored.size(), c.stored);
    ASSERT_TRUE(UnpackPicture(stored, c.grayscale, back));
    EXPECT_EQ(back, c.picture);
  }
  std::string back;
  std::string damaged(48, '\xff');  // a map of 384 words and none of them
  EXPECT_FALSE(UnpackPicture(damaged, false, back));
  EXPECT_FALSE(UnpackPicture(std::string(52, '\0'), false, back));  // words the map lacks
}

TEST(PicturePack, ABlockGivesBackEachPictureInItsSlot) {
  TPictureBlock block;
  std::vector<std::string> pictures;
  for (unsigned i = 0; i < kPicturesPerBlock; ++i) {
    pictures.push_back(std::string(48 + 4 * (i % 7), static_cast<char>('a' + i % 26)));
    EXPECT_EQ(block.Add(pictures.back()), i);
  }
  EXPECT_TRUE(block.Full());
  const std::string bytes(block.Bytes());
  for (unsigned slot = 0; slot < kPicturesPerBlock; ++slot) {
    std::string_view stored;
    ASSERT_TRUE(PictureInBlock(bytes, slot, stored)) << slot;
    EXPECT_EQ(stored, pictures[slot]) << slot;
  }
  std::string_view stored;
  EXPECT_FALSE(PictureInBlock(bytes, kPicturesPerBlock, stored));
  EXPECT_FALSE(PictureInBlock(bytes.substr(0, bytes.size() - 1), kPicturesPerBlock - 1, stored));
  EXPECT_FALSE(PictureInBlock(bytes.substr(0, 10), 0, stored));
  // A block cleared and used again holds only what came after.
  block.Clear();
  EXPECT_EQ(block.Add("xyz"), 0u);
  ASSERT_TRUE(PictureInBlock(block.Bytes(), 0, stored));
  EXPECT_EQ(stored, "xyz");
  EXPECT_FALSE(PictureInBlock(block.Bytes(), 1, stored));
}

TEST(ArchiveUrl, PasswordsAreMasked) {
  struct {
    const char* db;
    const char* shown;
  } cases[] = {
      {"postgresql://u:pw@h/db", "postgresql://u:***@h/db"},
      {"postgres://u:p@w@h:5432/db", "postgres://u:***@h:5432/db"},
      {"postgresql://u@h/db?password=pw&x=1", "postgresql://u@h/db?password=***&x=1"},
      {"postgresql://h/db", "postgresql://h/db"},
      {"/srv/archive:pw@x.db", "/srv/archive:pw@x.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedDb(c.db), c.shown) << c.db;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the lookup service keeps in the archive: accounts, the audit trail,
// and notes found again by the id a search gave them.

class ArchiveServiceTest : public ArchiveTest {
 protected:
  std::unique_ptr<TArchive> OpenIt(TOpenMode mode = TOpenMode::Create) {
    std::string error;
    std::unique_ptr<TArchive> archive = OpenArchive(db_, mode, error);
    EXPECT_TRUE(archive) << error;
    return archive;
  }
  static std::vector<TAuditEntry> Read(TArchive& archive, const TAuditQuery& q) {
    std::vector<TAuditEntry> entries;
    EXPECT_TRUE(archive.Audit(q, [&](const TAuditEntry& e) {
      entries.push_back(e);
      return true;
    })) << archive.Error();
    return entries;
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveServiceTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgres), BackendName);

TEST_P(ArchiveServiceTest, AccountsAreAddedListedChangedAndRemoved) {
  std::unique_ptr<TArchive> a = OpenIt();
  ASSERT_TRUE(a);
  bool done = false;
  ASSERT_TRUE(a->AddAccount({"zoe", "clerk", "$argon2id$h1", 100}, done)) << a->Error();
  EXPECT_TRUE(done);
  ASSERT_TRUE(a->AddAccount({"adam", "admin", "$argon2id$h2", 200}, done)) << a->Error();
  EXPECT_TRUE(done);
  // A name taken is refused, and the account it names stays as it was.
  ASSERT_TRUE(a->AddAccount({"zoe", "admin", "other", 300}, done)) << a->Error();
  EXPECT_FALSE(done);
  ASSERT_TRUE(a->SetAccountHash("adam", "$argon2id$h3", done)) << a->Error();
  EXPECT_TRUE(done);
  ASSERT_TRUE(a->SetAccountHash("nobody", "x", done)) << a->Error();
  EXPECT_FALSE(done);
  std::vector<TAccount> accounts;
  ASSERT_TRUE(a->Accounts(accounts)) << a->Error();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "adam");
  EXPECT_EQ(accounts[0].role, "admin");
  EXPECT_EQ(accounts[0].hash, "$argon2id$h3");
  EXPECT_EQ(accounts[0].createdAt, 200);
  EXPECT_EQ(accounts[1].name, "zoe");
  EXPECT_EQ(accounts[1].role, "clerk");
  EXPECT_EQ(accounts[1].hash, "$argon2id$h1");
  ASSERT_TRUE(a->RemoveAccount("zoe", done)) << a->Error();
  EXPECT_TRUE(done);
  ASSERT_TRUE(a->RemoveAccount("zoe", done)) << a->Error();
  EXPECT_FALSE(done);
  // Another connection sees what was committed.
  std::unique_ptr<TArchive> b = OpenIt(TOpenMode::Existing);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Accounts(accounts)) << b->Error();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].name, "adam");
}

// Entries come back as written, hostile texts as data, in the order written,
// narrowed by time and user; the database refuses to change or remove them.
TEST_P(ArchiveServiceTest, TheAuditTrailIsAppendedReadAndNeverChanged) {
  std::unique_ptr<TArchive> a = OpenIt();
  ASSERT_TRUE(a);
  const std::string hostile = "x'); DELETE FROM audit; --\"<script>\x01\t\n";
  std::vector<TAuditEntry> batch = {
      {0, 1000, "alice", "127.0.0.1", "login", "", "", "", -1},
      {0, 2000, "bob", "10.0.0.2", "search", hostile, "{\"currency\":\"CNY\"}", hostile, 3},
      {0, 3000, "alice", "::1", "csv", "AB*", "{}", "case 17", 0},
  };
  ASSERT_TRUE(a->AppendAudit(batch)) << a->Error();
  ASSERT_TRUE(a->AppendAudit({{0, 4000, "bob", "127.0.0.1", "picture", "", "", "", 1}}))
      << a->Error();
  std::unique_ptr<TArchive> b = OpenIt(TOpenMode::Existing);
  ASSERT_TRUE(b);
  const std::vector<TAuditEntry> all = Read(*b, {});
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].time, batch[i].time);
    EXPECT_EQ(all[i].user, batch[i].user);
    EXPECT_EQ(all[i].client, batch[i].client);
    EXPECT_EQ(all[i].action, batch[i].action);
    EXPECT_EQ(all[i].pattern, batch[i].pattern);
    EXPECT_EQ(all[i].filters, batch[i].filters);
    EXPECT_EQ(all[i].reason, batch[i].reason);
    EXPECT_EQ(all[i].results, batch[i].results);
    if (i) {
      EXPECT_GT(all[i].id, all[i - 1].id);
    }
  }
  // From and to (0: not given), user (empty: not given), the times read.
  struct TCase {
    int64_t from, to;
    std::string user;
    std::vector<int64_t> times;
  };
  const std::vector<TCase> cases = {
      {2000, 0, "", {2000, 3000, 4000}}, {0, 3000, "", {1000, 2000, 3000}},
      {2000, 3000, "", {2000, 3000}},    {0, 0, "bob", {2000, 4000}},
      {1500, 0, "alice", {3000}},        {0, 0, hostile, {}},
  };
  for (const TCase& c : cases) {
    TAuditQuery q;
    if (c.from) q.from = c.from;
    if (c.to) q.to = c.to;
    if (!c.user.empty()) q.user = c.user;
    std::vector<int64_t> times;
    for (const TAuditEntry& e : Read(*b, q)) times.push_back(e.time);
    EXPECT_EQ(times, c.times);
  }
  // Straight SQL, as another program might try it.
  EXPECT_FALSE(Sql("UPDATE audit SET user_name = 'mallory'"));
  EXPECT_FALSE(Sql("UPDATE audit SET reason = '' WHERE id = 1"));
  EXPECT_FALSE(Sql("DELETE FROM audit"));
  EXPECT_FALSE(Sql("DELETE FROM audit WHERE user_name = 'bob'"));
  if (GetParam() == TBackend::Postgres) {
    EXPECT_FALSE(Sql("TRUNCATE audit"));
  }
  const std::vector<TAuditEntry> after = Read(*b, {});
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].user, "alice");
  EXPECT_EQ(after[1].reason, hostile);
  // It can still be appended to.
  EXPECT_TRUE(Sql("INSERT INTO audit(at, user_name, client, action, pattern, filters, reason)"
                  " VALUES (5000, 'x', 'y', 'z', '', '', '')"));
  EXPECT_EQ(Read(*b, {}).size(), 5u);
}

// Every note a search finds has an id of its own, which finds the note again
// with its picture; an id of no note, or not an id at all, finds none.
TEST_P(ArchiveServiceTest, NotesFoundAreFoundAgainByTheirId) {
  const TSampleSet set = WriteSampleSet(dir_.path());
  ASSERT_EQ(Archive("import", Quote(set.folder)).exit, 0);
  std::unique_ptr<TArchive> a = OpenIt(TOpenMode::Existing);
  ASSERT_TRUE(a);
  TFindQuery q;
  q.pattern = CompileSerialPattern("*");
  q.pictures = true;
  std::vector<TFoundNote> found;
  ASSERT_TRUE(a->Find(q, [&](const TFoundNote& n) {
    found.push_back(n);
    return true;
  })) << a->Error();
  ASSERT_EQ(found.size(), set.order.size());
  std::set<std::string> ids;
  for (const TFoundNote& n : found) {
    SCOPED_TRACE(n.path + "#" + std::to_string(n.row));
    EXPECT_TRUE(ids.insert(n.id).second) << n.id;
    TFoundNote again;
    bool present = false;
    ASSERT_TRUE(a->NoteById(n.id, again, present)) << a->Error();
    ASSERT_TRUE(present);
    EXPECT_EQ(again.id, n.id);
    EXPECT_EQ(again.path, n.path);
    EXPECT_EQ(again.row, n.row);
    EXPECT_EQ(again.serial, n.serial);
    EXPECT_EQ(again.variant, n.variant);
    EXPECT_EQ(again.picture, n.picture);
  }
  // The same ids from a search by serial, which reads another path.
  q.pattern = CompileSerialPattern("AB1234567");
  q.pictures = false;
  std::vector<std::string> exact;
  ASSERT_TRUE(a->Find(q, [&](const TFoundNote& n) {
    exact.push_back(n.id);
    return true;
  }));
  ASSERT_EQ(exact.size(), 2u);
  for (const std::string& id : exact) EXPECT_EQ(ids.count(id), 1u) << id;
  const std::string some = *ids.begin();
  for (const std::string& id : {std::string("999-1-4142"), some.substr(0, some.size() - 2),
                                std::string("not an id"), std::string("1-1-zz"), std::string()}) {
    TFoundNote none;
    bool present = true;
    ASSERT_TRUE(a->NoteById(id, none, present)) << a->Error();
    EXPECT_FALSE(present) << id;
  }
}

// Ids read back as what they were made of, whatever the serial key's bytes,
// into the same strings again and again; what NoteId never makes is refused.
TEST(NoteIds, ReadBackAsTheyWereMade) {
  const struct {
    int64_t file;
    uint64_t row;
    std::string key;
  } made[] = {{1, 0, "AB1234567"}, {42, 999999, std::string("\x00\xff\x80z", 4)}, {7, 3, ""},
              {999999999999, 4294967296u, "x"}};
  int64_t file = -1;
  uint64_t row = 0;
  std::string key = "left from before";
  for (const auto& m : made) {
    const std::string id = NoteId(m.file, m.row, m.key);
    SCOPED_TRACE(id);
    ASSERT_TRUE(ParseNoteId(id, file, row, key));
    EXPECT_EQ(file, m.file);
    EXPECT_EQ(row, m.row);
    EXPECT_EQ(key, m.key);
  }
  EXPECT_EQ(NoteId(12, 5, "AZ"), "12-5-415a");
  for (const char* bad : {"", "12-5", "12-5-415", "12-5-415A", "-5-41", "12--41", "a-5-41",
                          "12345678901234567890-5-41", "12-5-4g"})
    EXPECT_FALSE(ParseNoteId(bad, file, row, key)) << bad;
}

// An archive made before there were accounts gets their tables, and the
// audit trail's guard, when it is opened.
TEST_P(ArchiveServiceTest, AnOlderArchiveGetsAccountsAndTheAuditTrail) {
  ASSERT_TRUE(OpenIt());
  if (GetParam() == TBackend::Sqlite) {
    ASSERT_TRUE(Sql("DROP TABLE accounts; DROP TABLE audit;"
                    " UPDATE meta SET value = '5' WHERE key = 'schema_version'"));
  } else {
    ASSERT_TRUE(Sql("DROP TABLE accounts; DROP TABLE audit; DROP FUNCTION audit_refuse();"
                    " UPDATE meta SET value = '3' WHERE key = 'schema_version'"));
  }
  std::unique_ptr<TArchive> a = OpenIt(TOpenMode::Existing);
  ASSERT_TRUE(a);
  bool added = false;
  ASSERT_TRUE(a->AddAccount({"u", "clerk", "h", 1}, added)) << a->Error();
  EXPECT_TRUE(added);
  ASSERT_TRUE(a->AppendAudit({{0, 1, "u", "c", "login", "", "", "", -1}})) << a->Error();
  EXPECT_FALSE(Sql("DELETE FROM audit"));
  EXPECT_EQ(Read(*a, {}).size(), 1u);
}
