// The five loaders against one table of files: status, records loaded,
// whether the record-count message came, and that a failure leaves the store
// exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <optional>

#include "FileIO.h"
#include "Loaders.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

using quorlin_test::TRecordingNotice;
using quorlin_test::TScratchDir;

struct TLoaderCase {
  const char* name;
  TVariant loader;
  // The file: a sample of `fileVariant` with `records` notes and the header
  // count given (or the true one), `extra` bytes appended, or cut to
  // `truncateTo` bytes. `missing` names no file at all.
  TVariant fileVariant;
  size_t records;
  std::optional<uint32_t> headerCount;
  size_t extra = 0;
  std::optional<size_t> truncateTo = std::nullopt;
  bool missing = false;
  // Expected.
  int status = kLoadOk;
  size_t loaded = 0;
  bool notice = false;
};

std::ostream& operator<<(std::ostream& os, const TLoaderCase& c) { return os << c.name; }

const TLoaderCase kCases[] = {
    // Standard: header + N x 1644, a disagreeing count is only a message.
    {"StdHeaderOnlyCount0", TVariant::Standard, TVariant::Standard, 0, 0u},
    {"StdHeaderOnlyCount5", TVariant::Standard, TVariant::Standard, 0, 5u, 0, {}, false, kLoadOk, 0, true},
    {"StdThree", TVariant::Standard, TVariant::Standard, 3, {}, 0, {}, false, kLoadOk, 3},
    {"StdThreePlusByte", TVariant::Standard, TVariant::Standard, 3, {}, 1, {}, false, kLoadBadSize},
    {"Std31Bytes", TVariant::Standard, TVariant::Standard, 0, 0u, 0, 31, false, kLoadBadSize},
    {"StdCountMax", TVariant::Standard, TVariant::Standard, 1, 0xFFFFFFFFu, 0, {}, false, kLoadOk, 1, true},
    {"StdCountBelowRecords", TVariant::Standard, TVariant::Standard, 3, 1u, 0, {}, false, kLoadOk, 3, true},
    {"StdGivenRealtime", TVariant::Standard, TVariant::Realtime, 2, {}, 0, {}, false, kLoadBadSize},
    {"StdEmpty", TVariant::Standard, TVariant::Standard, 0, 0u, 0, 0, false, kLoadBadSize},
    {"StdMissing", TVariant::Standard, TVariant::Standard, 0, {}, 0, {}, true, kLoadBadSize},
    // Real-time: N x 1644, no header; an empty file is a file of no notes.
    {"RtTwo", TVariant::Realtime, TVariant::Realtime, 2, {}, 0, {}, false, kLoadOk, 2},
    {"Rt31Bytes", TVariant::Realtime, TVariant::Realtime, 1, {}, 0, 31, false, kLoadBadSize},
    {"RtGivenStandard", TVariant::Realtime, TVariant::Standard, 1, {}, 0, {}, false, kLoadBadSize},
    {"RtEmpty", TVariant::Realtime, TVariant::Realtime, 0, {}, 0, {}, false, kLoadOk, 0},
    {"RtMissing", TVariant::Realtime, TVariant::Realtime, 0, {}, 0, {}, true, kLoadBadSize},
    // Bank of China: whole 1708-byte records after 32 bytes, the rest ignored.
    {"ZhTwo", TVariant::Zh, TVariant::Zh, 2, {}, 0, {}, false, kLoadOk, 2},
    {"ZhTwoPlusTail", TVariant::Zh, TVariant::Zh, 2, {}, 1000, {}, false, kLoadOk, 2},
    {"ZhHeaderOnly", TVariant::Zh, TVariant::Zh, 0, {}, 0, {}, false, kLoadOk, 0},
    {"ZhCountIgnored", TVariant::Zh, TVariant::Zh, 2, 99u, 0, {}, false, kLoadOk, 2},
    {"ZhGivenStandard", TVariant::Zh, TVariant::Standard, 1, {}, 0, {}, false, kLoadOk, 0},
    {"Zh31Bytes", TVariant::Zh, TVariant::Zh, 0, {}, 0, 31, false, kLoadBadSize},
    {"ZhEmpty", TVariant::Zh, TVariant::Zh, 0, {}, 0, 0, false, kLoadBadSize},
    {"ZhMissing", TVariant::Zh, TVariant::Zh, 0, {}, 0, {}, true, kLoadBadSize},
    // CITIC: header + N x 1688 exactly, the header never read.
    {"ZxHeaderOnly", TVariant::Zx, TVariant::Zx, 0, {}, 0, {}, false, kLoadOk, 0},
    {"ZxThreeAnyCount", TVariant::Zx, TVariant::Zx, 3, 77u, 0, {}, false, kLoadOk, 3},
    {"ZxThreePlusByte", TVariant::Zx, TVariant::Zx, 3, {}, 1, {}, false, kLoadBadSize},
    {"ZxGivenStandard", TVariant::Zx, TVariant::Standard, 1, {}, 0, {}, false, kLoadBadSize},
    {"ZxEmpty", TVariant::Zx, TVariant::Zx, 0, {}, 0, 0, false, kLoadBadSize},
    // Grayscale: 512 + N x 668 exactly; a disagreeing count fails with -1.
    {"WrfHeaderOnlyCount0", TVariant::Wrf, TVariant::Wrf, 0, 0u},
    {"WrfHeaderOnlyCount1", TVariant::Wrf, TVariant::Wrf, 0, 1u, 0, {}, false, kLoadCountMismatch, 0, true},
    {"WrfThree", TVariant::Wrf, TVariant::Wrf, 3, {}, 0, {}, false, kLoadOk, 3},
    {"WrfCountBelowRecords", TVariant::Wrf, TVariant::Wrf, 3, 1u, 0, {}, false, kLoadCountMismatch, 0, true},
    {"WrfThreePlusByte", TVariant::Wrf, TVariant::Wrf, 3, 9u, 1, {}, false, kLoadBadSize},
    {"Wrf511Bytes", TVariant::Wrf, TVariant::Wrf, 0, 0u, 0, 511, false, kLoadBadSize},
    {"WrfEmpty", TVariant::Wrf, TVariant::Wrf, 0, {}, 0, 0, false, kLoadBadSize},
    {"WrfMissing", TVariant::Wrf, TVariant::Wrf, 0, {}, 0, {}, true, kLoadBadSize},
    // Without pictures (2014): 32 + N x 100; a disagreeing count is only a message.
    {"NoPicThree", TVariant::NoPic, TVariant::NoPic, 3, {}, 0, {}, false, kLoadOk, 3},
    {"NoPicCountBelow", TVariant::NoPic, TVariant::NoPic, 3, 1u, 0, {}, false, kLoadOk, 3, true},
    {"NoPicThreePlusByte", TVariant::NoPic, TVariant::NoPic, 3, {}, 1, {}, false, kLoadBadSize},
    {"NoPicGivenStandard", TVariant::NoPic, TVariant::Standard, 2, {}, 0, {}, false, kLoadBadSize},
    // 2018: 350 + N x 1632, and 350 + N x 88 without pictures.
    {"F18Two", TVariant::Fsn2018, TVariant::Fsn2018, 2, {}, 0, {}, false, kLoadOk, 2},
    {"F18CountAbove", TVariant::Fsn2018, TVariant::Fsn2018, 2, 9u, 0, {}, false, kLoadOk, 2, true},
    {"F18HeaderOnly", TVariant::Fsn2018, TVariant::Fsn2018, 0, {}, 0, {}, false, kLoadOk, 0},
    {"F18_349Bytes", TVariant::Fsn2018, TVariant::Fsn2018, 0, {}, 0, 349, false, kLoadBadSize},
    {"F18GivenStandard", TVariant::Fsn2018, TVariant::Standard, 1, {}, 0, {}, false, kLoadBadSize},
    {"F18NoPicFour", TVariant::Fsn2018NoPic, TVariant::Fsn2018NoPic, 4, {}, 0, {}, false, kLoadOk, 4},
    {"F18NoPicCountBelow", TVariant::Fsn2018NoPic, TVariant::Fsn2018NoPic, 4, 3u, 0, {}, false, kLoadOk, 4, true},
    {"F18NoPicPlusByte", TVariant::Fsn2018NoPic, TVariant::Fsn2018NoPic, 4, {}, 1, {}, false, kLoadBadSize},
    {"F18NoPicMissing", TVariant::Fsn2018NoPic, TVariant::Fsn2018NoPic, 0, {}, 0, {}, true, kLoadBadSize},
};

