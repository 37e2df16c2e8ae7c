// A workbook export told its progress and stopped through it: the progress
// climbs to the total, a stop leaves nothing behind and packs nothing; and
// the estimate the window shows before a long one.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ExportFile.h"
#include "SampleWriter.h"
#include "TestSupport.h"
#include "WorkbookCost.h"
#include "XlsxExport.h"

namespace {

using quorlin_test::TScratchDir;

// A standard file's notes (with pictures), decoded; `file` keeps their bytes.
std::vector<TNoteView> StandardNotes(std::vector<unsigned char>& file, size_t count) {
  std::vector<TSampleNote> samples;
  for (size_t i = 0; i < count; ++i) samples.push_back(GeneratedNote(TVariant::Standard, i));
  file = BuildSampleFile(TVariant::Standard, samples);
  const TVariantLayout& layout = LayoutOf(TVariant::Standard);
  std::vector<TNoteView> notes(count);
  for (size_t i = 0; i < count; ++i)
    DecodeNote(TVariant::Standard, file.data() + layout.headerSize + i * layout.recordSize,
               file.data(), i, notes[i]);
  return notes;
}

// The pictures' private folders go to TMPDIR: here, a scratch folder of the
// test's own, to see that none is left.
class TPrivateTemp {
 public:
  TPrivateTemp() : before_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~TPrivateTemp() {
    if (before_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", before_.c_str(), 1);
  }
  bool Empty() const { return std::filesystem::is_empty(dir_.path()); }

 private:
  TScratchDir dir_;
  std::string before_;
};

}  // namespace

// Stopped by its progress before any note, part way, or after the last note
// before the workbook is packed: the export says so, and neither the
// workbook, its temporary file nor the pictures' folder is left. Not
// stopped, the progress climbs in steps to the total and the file is there.
TEST(WorkbookProgress, StopsWhenToldAndReachesTheTotal) {
  constexpr size_t kNotes = 150;
  std::vector<unsigned char> file;
  const std::vector<TNoteView> notes = StandardNotes(file, kNotes);
  const struct {
    long stopAt;  // the first `done` answered with false; -1 for never
    TExportResult result;
  } cases[] = {{0, TExportResult::Stopped},
               {64, TExportResult::Stopped},
               {128, TExportResult::Stopped},
               {static_cast<long>(kNotes), TExportResult::Stopped},
               {-1, TExportResult::Done}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    TScratchDir dir;
    TPrivateTemp temp;
    const std::string path = (dir.path() / "notes.xlsx").string();
    std::vector<size_t> steps;
    size_t noted = 0;  // notes asked for by the export
    const TExportProgress progress = [&](size_t done) {
      steps.push_back(done);
      return c.stopAt < 0 || done < static_cast<size_t>(c.stopAt);
    };
    std::string error;
    const TExportResult result = ExportXlsxFile(
        path, kModeStandard, kNotes,
        [&](size_t i, TNoteView& note) {
          ++noted;
          note = notes[i];
        },
        progress, error);
    EXPECT_EQ(result, c.result) << error;
    ASSERT_FALSE(steps.empty());
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_LT(steps[i - 1], steps[i]);
    if (c.stopAt < 0) {
      EXPECT_EQ(steps.back(), kNotes);
      EXPECT_EQ(steps, (std::vector<size_t>{0, 64, 128, kNotes}));
      EXPECT_TRUE(std::filesystem::is_regular_file(path));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    } else {
      // Stopped at the first step that said so, with no note written past it.
      EXPECT_EQ(steps.back(), static_cast<size_t>(c.stopAt));
      EXPECT_EQ(noted, static_cast<size_t>(c.stopAt));
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    EXPECT_TRUE(temp.Empty());
  }
}

// An abandoned workbook is freed without being packed: nothing is written
// to its file on the way out (packing what is about to be removed took a
// third of a long export's time after the cancel).
TEST(WorkbookProgress, AbandonedWorkbookIsNotPacked) {
  TScratchDir dir;
  TPrivateTemp temp;
  std::vector<unsigned char> file;
  const std::vector<TNoteView> notes = StandardNotes(file, 20);
  TXlsxExport book;
  ASSERT_TRUE(book.Begin((dir.path() / "notes.xlsx").string(), kModeStandard)) << book.Error();
  for (const TNoteView& note : notes) ASSERT_TRUE(book.Note(note)) << book.Error();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY | IN_CREATE), 0);
  book.Abandon();
  alignas(inotify_event) char events[4096];
  const ssize_t read = ::read(watch, events, sizeof events);
  ::close(watch);
  EXPECT_EQ(read, -1) << "the abandoned workbook was written out";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(temp.Empty());
}

// Asked about: more than 20 s or 500 MB by the measured costs (4.4 ms and
// 7.2 KB a note with its picture, 0.13 ms and 110 bytes one without).
TEST(WorkbookCost, LargeByTimeOrMemory) {
  const struct {
    size_t notes;
    bool pictures;
    bool large;
    const char* time;
    const char* memory;
  } cases[] = {
      {0, true, false, "约 1 秒", "约 1 MB"},
      {2000, true, false, "约 9 秒", "约 14 MB"},
      {4500, true, false, "约 20 秒", "约 32 MB"},
      {4600, true, true, "约 20 秒", "约 32 MB"},
      {100000, true, true, "约 7 分 20 秒", "约 700 MB"},
      {100000, false, false, "约 13 秒", "约 10 MB"},
      {160000, false, true, "约 21 秒", "约 17 MB"},
      {1048575, true, true, "约 77 分", "约 7.2 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    SCOPED_TRACE(c.pictures);
    const TWorkbookCost cost = WorkbookCost(c.notes, c.pictures);
    EXPECT_EQ(WorkbookCostIsLarge(cost), c.large);
    EXPECT_EQ(WorkbookTimeText(cost.seconds), c.time);
    EXPECT_EQ(WorkbookMemoryText(cost.bytes), c.memory);
  }
  // More notes never cost less.
  EXPECT_LT(WorkbookCost(10, true).seconds, WorkbookCost(11, true).seconds);
  EXPECT_LT(WorkbookCost(10, false).bytes, WorkbookCost(10, true).bytes);
}
