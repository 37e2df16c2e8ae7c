/*
 * Checks how SplitNowFile cuts one input into two pairs of files, each pair being the header plus
 * counted records and then whatever follows. The "stand" pair counts 1644 bytes a record and the
 * "zh" pair 64 more, both after a 32-byte header. Each test builds its input in memory and splits
 * it into the scratch folder that also holds the input file. Outputs are then compared with slices
 * of the bytes in memory, so the expected values don't depend on the input file surviving the
 * split.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NowSplit.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

using quorlin_test::ReadBytes;
using quorlin_test::TScratchDir;

using Bytes = std::vector<unsigned char>;

// Half-open: takes from up to but not including to. Nothing is clamped, so callers must keep from
// <= to <= b.size().
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

struct TPieces {
  Bytes stand, standLeft, zh, zhLeft;
};

TPieces ReadPieces(const TScratchDir& dir) {
  auto at = [&](const char* name) { return ReadBytes((dir.path() / name).string()); };
  // Filled by position, so this order must match the fields of TPieces.
  return {at("stand.fsn"), at("stand_left.fsn"), at("zh.fsn"), at("zh_left.fsn")};
}

std::vector<TSampleNote> Notes(size_t n) { return std::vector<TSampleNote>(n); }

TEST(NowSplit, BankOfChinaFileOfExactlyItsRecords) {
  TScratchDir dir;
  const Bytes input = BuildSampleFile(TVariant::Zh, Notes(3));
  const TNowSplitResult r = SplitNowFile(dir.Write("in.now", input), dir.path().string());
  ASSERT_EQ(r.status, TNowSplitStatus::Ok);
  EXPECT_EQ(r.recordCount, 3u);
  const TPieces p = ReadPieces(dir);
  EXPECT_EQ(p.zh, input);
  EXPECT_TRUE(p.zhLeft.empty());
  // With three records the input is 32 + 3 * 1708 = 5156 bytes; this cut falls at 4964 and leaves
  // 192.
  EXPECT_EQ(p.stand, Slice(input, 0, 32 + 3 * 1644));
  EXPECT_EQ(p.standLeft, Slice(input, 32 + 3 * 1644, input.size()));
  EXPECT_EQ(p.standLeft.size(), 3u * 64);
}

TEST(NowSplit, CountZeroAndTrailer) {
  TScratchDir dir;
  // The last argument sets the header's count apart from the notes written: two records follow a
  // count of 0, so both cuts fall at byte 32.
  Bytes input = BuildSampleFile(TVariant::Zh, Notes(2), 0u);
  ASSERT_EQ(SplitNowFile(dir.Write("a", input), dir.path().string()).status, TNowSplitStatus::Ok);
  TPieces p = ReadPieces(dir);
  EXPECT_EQ(p.stand, Slice(input, 0, 32));
  EXPECT_EQ(p.zh, Slice(input, 0, 32));
  EXPECT_EQ(p.standLeft, Slice(input, 32, input.size()));
  EXPECT_EQ(p.zhLeft, Slice(input, 32, input.size()));

  // Running again replaces all four with the new result.
  input = BuildSampleFile(TVariant::Zh, Notes(1));
  // The longer record ends at 32 + 1708 = 1740, so zh_left should hold just these ten bytes, down
  // from 3416 in the first run.
  input.insert(input.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(SplitNowFile(dir.Write("b", input), dir.path().string()).status, TNowSplitStatus::Ok);
  p = ReadPieces(dir);
  EXPECT_EQ(p.zhLeft, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(p.stand, Slice(input, 0, 32 + 1644));
}

TEST(NowSplit, CutPointsBeyondTheEndAreTakenAtTheEnd) {
  TScratchDir dir;
  // A standard file of exactly its records: the Bank of China cut lies 2 x 64
  // bytes past the end. A count of 4294967295 would wrap 32-bit offsets; so
  // would 0x40000000, whose product with either record size is a whole
  // multiple of 2^32, so a 32-bit cut would fall right after the header.
  for (uint32_t count : {2u, 0xFFFFFFFFu, 0x40000000u}) {
    const Bytes input = BuildSampleFile(TVariant::Standard, Notes(2), count);
    const TNowSplitResult r = SplitNowFile(dir.Write("std", input), dir.path().string());
    ASSERT_EQ(r.status, TNowSplitStatus::Ok);
    const TPieces p = ReadPieces(dir);
    EXPECT_EQ(p.zh, input);
    EXPECT_TRUE(p.zhLeft.empty());
    EXPECT_EQ(p.stand, input);
    EXPECT_TRUE(p.standLeft.empty());
  }
}

TEST(NowSplit, OneOfTheOutputsAsInput) {
  TScratchDir dir;
  const Bytes input = BuildSampleFile(TVariant::Zh, Notes(2));
  // The input is itself the zh output, so it must be read in full before that file is rewritten.
  const std::string zh = dir.Write("zh.fsn", input);
  ASSERT_EQ(SplitNowFile(zh, dir.path().string()).status, TNowSplitStatus::Ok);
  EXPECT_EQ(ReadPieces(dir).zh, input);
  EXPECT_EQ(ReadPieces(dir).stand, Slice(input, 0, 32 + 2 * 1644));
}

TEST(NowSplit, ShortOrMissingInputWritesNothing) {
  TScratchDir dir;
  // One byte less than the 32-byte header.
  EXPECT_EQ(SplitNowFile(dir.Write("short", Bytes(31, 1)), dir.path().string()).status,
            TNowSplitStatus::TooShort);
  EXPECT_EQ(SplitNowFile((dir.path() / "none").string(), dir.path().string()).status,
            TNowSplitStatus::Unreadable);
  for (const char* name : kNowOutputNames) EXPECT_FALSE(std::filesystem::exists(dir.path() / name));
}

TEST(NowSplit, UnwritableOutputIsReportedAfterTheOthersAreTried) {
  TScratchDir dir;
  const Bytes input = BuildSampleFile(TVariant::Zh, Notes(1));
  const std::string in = dir.Write("in", input);
  // A folder where stand_left.fsn should be: that one output cannot be written.
  std::filesystem::create_directory(dir.path() / "stand_left.fsn");
  const TNowSplitResult r = SplitNowFile(in, dir.path().string());
  EXPECT_EQ(r.status, TNowSplitStatus::WriteFailed);
  // Stops the test here on a mismatch, since failed[0] below needs an entry.
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0], (dir.path() / "stand_left.fsn").string());
  EXPECT_EQ(ReadBytes((dir.path() / "zh.fsn").string()), input);
  EXPECT_EQ(ReadBytes((dir.path() / "zh_left.fsn").string()).size(), 0u);
  EXPECT_EQ(ReadBytes((dir.path() / "stand.fsn").string()), Slice(input, 0, 32 + 1644));
}

}  // namespace