// A set whose every store holds two recognisable records, so that any change
// made by a load shows.
TRecordSet PrefilledSet() {
  TRecordSet set;
  TSampleNote a, b;
  a.serial = "OLD0000001";
  b.serial = "OLD0000002";
  set.standard = {MakeStandardRecord(a), MakeStandardRecord(b)};
  set.zh = {MakeZhRecord(a), MakeZhRecord(b)};
  set.zx = {MakeZxRecord(a), MakeZxRecord(b)};
  set.wrf = {MakeWrfRecord(a), MakeWrfRecord(b)};
  return set;
}

template <class Store>
std::vector<unsigned char> StoreBytes(const Store& store) {
  const auto* p = reinterpret_cast<const unsigned char*>(store.data());
  return {p, p + store.size() * sizeof(typename Store::value_type)};
}

std::vector<unsigned char> AllBytes(const TRecordSet& set) {
  std::vector<unsigned char> all;
  for (const auto& part : {StoreBytes(set.standard), StoreBytes(set.zh), StoreBytes(set.zx),
                           StoreBytes(set.wrf), set.notes.header, set.notes.body})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The bytes of the store that `variant` loads into.
std::vector<unsigned char> LoadedBytes(TVariant variant, const TRecordSet& set) {
  switch (variant) {
    case TVariant::Standard:
    case TVariant::Realtime: return StoreBytes(set.standard);
    case TVariant::Zh: return StoreBytes(set.zh);
    case TVariant::Zx: return StoreBytes(set.zx);
    case TVariant::Wrf: return StoreBytes(set.wrf);
    case TVariant::NoPic:
    case TVariant::Fsn2018:
    case TVariant::Fsn2018NoPic: return set.notes.body;
  }
  return {};
}

class LoaderTable : public testing::TestWithParam<TLoaderCase> {};

TEST_P(LoaderTable, StatusRecordsNoticeAndStore) {
  const TLoaderCase& c = GetParam();
  TScratchDir dir;
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < c.records; ++i) notes.push_back(GeneratedNote(c.fileVariant, i));
  std::vector<unsigned char> bytes = BuildSampleFile(c.fileVariant, notes, c.headerCount);
  bytes.resize(bytes.size() + c.extra, 0xA5);
  if (c.truncateTo) bytes.resize(*c.truncateTo);
  const std::string path =
      c.missing ? (dir.path() / "no-such-file").string() : dir.Write("input", bytes);

  TRecordSet set = PrefilledSet();
  const std::vector<unsigned char> before = AllBytes(set);
  TRecordingNotice notice;
  // The message comes before the store changes: while it is up, the store
  // still holds what it held.
  notice.onNotice = [&] { EXPECT_EQ(AllBytes(set), before); };

  const int status = LoadVariant(c.loader, path, set.Refs(), notice);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(notice.calls.size(), c.notice ? 1u : 0u);

  if (c.status != kLoadOk) {
    EXPECT_EQ(AllBytes(set), before) << "a failed load changed a store";
    return;
  }
  // The loaded store holds exactly the file's records, byte for byte.
  const size_t header = LayoutOf(c.loader).headerSize, record = LayoutOf(c.loader).recordSize;
  ASSERT_EQ(LoadedBytes(c.loader, set).size(), c.loaded * record);
  const std::vector<unsigned char> expected(bytes.begin() + header,
                                            bytes.begin() + header + c.loaded * record);
  EXPECT_EQ(LoadedBytes(c.loader, set), expected);
  if (c.loader >= TVariant::NoPic) {
    // Files read through the note view keep their header for it.
    EXPECT_EQ(set.notes.variant, c.loader);
    EXPECT_EQ(set.notes.size(), c.loaded);
    EXPECT_EQ(set.notes.header, std::vector<unsigned char>(bytes.begin(), bytes.begin() + header));
  }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, LoaderTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What each loader does with files that are not regular files at all: none
// may block or read, all fail with the size status and leave the stores.
TEST(LoaderInputs, NonRegularFilesFailAtOnceForEveryLoader) {
  TScratchDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.path().string(), fifo, std::string("/dev/zero")}) {
    for (TVariant v : kAllVariants) {
      TRecordSet set = PrefilledSet();
      const auto before = AllBytes(set);
      TRecordingNotice notice;
      EXPECT_EQ(LoadVariant(v, path, set.Refs(), notice), kLoadBadSize) << path << " " << LayoutOf(v).name;
      EXPECT_EQ(AllBytes(set), before);
      EXPECT_TRUE(notice.calls.empty());
    }
  }
}

