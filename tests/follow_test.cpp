// The follower (`archive import --follow`) as a service runs it: a child
// process watching a folder while files come, go, fail and are copied
// again, stopped by SIGTERM, started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "Follower.h"
#include "PgTestServer.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using quorlin_test::Cli;
using quorlin_test::Quote;
using quorlin_test::TScratchDir;

// Everything these tests and the programs they start write stays small.
const bool kSizeCapped = [] {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t{256} << 20;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}();

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sets a file's modification time a minute into the past: a file that has
// long been still.
void Age(const std::string& path) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A record file of `count` generated notes (from the `first`th on): files of
// different counts differ in content.
std::vector<unsigned char> RecordFile(size_t count, size_t first = 0) {
  std::vector<TSampleNote> notes;
  for (size_t i = first; i < first + count; ++i) notes.push_back(GeneratedNote(TVariant::Standard, i));
  return BuildSampleFile(TVariant::Standard, notes);
}

// Waits for `done` to hold, looking again and again; false when it never
// does within a generous limit (the machine may be busy).
bool WaitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// quorlin-cli archive import --follow, running in the background with its
// output in files.
class TFollower {
 public:
  TFollower(const fs::path& dir, const std::vector<std::string>& args, uint64_t stopAfter = 0)
      : out_((dir / ("out" + std::to_string(++started_))).string()), err_(out_ + ".err") {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (stopAfter) ::setenv("QUORLIN_ARCHIVE_STOP_AFTER", std::to_string(stopAfter).c_str(), 1);
      ::setenv("TZ", "UTC0", 1);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<const char*> argv = {QUORLIN_CLI_PATH, "archive", "import", "--follow"};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      ::execv(QUORLIN_CLI_PATH, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
  }
  ~TFollower() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }
  // Waits for a line holding `part` on its standard output.
  bool Says(const std::string& part) const {
    return WaitFor([&] { return Out().find(part) != std::string::npos; });
  }
  // Sends `signal` and waits for the end: its exit code, -1 when it did not
  // exit normally.
  int Stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits, within WaitFor's limit, for it to end by itself: its exit code,
  // -1 when it did not exit normally, -2 when it is still running.
  int WaitForExit() {
    int code = -2;
    WaitFor([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      ended_ = true;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    return code;
  }
  void Ended() { ended_ = true; }

 private:
  static inline int started_ = 0;
  std::string out_, err_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class FollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSizeCapped);
    in_ = (dir_.path() / "in").string();
    quarantine_ = (dir_.path() / "quarantine").string();
    db_ = (dir_.path() / "archive.db").string();
    fs::create_directories(in_);
  }
  std::string In(const std::string& name) const { return (fs::path(in_) / name).string(); }
  // The file and note counts of `archive stats`.
  std::string StatsHead() const {
    const quorlin_test::TCliRun run = Cli("archive stats --db " + Quote(db_));
    EXPECT_EQ(run.exit, 0) << run.err;
    return run.out.substr(0, run.out.find("\n\n"));
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--db", db_};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(in_);
    return args;
  }

  TScratchDir dir_;
  std::string in_, quarantine_, db_;
};

