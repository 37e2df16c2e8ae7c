// Files no sorter writes: each row gives every loader and quorlin-cli a path
// that is not an ordinary record file. Every one must answer with a status or
// a message, at once, and leave the stores as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>

#include "CliRun.h"
#include "FileIO.h"
#include "Loaders.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

using quorlin_test::TRecordingNotice;
using quorlin_test::TScratchDir;

using quorlin_test::Cli;
using quorlin_test::Quote;

TRecordSet Prefilled() {
  TRecordSet set;
  TSampleNote note;
  note.serial = "KEEPME0001";
  set.standard = {MakeStandardRecord(note)};
  set.zh = {MakeZhRecord(note)};
  set.zx = {MakeZxRecord(note)};
  set.wrf = {MakeWrfRecord(note)};
  const TFsn2018Record r = Make2018Record(note);
  set.notes.variant = TVariant::Fsn2018;
  set.notes.recordSize = sizeof r;
  set.notes.header.assign(350, 0x22);
  set.notes.body.assign(reinterpret_cast<const unsigned char*>(&r),
                        reinterpret_cast<const unsigned char*>(&r) + sizeof r);
  return set;
}

bool SameRecords(const TRecordSet& a, const TRecordSet& b) {
  auto same = [](const auto& x, const auto& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
  };
  return same(a.standard, b.standard) && same(a.zh, b.zh) && same(a.zx, b.zx) &&
         same(a.wrf, b.wrf) && a.notes.body == b.notes.body && a.notes.header == b.notes.header;
}

// Loads `path` with every loader; expects `expected` for each (kLoadOk only
// where the file really is such a file) and the stores untouched elsewhere.
void ExpectLoaderStatuses(const std::string& path, const std::vector<int>& expected) {
  for (size_t i = 0; i < std::size(kAllVariants); ++i) {
    const TVariant v = kAllVariants[i];
    TRecordSet set = Prefilled();
    const TRecordSet before = Prefilled();
    TRecordingNotice notice;
    const auto start = std::chrono::steady_clock::now();
    const int status = LoadVariant(v, path, set.Refs(), notice);
    EXPECT_EQ(status, expected[i]) << LayoutOf(v).name;
    if (status != kLoadOk) {
      EXPECT_TRUE(SameRecords(set, before)) << LayoutOf(v).name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << LayoutOf(v).name << " took too long: it must not wait on the file";
  }
}

const std::vector<int> kAllBad(std::size(kAllVariants), kLoadBadSize);

TEST(HostileInputs, Directory) {
  TScratchDir dir;
  ExpectLoaderStatuses(dir.path().string(), kAllBad);
  const quorlin_test::TCliRun run = Cli("dump --variant standard " + Quote(dir.path().string()));
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("-2"), std::string::npos);
}

TEST(HostileInputs, FifoNeverBlocks) {
  TScratchDir dir;
  const std::string fifo = (dir.path() / "pipe.fsn").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectLoaderStatuses(fifo, kAllBad);
  EXPECT_EQ(Cli("dump --variant zh " + Quote(fifo)).exit, 1);
  const quorlin_test::TCliRun info = Cli("info " + Quote(fifo));
  EXPECT_EQ(info.exit, 1);
  EXPECT_NE(info.err.find("not a regular file"), std::string::npos) << info.err;
}

TEST(HostileInputs, DeviceFile) {
  TScratchDir dir;
  ExpectLoaderStatuses("/dev/zero", kAllBad);
  EXPECT_EQ(Cli("dump --variant realtime /dev/zero").exit, 1);
  EXPECT_EQ(Cli("split /dev/zero --out " + Quote(dir.path().string())).exit, 1);
}

TEST(HostileInputs, PathThatIsGone) {
  // The file is opened once and sized from the open descriptor, so a path
  // that disappears can only be found missing.
  TScratchDir dir;
  const std::string path = dir.Write("gone.fsn", BuildSampleFile(TVariant::Standard, {TSampleNote{}}));
  std::filesystem::remove(path);
  ExpectLoaderStatuses(path, kAllBad);
  const quorlin_test::TCliRun run = Cli("dump --variant standard " + Quote(path));
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find(path), std::string::npos);
}

TEST(HostileInputs, SparseFileWhereA32BitLengthWraps) {
  TScratchDir dir;
  const std::string path = (dir.path() / "huge.fsn").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(BuildSampleFile(TVariant::Standard, {}).data()), 32);
  }
  // 4 GiB + 32 bytes: a 32-bit length would read 32, an empty standard file.
  ASSERT_EQ(truncate(path.c_str(), (int64_t{1} << 32) + 32), 0);
  // No size fits but the Bank of China one, whose loader takes every whole
  // record: 2,514,617 of them. That one is planned, not loaded here.
  for (TVariant v : {TVariant::Standard, TVariant::Realtime, TVariant::Zx, TVariant::Wrf}) {
    TRecordSet set = Prefilled();
    TRecordingNotice notice;
    EXPECT_EQ(LoadVariant(v, path, set.Refs(), notice), kLoadBadSize) << LayoutOf(v).name;
    EXPECT_TRUE(SameRecords(set, Prefilled()));
  }
  unsigned char head[32] = {};
  const TSizePlan zh = PlanLoad(LayoutOf(TVariant::Zh), head, (uint64_t{1} << 32) + 32);
  EXPECT_EQ(zh.status, kLoadOk);
  EXPECT_EQ(zh.records, 2514617u);
  const quorlin_test::TCliRun info = Cli("info " + Quote(path));
  EXPECT_EQ(info.exit, 0);
  EXPECT_NE(info.out.find("4294967328 bytes"), std::string::npos) << info.out;
  EXPECT_EQ(Cli("dump --variant standard " + Quote(path)).exit, 1);
}