TEST(LoaderInputs, NoticeNamesPathAndBothCounts) {
  TScratchDir dir;
  const std::string path =
      dir.Write("f", BuildSampleFile(TVariant::Standard, {TSampleNote{}, TSampleNote{}}, 7u));
  TRecordSet set;
  TRecordingNotice notice;
  ASSERT_EQ(LoadStandardFsn(path, set.standard, notice), kLoadOk);
  ASSERT_EQ(notice.calls.size(), 1u);
  EXPECT_EQ(notice.calls[0].path, path);
  EXPECT_EQ(notice.calls[0].headerCount, 7u);
  EXPECT_EQ(notice.calls[0].fileRecords, 2u);
}

// Record counts are ints in the window: a size that gives more is too large
// to load, without a byte being read.
TEST(LoaderInputs, SizesBeyondAnIntOfRecordsAreTooLarge) {
  const uint64_t records = uint64_t{1} << 31;
  const TSizePlan plan = PlanLoad(LayoutOf(TVariant::Realtime), nullptr, records * 1644);
  EXPECT_EQ(plan.status, kLoadTooLarge);
  const TSizePlan fits = PlanLoad(LayoutOf(TVariant::Realtime), nullptr, 1000 * 1644);
  EXPECT_EQ(fits.status, kLoadOk);
  EXPECT_EQ(fits.records, 1000u);
}