TEST_F(FollowTest, FilesComingWhileItRunsAreEachTakenOnceAndJunkIsQuarantined) {
  // One file there from the start.
  WriteBytes(In("first.fsn"), RecordFile(120));
  Age(In("first.fsn"));
  TFollower follower(dir_.path(), Args({"--quarantine", quarantine_, "--still-seconds", "3"}));
  ASSERT_TRUE(follower.Says(In("first.fsn") + ": imported 120 notes")) << follower.Err();

  // Written slowly in pieces, each pause well within the still time: taken
  // whole, never half.
  {
    const std::vector<unsigned char> bytes = RecordFile(400);
    std::ofstream slow(In("slow.fsn"), std::ios::binary);
    const size_t piece = bytes.size() / 8 + 1;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      slow.write(reinterpret_cast<const char*>(bytes.data() + at),
                 static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
      slow.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  // Junk named as a record file, twice under one name; a file that is no
  // record file at all; a folder made later with a file in it; a file copied
  // in twice, under another name and over itself.
  WriteBytes(In("junk.fsn"), {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd'});
  WriteBytes(In("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  fs::create_directories(fs::path(in_) / "later" / "deeper");
  WriteBytes(In("later/deeper/sub.fsn"), RecordFile(70));
  ASSERT_TRUE(follower.Says(In("slow.fsn") + ": imported 400 notes")) << follower.Out();
  ASSERT_TRUE(follower.Says(In("junk.fsn") + ": failed:")) << follower.Out();
  ASSERT_TRUE(follower.Says(In("later/deeper/sub.fsn") + ": imported 70 notes")) << follower.Out();
  fs::copy_file(In("first.fsn"), In("copy.fsn"));
  ASSERT_TRUE(follower.Says(In("copy.fsn") + ": skipped: already in the archive")) << follower.Out();
  fs::copy_file(In("first.fsn"), In("copy.fsn"), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(WaitFor([&] {
    return Occurrences(follower.Out(), In("copy.fsn") + ": skipped: already in the archive") == 2;
  })) << follower.Out();
  WriteBytes(In("junk.fsn"), {'j', 'u', 'n', 'k', ' ', 'a', 'g', 'a', 'i', 'n'});
  ASSERT_TRUE(WaitFor([&] { return Occurrences(follower.Out(), In("junk.fsn") + ": failed:") == 2; }))
      << follower.Out();
  // A last file: everything before it has been seen to.
  WriteBytes(In("last.fsn"), RecordFile(30));
  ASSERT_TRUE(follower.Says(In("last.fsn") + ": imported 30 notes")) << follower.Out();

  EXPECT_EQ(follower.Stop(SIGTERM), 0) << follower.Err();
  const std::string out = follower.Out();
  // One line per file taken: nothing imported twice, the text file told once.
  for (const char* name : {"first.fsn", "slow.fsn", "later/deeper/sub.fsn", "last.fsn"})
    EXPECT_EQ(Occurrences(out, In(name) + ": imported"), 1u) << name << "\n" << out;
  EXPECT_EQ(Occurrences(out, In("notes.txt") + ": skipped: not a record file"), 1u) << out;
  EXPECT_EQ(Occurrences(out, ": failed:"), 2u) << out;
  EXPECT_EQ(StatsHead(), "files: 4\nnotes: 620");

  // Both junk files in quarantine under names of their own, each with its
  // reason; the text file left where it was.
  EXPECT_FALSE(fs::exists(In("junk.fsn")));
  EXPECT_TRUE(fs::exists(In("notes.txt")));
  const fs::path q(quarantine_);
  EXPECT_EQ(Slurp((q / "junk.fsn").string()), "not a record");
  EXPECT_EQ(Slurp((q / "junk-2.fsn").string()), "junk again");
  for (const char* why : {"junk.fsn.why", "junk-2.fsn.why"}) {
    const std::string text = Slurp((q / why).string());
    EXPECT_FALSE(text.empty()) << why;
    EXPECT_NE(out.find(text.substr(0, text.size() - 1)), std::string::npos) << text << "\n" << out;
  }
  EXPECT_NE(out.find("(moved to " + (q / "junk-2.fsn").string() + ")"), std::string::npos) << out;
  EXPECT_EQ(std::distance(fs::directory_iterator(q), fs::directory_iterator()), 4);
}

TEST_F(FollowTest, WithoutAQuarantineAFailedFileIsToldOnceAndLeftUntilItChanges) {
  WriteBytes(In("junk.fsn"), {'x', 'y', 'z'});
  TFollower follower(dir_.path(), Args({"--still-seconds", "1"}));
  ASSERT_TRUE(follower.Says(In("junk.fsn") + ": failed:")) << follower.Err();
  WriteBytes(In("a.fsn"), RecordFile(10));
  ASSERT_TRUE(follower.Says(In("a.fsn") + ": imported 10 notes")) << follower.Out();
  // Only touched, not changed: left alone.
  const auto time = fs::last_write_time(In("junk.fsn"));
  ::chmod(In("junk.fsn").c_str(), 0640);
  fs::last_write_time(In("junk.fsn"), time);
  WriteBytes(In("b.fsn"), RecordFile(11));
  ASSERT_TRUE(follower.Says(In("b.fsn") + ": imported 11 notes")) << follower.Out();
  EXPECT_EQ(Occurrences(follower.Out(), In("junk.fsn") + ": failed:"), 1u) << follower.Out();
  // Changed: tried again.
  WriteBytes(In("junk.fsn"), {'x', 'y', 'z', 'w'});
  ASSERT_TRUE(WaitFor([&] { return Occurrences(follower.Out(), In("junk.fsn") + ": failed:") == 2; }))
      << follower.Out();
  EXPECT_EQ(follower.Stop(SIGINT), 0) << follower.Err();
  EXPECT_TRUE(fs::exists(In("junk.fsn")));
  EXPECT_EQ(StatsHead(), "files: 2\nnotes: 21");
}

TEST_F(FollowTest, SigtermInTheMiddleOfAFileLeavesNothingOfItAndARestartTakesUpFromThere) {
  WriteBytes(In("a.fsn"), RecordFile(100));
  Age(In("a.fsn"));
  ASSERT_TRUE(WriteGeneratedFile(In("big.fsn"), TVariant::Standard, 8000));
  Age(In("big.fsn"));
  {
    // Stops itself 2000 notes into the big file (a.fsn's 100 come first).
    TFollower follower(dir_.path(), Args({"--still-seconds", "1"}), 2100);
    int status = 0;
    ASSERT_EQ(::waitpid(follower.pid(), &status, WUNTRACED), follower.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "the follower ended before its 2100th note";
    ::kill(follower.pid(), SIGTERM);
    ::kill(follower.pid(), SIGCONT);
    EXPECT_EQ(follower.Wait(), 0) << follower.Err();
    const std::string out = follower.Out();
    EXPECT_NE(out.find(In("a.fsn") + ": imported 100 notes"), std::string::npos) << out;
    EXPECT_NE(out.find(In("big.fsn") + ": stopped: not imported"), std::string::npos) << out;
    EXPECT_EQ(out.find(In("big.fsn") + ": imported"), std::string::npos) << out;
  }
  // Nothing of the big file; what came before it is in.
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 100");
  const quorlin_test::TCliRun find =
      Cli("archive find --db " + Quote(db_) + " " + GeneratedNote(TVariant::Standard, 7999).serial);
  EXPECT_EQ(find.out.find("big.fsn"), std::string::npos) << find.out;

  // A file that came while it was down; a restart takes it and the big one,
  // and nothing twice.
  WriteBytes(In("c.fsn"), RecordFile(50));
  Age(In("c.fsn"));
  TFollower again(dir_.path(), Args({"--still-seconds", "1"}));
  ASSERT_TRUE(again.Says(In("big.fsn") + ": imported 8000 notes")) << again.Err();
  ASSERT_TRUE(again.Says(In("c.fsn") + ": imported 50 notes")) << again.Out();
  EXPECT_EQ(again.Stop(SIGTERM), 0) << again.Err();
  EXPECT_NE(again.Out().find(In("a.fsn") + ": skipped: already in the archive"), std::string::npos)
      << again.Out();
  EXPECT_EQ(StatsHead(), "files: 3\nnotes: 8150");
}

// Files named alone are followed alone: two of one folder are each taken
// again when they change, and another file in their folder is left alone.
TEST_F(FollowTest, FilesNamedAloneAreTheOnlyOnesTakenInTheirFolder) {
  WriteBytes(In("a.fsn"), RecordFile(5));
  WriteBytes(In("b.fsn"), RecordFile(6));
  Age(In("a.fsn"));
  Age(In("b.fsn"));
  TFollower follower(dir_.path(), {"--db", db_, "--still-seconds", "1", In("a.fsn"), In("b.fsn")});
  ASSERT_TRUE(follower.Says(In("a.fsn") + ": imported 5 notes")) << follower.Err();
  ASSERT_TRUE(follower.Says(In("b.fsn") + ": imported 6 notes")) << follower.Out();
  // Each grows by notes of its own (the first ones as they were): only
  // those are taken.
  WriteBytes(In("c.fsn"), RecordFile(7));
  WriteBytes(In("a.fsn"), RecordFile(8));
  WriteBytes(In("b.fsn"), RecordFile(9));
  ASSERT_TRUE(follower.Says(In("a.fsn") + ": imported 3 notes")) << follower.Out();
  ASSERT_TRUE(follower.Says(In("b.fsn") + ": imported 3 notes")) << follower.Out();
  EXPECT_EQ(follower.Stop(SIGTERM), 0) << follower.Err();
  EXPECT_EQ(follower.Out().find(In("c.fsn")), std::string::npos) << follower.Out();
  EXPECT_EQ(StatsHead(), "files: 2\nnotes: 17");
}

// A file read as the variant given, which recognition would not place so,
// is imported with a warning line before its own.
TEST_F(FollowTest, AFileReadAsTheVariantGivenIsToldSo) {
  // Records of zeros fit both the real-time and the CITIC layout.
  std::ofstream(In("zeros.fsn"), std::ios::binary) << std::string(76 * 1644, '\0');
  Age(In("zeros.fsn"));
  TFollower follower(dir_.path(), Args({"--variant", "realtime", "--still-seconds", "1"}));
  ASSERT_TRUE(follower.Says(In("zeros.fsn") + ": imported 76 notes")) << follower.Err();
  EXPECT_EQ(follower.Stop(SIGTERM), 0) << follower.Err();
  EXPECT_EQ(follower.Out(), In("zeros.fsn") +
                                ": warning: read as realtime, but it is recognised as no single "
                                "variant\n" +
                                In("zeros.fsn") + ": imported 76 notes\n");
}

// The archive itself failing is no fault of the file: the follower says so
// and exits 1, the file stays where it was, and a restart takes it.
TEST_F(FollowTest, WhenTheArchiveFailsItExitsAndQuarantinesNothing) {
  WriteBytes(In("a.fsn"), RecordFile(10));
  const quorlin_test::TCliRun first = Cli("archive import --now --db " + Quote(db_) + " " + Quote(In("a.fsn")));
  ASSERT_EQ(first.exit, 0) << first.err;
  const auto sql = [&](const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
  };
  sql("CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  WriteBytes(In("b.fsn"), RecordFile(20));
  Age(In("b.fsn"));
  {
    TFollower follower(dir_.path(), Args({"--quarantine", quarantine_, "--still-seconds", "1"}));
    EXPECT_EQ(follower.WaitForExit(), 1) << follower.Out();
    EXPECT_NE(follower.Out().find(In("b.fsn") + ": failed: "), std::string::npos) << follower.Out();
    EXPECT_NE(follower.Err().find("disk on fire: stopped"), std::string::npos) << follower.Err();
  }
  EXPECT_TRUE(fs::exists(In("b.fsn")));
  EXPECT_FALSE(fs::exists(fs::path(quarantine_) / "b.fsn"));

  sql("DROP TRIGGER refuse");
  TFollower again(dir_.path(), Args({"--quarantine", quarantine_, "--still-seconds", "1"}));
  ASSERT_TRUE(again.Says(In("b.fsn") + ": imported 20 notes")) << again.Err();
  EXPECT_EQ(again.Stop(SIGTERM), 0) << again.Err();
  EXPECT_EQ(StatsHead(), "files: 2\nnotes: 30");
}

// A standard record file of generated notes as a sorter writes it: the
// header, its count set to the records written so far, and the records, each
// part appended to what is there.
class TGrowingFile {
 public:
  TGrowingFile(std::string path, size_t notes) : path_(std::move(path)), bytes_(RecordFile(notes)) {
    WriteBytes(path_, {});
  }
  static constexpr size_t kHeader = 32, kRecord = 1644, kCountAt = 20;
  // Appends up to byte `end` of the whole file, and counts the whole records
  // then in its header.
  void WriteTo(size_t end) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0, std::ios::end);
    const auto at = static_cast<size_t>(f.tellp());
    f.write(reinterpret_cast<const char*>(bytes_.data() + at), static_cast<std::streamsize>(end - at));
    if (end >= kHeader) {
      const auto records = static_cast<uint32_t>((end - kHeader) / kRecord);
      f.seekp(kCountAt);
      f.write(reinterpret_cast<const char*>(&records), sizeof records);
    }
  }
  void WriteRecords(size_t records) { WriteTo(kHeader + records * kRecord); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<unsigned char> bytes_;
};

// Lines of `archive dups` naming `path`: none unless a note is in twice.
size_t DupRows(const std::string& db, const std::string& path) {
  const quorlin_test::TCliRun run = Cli("archive dups --db " + Quote(db));
  EXPECT_EQ(run.exit, 0) << run.err;
  return Occurrences(run.out, path);
}

// The rows `archive find` gives for a serial, as "PATH,ROW," texts.
std::string FoundAt(const std::string& db, uint64_t note) {
  const quorlin_test::TCliRun run =
      Cli("archive find --db " + Quote(db) + " " + GeneratedNote(TVariant::Standard, note).serial);
  EXPECT_EQ(run.exit, 0) << run.err;
  return run.out;
}

// A sorter that pauses longer than the still time, once in the middle of a
// record: each pause gets its new notes imported, rows numbered on, and no
// note is in twice; the file ending inside a record is waited for.
TEST_F(FollowTest, AFileWrittenWithLongPausesHasEachNoteImportedOnce) {
  TFollower follower(dir_.path(), Args({"--quarantine", quarantine_, "--still-seconds", "1",
                                        "--incomplete-seconds", "30"}));
  TGrowingFile file(In("sorter.fsn"), 900);
  file.WriteRecords(300);
  ASSERT_TRUE(follower.Says(file.path() + ": imported 300 notes\n")) << follower.Err();
  // Stopped in the middle of record 451 for longer than the still time.
  file.WriteTo(TGrowingFile::kHeader + 450 * TGrowingFile::kRecord + 700);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(fs::exists(file.path())) << follower.Out();
  file.WriteRecords(600);
  ASSERT_TRUE(follower.Says(file.path() + ": imported 300 notes (it grew: rows 301 on; the 300 "
                                          "before were in already)"))
      << follower.Out();
  file.WriteRecords(900);
  ASSERT_TRUE(follower.Says(file.path() + ": imported 300 notes (it grew: rows 601 on"))
      << follower.Out();
  EXPECT_EQ(follower.Stop(SIGTERM), 0) << follower.Err();

  const std::string out = follower.Out();
  EXPECT_EQ(Occurrences(out, file.path() + ": "), 3u) << out;
  EXPECT_FALSE(fs::exists(fs::path(quarantine_) / "sorter.fsn")) << out;
  EXPECT_EQ(StatsHead(), "files: 1\nnotes: 900");
  EXPECT_EQ(DupRows(db_, file.path()), 0u);
  for (const uint64_t note : {0, 299, 300, 450, 899})
    EXPECT_EQ(Occurrences(FoundAt(db_, note), file.path() + "," + std::to_string(note + 1) + ","),
              1u)
        << note << "\n" << FoundAt(db_, note);
}

// A file that ends inside a record, still for longer than it is waited for,
// fails as before.
TEST_F(FollowTest, AFileEndingInsideARecordFailsOnceStillForTheWait) {
  TGrowingFile file(In("cut.fsn"), 20);
  file.WriteTo(TGrowingFile::kHeader + 10 * TGrowingFile::kRecord + 100);
  TFollower follower(dir_.path(), Args({"--quarantine", quarantine_, "--still-seconds", "1",
                                        "--incomplete-seconds", "3"}));
  ASSERT_TRUE(follower.Says(file.path() + ": failed: ")) << follower.Err();
  EXPECT_NE(follower.Out().find("it ends inside a record"), std::string::npos) << follower.Out();
  EXPECT_TRUE(fs::exists(fs::path(quarantine_) / "cut.fsn"));
  EXPECT_EQ(follower.Stop(SIGTERM), 0) << follower.Err();
}

// A file taken again whose imported part is no longer as it was: told so
// and quarantined, its notes never in twice; one whose header count alone
// changed has nothing new.
TEST_F(FollowTest, AFileWhoseImportedPartChangedIsToldAndNotImportedAgain) {
  struct TCase {
    std::string name;
    std::function<void(std::vector<unsigned char>&)> change;  // of the file of 60 notes
    std::string says;
  } cases[] = {
      {"serial.fsn", [](auto& b) { b[TGrowingFile::kHeader + 10 * TGrowingFile::kRecord + 30] ^= 1; },
       "failed: changed since 40 of its records were imported"},
      {"header.fsn", [](auto& b) { b[3] ^= 0x55; }, "failed: changed since 40 of its records"},
      {"shorter.fsn", [](auto& b) { b.resize(TGrowingFile::kHeader + 30 * TGrowingFile::kRecord); },
       "failed: changed since 40 of its records"},
      {"count.fsn",
       [](auto& b) {
         b.resize(TGrowingFile::kHeader + 40 * TGrowingFile::kRecord);
         b[TGrowingFile::kCountAt] = 0;
       },
       "skipped: already in the archive"},
  };
  // Each of notes of its own.
  const auto first = [&](const TCase& c) { return static_cast<size_t>(&c - cases) * 1000; };
  for (const TCase& c : cases) {
    WriteBytes(In(c.name), RecordFile(40, first(c)));
    Age(In(c.name));
  }
  TFollower follower(dir_.path(), Args({"--quarantine", quarantine_, "--still-seconds", "1"}));
  for (const TCase& c : cases)
    ASSERT_TRUE(follower.Says(In(c.name) + ": imported 40 notes")) << c.name << follower.Err();
  for (const TCase& c : cases) {
    std::vector<unsigned char> bytes = RecordFile(60, first(c));
    c.change(bytes);
    WriteBytes(In(c.name), bytes);
  }
  for (const TCase& c : cases)
    EXPECT_TRUE(follower.Says(In(c.name) + ": " + c.says)) << c.name << "\n" << follower.Out();
  EXPECT_EQ(follower.Stop(SIGTERM), 0) << follower.Err();
  EXPECT_EQ(StatsHead(), "files: 4\nnotes: 160");
  EXPECT_TRUE(fs::exists(fs::path(quarantine_) / "serial.fsn"));
  EXPECT_TRUE(fs::exists(In("count.fsn")));
  for (const TCase& c : cases) EXPECT_EQ(DupRows(db_, In(c.name)), 0u) << c.name;
}

// `archive import` of a file at each pause of its sorter takes it as the
// follower does, on both stores.
class GrownByHand : public ::testing::TestWithParam<quorlin_test::TBackend> {};

TEST_P(GrownByHand, EachPartIsImportedOnceAndAChangedFileFails) {
  TScratchDir dir;
  std::string db;
  quorlin_test::NewTestArchive(GetParam(), dir.path(), db);
  if (HasFatalFailure() || IsSkipped()) return;
  const auto import = [&](const std::string& path) {
    return Cli("archive import --now --db " + Quote(db) + " " + Quote(path));
  };
  TGrowingFile file((dir.path() / "sorter.fsn").string(), 100);
  const struct TStep {
    size_t records;
    std::string says;
  } steps[] = {
      {30, ": imported 30 notes\n"},
      {30, ": skipped: already in the archive\n"},
      {60, ": imported 30 notes (it grew: rows 31 on; the 30 before were in already)\n"},
      {90, ": imported 30 notes (it grew: rows 61 on; the 60 before were in already)\n"},
  };
  for (const TStep& step : steps) {
    file.WriteRecords(step.records);
    const quorlin_test::TCliRun run = import(file.path());
    EXPECT_EQ(run.exit, 0) << step.records << "\n" << run.err;
    EXPECT_EQ(run.err, file.path() + step.says) << step.records;
  }
  const auto stats = [&] {
    const quorlin_test::TCliRun run = Cli("archive stats --db " + Quote(db));
    EXPECT_EQ(run.exit, 0) << run.err;
    return run.out.substr(0, run.out.find("\n\n"));
  };
  EXPECT_EQ(stats(), "files: 1\nnotes: 90");
  EXPECT_EQ(DupRows(db, file.path()), 0u);
  for (const uint64_t note : {0, 30, 89})
    EXPECT_EQ(Occurrences(FoundAt(db, note), file.path() + "," + std::to_string(note + 1) + ","), 1u)
        << note;
  // The grown file is known by its content as it is now.
  const std::string copy = (dir.path() / "copy.fsn").string();
  fs::copy_file(file.path(), copy);
  EXPECT_EQ(import(copy).err, copy + ": skipped: already in the archive\n");

  // A note of the part imported changed, and more written: not taken.
  {
    std::fstream f(file.path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(TGrowingFile::kHeader + 5 * TGrowingFile::kRecord + 30);
    f.put('Z');
  }
  file.WriteRecords(100);
  const quorlin_test::TCliRun changed = import(file.path());
  EXPECT_EQ(changed.exit, 1);
  EXPECT_NE(changed.err.find(file.path() + ": failed: changed since 90 of its records were imported"),
            std::string::npos)
      << changed.err;
  EXPECT_EQ(stats(), "files: 1\nnotes: 90");
  quorlin_test::DropTestArchive(GetParam(), db);
}

INSTANTIATE_TEST_SUITE_P(Stores, GrownByHand,
                         ::testing::Values(quorlin_test::TBackend::Sqlite,
                                           quorlin_test::TBackend::Postgres),
                         quorlin_test::BackendName);

TEST(FollowCommandLine, WrongUsesAreRefused) {
  TScratchDir dir;
  const std::string db = Quote((dir.path() / "a.db").string());
  struct TCase {
    std::string args;
    int exit;
    std::string says;
  } cases[] = {
      {"archive import --db " + db + " --quarantine q " + Quote(dir.path().string()), 2,
       "--follow"},
      {"archive import --db " + db + " --follow --still-seconds -1 " + Quote(dir.path().string()),
       2, "not in range"},
      {"archive import --db " + db + " --follow " + Quote((dir.path() / "none" / "x").string()),
       1, "cannot be watched"},
  };
  for (const TCase& c : cases) {
    const quorlin_test::TCliRun run = Cli(c.args);
    EXPECT_EQ(run.exit, c.exit) << c.args << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << "\n" << run.err;
  }
}

// Where failed files go: a name of their own, whatever is there already.
TEST(Quarantine, AFileGetsANameNoOtherFileOrReasonHas) {
  struct TCase {
    std::string name;
    std::vector<std::string> there;  // in the quarantine folder already
    std::string expected;
  } cases[] = {
      {"a.fsn", {}, "a.fsn"},
      {"a.fsn", {"a.fsn"}, "a-2.fsn"},
      {"a.fsn", {"a.fsn.why"}, "a-2.fsn"},  // a reason whose file was taken away
      {"a.fsn", {"a.fsn", "a-2.fsn", "a-3.fsn.why"}, "a-4.fsn"},
      {"noext", {"noext"}, "noext-2"},
      {"b.FSN", {"a.fsn"}, "b.FSN"},
  };
  for (const TCase& c : cases) {
    TScratchDir dir;
    const fs::path q = dir.path() / "q";
    fs::create_directories(q);
    for (const std::string& name : c.there) WriteBytes((q / name).string(), {'o', 'l', 'd'});
    const std::string source = (dir.path() / c.name).string();
    WriteBytes(source, {'n', 'e', 'w'});
    std::string movedTo, error;
    ASSERT_TRUE(MoveToQuarantine(source, q.string(), "the reason", movedTo, error))
        << c.name << ": " << error;
    EXPECT_EQ(movedTo, (q / c.expected).string()) << c.name;
    EXPECT_FALSE(fs::exists(source)) << c.name;
    EXPECT_EQ(Slurp(movedTo), "new") << c.name;
    EXPECT_EQ(Slurp(movedTo + ".why"), "the reason\n") << c.name;
    for (const std::string& name : c.there) EXPECT_EQ(Slurp((q / name).string()), "old") << name;
  }
}

}  // namespace