TEST(HostileInputs, HeaderClaimingFourBillionRecords) {
  TScratchDir dir;
  const std::string std1 =
      dir.Write("std", BuildSampleFile(TVariant::Standard, {TSampleNote{}}, 0xFFFFFFFFu));
  TRecordSet set;
  TRecordingNotice notice;
  EXPECT_EQ(LoadStandardFsn(std1, set.standard, notice), kLoadOk);
  EXPECT_EQ(set.standard.size(), 1u);
  EXPECT_EQ(notice.calls.size(), 1u);
  const std::string wrf = dir.Write("wrf", BuildSampleFile(TVariant::Wrf, {TSampleNote{}}, 0xFFFFFFFFu));
  TRecordSet kept = Prefilled();
  EXPECT_EQ(LoadWrfFile(wrf, kept.wrf, notice), kLoadCountMismatch);
  EXPECT_TRUE(SameRecords(kept, Prefilled()));
  const quorlin_test::TCliRun run = Cli("dump --variant standard " + Quote(std1));
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.err.find("4294967295"), std::string::npos);
  // The NOW cut takes both cuts at the end of the file.
  EXPECT_EQ(Cli("split " + Quote(std1) + " --out " + Quote(dir.path().string())).exit, 0);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "zh.fsn"), 32u + 1644);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "zh_left.fsn"), 0u);
}

TEST(HostileInputs, AwkwardPathNames) {
  TScratchDir dir;
  const auto bytes = BuildSampleFile(TVariant::Zx, {TSampleNote{}, TSampleNote{}});
  for (const std::string name : {"with space.fsn", "new\nline.fsn", "bytes-\xB9\xDA\xFF.fsn"}) {
    const std::string path = dir.Write(name, bytes);
    TRecordSet set;
    TRecordingNotice notice;
    EXPECT_EQ(LoadZxFsn(path, set.zx, notice), kLoadOk) << name;
    EXPECT_EQ(set.zx.size(), 2u);
    const quorlin_test::TCliRun run = Cli("dump --variant zx " + Quote(path));
    EXPECT_EQ(run.exit, 0) << name;
    // A failure names the path as it is.
    const quorlin_test::TCliRun bad = Cli("dump --variant wrf " + Quote(path));
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find(path), std::string::npos) << name;
  }
}

TEST(HostileInputs, SymlinkLoop) {
  TScratchDir dir;
  const auto a = dir.path() / "a.fsn", b = dir.path() / "b.fsn";
  std::filesystem::create_symlink(b, a);
  std::filesystem::create_symlink(a, b);
  ExpectLoaderStatuses(a.string(), kAllBad);
  EXPECT_EQ(Cli("dump --variant standard " + Quote(a.string())).exit, 1);
}

TEST(HostileInputs, FileThatCannotBeRead) {
  TScratchDir dir;
  const std::string path =
      dir.Write("secret.fsn", BuildSampleFile(TVariant::Standard, {TSampleNote{}}));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (geteuid() != 0) {
    ExpectLoaderStatuses(path, kAllBad);
    EXPECT_EQ(Cli("dump --variant standard " + Quote(path)).exit, 1);
    return;
  }
  // Root reads any file: try as the unprivileged user "nobody" in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    TRecordSet set = Prefilled();
    TRecordingNotice notice;
    int bad = 0;
    for (TVariant v : kAllVariants) bad += LoadVariant(v, path, set.Refs(), notice) == kLoadBadSize;
    _exit(bad == static_cast<int>(std::size(kAllVariants)) && SameRecords(set, Prefilled()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to the user nobody here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a file the user may not read loaded, or changed a store";
}

// A path that is not a regular file is turned down from its type alone: it
// is never opened, by any loader, reader or command. (Opening some devices
// does things; a FIFO would wait for a writer.) inotify reports every open
// of the watched node by anyone.
struct TNodeCase {
  const char* name;
  // Makes the node at `path`; false when this machine does not allow it.
  std::function<bool(const std::string& path)> make;
};

std::ostream& operator<<(std::ostream& os, const TNodeCase& c) { return os << c.name; }

class NeverOpened : public testing::TestWithParam<TNodeCase> {};

TEST_P(NeverOpened, ByLoadersReadersOrCommands) {
  TScratchDir dir;
  const std::string path = (dir.path() / "node.fsn").string();
  if (!GetParam().make(path)) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS), 0);
  alignas(inotify_event) char events[4096];
  // The watch sees opens: one made here shows.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_GT(read(watch, events, sizeof events), 0) << "the watch does not see opens";

  ExpectLoaderStatuses(path, kAllBad);
  TFileBuffer buffer;
  EXPECT_EQ(ReadWholeFile(path, buffer), TReadResult::NotRegular);
  std::vector<unsigned char> head;
  uint64_t size = 0;
  EXPECT_EQ(ReadFileHead(path, 32, head, size), TReadResult::NotRegular);
  EXPECT_EQ(Cli("dump --variant standard " + Quote(path)).exit, 1);
  EXPECT_EQ(Cli("info " + Quote(path)).exit, 1);
  EXPECT_EQ(Cli("split " + Quote(path) + " --out " + Quote((dir.path() / "out").string())).exit,
            1);

  const ssize_t got = read(watch, events, sizeof events);
  EXPECT_EQ(got, -1) << "the node was opened or read";
  close(watch);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NeverOpened,
    testing::Values(
        TNodeCase{"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        TNodeCase{"Folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
        // A character device like /dev/null, made where only this test looks.
        TNodeCase{"CharacterDevice",
                  [](const std::string& p) {
                    return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