// A file that says it is larger than it is: sysfs attributes are regular
// files of 4096 bytes that deliver only their few bytes of text.
TEST(LoaderInputs, FileDeliveringLessThanItsSizeIsAFailure) {
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat st{};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 4096)
    GTEST_SKIP() << path << " is not a 4096-byte sysfs file here";
  TFileBuffer buffer;
  EXPECT_EQ(ReadWholeFile(path, buffer), TReadResult::ShortRead);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);
  // 4096 bytes are 32 + two Bank of China records and a tail: the loader
  // starts on the body, the file runs dry, and the store keeps its records.
  TRecordSet set = PrefilledSet();
  const auto before = AllBytes(set);
  TRecordingNotice notice;
  EXPECT_EQ(LoadZhFsn(path, set.zh, notice), kLoadBadSize);
  EXPECT_EQ(AllBytes(set), before);
}

// A file that delivers fewer bytes than its size once the body is being
// read: it shrinks while the record-count message is up, after the header
// was read and before the records are. The store stays as it was.
TEST(LoaderInputs, FileThatEndsInTheBodyLeavesTheStore) {
  TScratchDir dir;
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < 3; ++i) notes.push_back(GeneratedNote(TVariant::Standard, i));
  const std::string path = dir.Write("f", BuildSampleFile(TVariant::Standard, notes, 9u));
  TRecordSet set = PrefilledSet();
  const auto before = AllBytes(set);
  TRecordingNotice notice;
  notice.onNotice = [&] { ASSERT_EQ(::truncate(path.c_str(), 32 + 1644 + 100), 0); };
  TLoadDetail detail;
  EXPECT_EQ(LoadStandardFsn(path, set.standard, notice, &detail), kLoadBadSize);
  EXPECT_EQ(notice.calls.size(), 1u);
  EXPECT_EQ(AllBytes(set), before) << "a load that ran dry changed a store";
  EXPECT_EQ(detail.problem, TLoadProblem::Unreadable);
  EXPECT_EQ(detail.read, TReadResult::ShortRead);
  EXPECT_EQ(detail.size, 32u + 3 * 1644);
  EXPECT_EQ(LoadFailureText(TVariant::Standard, detail),
            "the file ended before its size was read (it shrank while being read)");
}

// What a loader says it ran into, beyond its status.
struct TDetailCase {
  const char* name;
  TVariant loader;
  std::function<std::string(const TScratchDir&)> make;  // returns the path
  int status;
  TLoadProblem problem;
  const char* text;
};

std::ostream& operator<<(std::ostream& os, const TDetailCase& c) { return os << c.name; }

class LoadDetails : public testing::TestWithParam<TDetailCase> {};

TEST_P(LoadDetails, StatusProblemAndText) {
  const TDetailCase& c = GetParam();
  TScratchDir dir;
  const std::string path = c.make(dir);
  TRecordSet set;
  TRecordingNotice notice;
  TLoadDetail detail;
  EXPECT_EQ(LoadVariant(c.loader, path, set.Refs(), notice, &detail), c.status);
  EXPECT_EQ(detail.problem, c.problem);
  EXPECT_EQ(LoadFailureText(c.loader, detail), c.text);
}

std::string Sample(const TScratchDir& dir, TVariant v, size_t records, size_t extra = 0,
                   std::optional<uint32_t> count = std::nullopt) {
  auto bytes = BuildSampleFile(v, std::vector<TSampleNote>(records), count);
  bytes.resize(bytes.size() + extra);
  return dir.Write("f", bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LoadDetails,
    testing::Values(
        TDetailCase{"Loaded", TVariant::Zx,
                    [](const TScratchDir& d) { return Sample(d, TVariant::Zx, 2); }, kLoadOk,
                    TLoadProblem::None, "loaded"},
        TDetailCase{"Missing", TVariant::Standard,
                    [](const TScratchDir& d) { return (d.path() / "none").string(); },
                    kLoadBadSize, TLoadProblem::Unreadable,
                    "the file cannot be opened: No such file or directory"},
        TDetailCase{"Folder", TVariant::Zh,
                    [](const TScratchDir& d) { return d.path().string(); }, kLoadBadSize,
                    TLoadProblem::Unreadable, "the file is a folder, not a regular file"},
        TDetailCase{"Fifo", TVariant::Realtime,
                    [](const TScratchDir& d) {
                      const std::string p = (d.path() / "fifo").string();
                      EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
                      return p;
                    },
                    kLoadBadSize, TLoadProblem::Unreadable,
                    "the file is a FIFO (named pipe), not a regular file"},
        TDetailCase{"Device", TVariant::Wrf, [](const TScratchDir&) { return "/dev/null"; },
                    kLoadBadSize, TLoadProblem::Unreadable,
                    "the file is a character device, not a regular file"},
        TDetailCase{"SizeBetweenTwo", TVariant::Zx,
                    [](const TScratchDir& d) { return Sample(d, TVariant::Zx, 2, 5); },
                    kLoadBadSize, TLoadProblem::SizeDoesNotFit,
                    "its size, 3413 bytes, does not fit a zx file (32 + N x 1688 bytes); the "
                    "nearest sizes that do are 3408 and 5096 bytes"},
        TDetailCase{"ShorterThanTheHeader", TVariant::Wrf,
                    [](const TScratchDir& d) { return d.Write("f", std::vector<unsigned char>(10)); },
                    kLoadBadSize, TLoadProblem::SizeDoesNotFit,
                    "its size, 10 bytes, does not fit a wrf file (512 + N x 668 bytes); the "
                    "smallest that does is 512 bytes"},
        TDetailCase{"GrayscaleCount", TVariant::Wrf,
                    [](const TScratchDir& d) { return Sample(d, TVariant::Wrf, 2, 0, 5u); },
                    kLoadCountMismatch, TLoadProblem::CountMismatch,
                    "the header says 5 records, the file's size gives 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes a layout allows on either side of a size.
struct TNearCase {
  TVariant variant;
  uint64_t size;
  std::optional<uint64_t> below, above;
};

std::ostream& operator<<(std::ostream& os, const TNearCase& c) {
  return os << LayoutOf(c.variant).name << " " << c.size;
}

class NearestSizesOf : public testing::TestWithParam<TNearCase> {};

TEST_P(NearestSizesOf, LargestBelowAndSmallestAbove) {
  const TNearCase& c = GetParam();
  const TNearestSizes near = NearestSizes(LayoutOf(c.variant), c.size);
  EXPECT_EQ(near.below, c.below);
  EXPECT_EQ(near.above, c.above);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NearestSizesOf,
    testing::Values(TNearCase{TVariant::Standard, 4965, 4964, 6608},
                    TNearCase{TVariant::Standard, 6607, 4964, 6608},
                    TNearCase{TVariant::Standard, 4964, 3320, 6608},  // fits: one record either way
                    TNearCase{TVariant::Standard, 32, std::nullopt, 1676},
                    TNearCase{TVariant::Standard, 31, std::nullopt, 32},
                    TNearCase{TVariant::Standard, 0, std::nullopt, 32},
                    TNearCase{TVariant::Realtime, 1, 0, 1644},
                    TNearCase{TVariant::Realtime, 0, std::nullopt, 1644},
                    TNearCase{TVariant::Wrf, 600, 512, 1180},
                    // Beyond 32 bits.
                    TNearCase{TVariant::Zx, (uint64_t{1} << 32) + 32,
                              32 + (uint64_t{1} << 32) / 1688 * 1688,
                              32 + ((uint64_t{1} << 32) / 1688 + 1) * 1688}));

}  // namespace
