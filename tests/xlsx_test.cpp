// Workbooks: one picture per note that has one, and nothing left behind by
// an export that is abandoned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CellText.h"
#include "SampleWriter.h"
#include "TestSupport.h"
#include "XlsxExport.h"

namespace {

using quorlin_test::ReadBytes;
using quorlin_test::TScratchDir;

bool Contains(const std::vector<unsigned char>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The notes of a sample file of `variant`, decoded.
std::vector<TNoteView> NotesOf(TVariant variant, std::vector<unsigned char>& file, size_t count) {
  std::vector<TSampleNote> samples;
  for (size_t i = 0; i < count; ++i) samples.push_back(GeneratedNote(variant, i));
  file = BuildSampleFile(variant, samples);
  const TVariantLayout& layout = LayoutOf(variant);
  std::vector<TNoteView> notes(count);
  for (size_t i = 0; i < count; ++i)
    DecodeNote(variant, file.data() + layout.headerSize + i * layout.recordSize,
               layout.headerSize ? file.data() : nullptr, i, notes[i]);
  return notes;
}

TEST(XlsxExport, APicturePerNoteThatHasOne) {
  TScratchDir dir;
  const struct {
    TVariant variant;
    size_t pictures;
  } cases[] = {{TVariant::Standard, 3}, {TVariant::Wrf, 3}, {TVariant::NoPic, 0}};
  for (const auto& c : cases) {
    std::vector<unsigned char> file;
    const std::vector<TNoteView> notes = NotesOf(c.variant, file, 3);
    const std::string path = (dir.path() / (std::string(LayoutOf(c.variant).name) + ".xlsx")).string();
    TXlsxExport xlsx;
    ASSERT_TRUE(xlsx.Begin(path, DisplayModeOf(c.variant))) << xlsx.Error();
    for (const TNoteView& n : notes) ASSERT_TRUE(xlsx.Note(n)) << xlsx.Error();
    ASSERT_TRUE(xlsx.Finish()) << xlsx.Error();
    const std::vector<unsigned char> book = ReadBytes(path);
    ASSERT_GE(book.size(), 4u);
    EXPECT_EQ(book[0], 'P');
    EXPECT_EQ(book[1], 'K');
    // The zip's entry names stand uncompressed in the file.
    for (size_t i = 1; i <= 3; ++i)
      EXPECT_EQ(Contains(book, "xl/media/image" + std::to_string(i) + ".jpeg"), i <= c.pictures)
          << LayoutOf(c.variant).name << " image " << i;
    // Only the workbook is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              static_cast<long>(&c - cases + 1));
  }
}

TEST(XlsxExport, AbandonedExportLeavesNothing) {
  TScratchDir dir;
  std::vector<unsigned char> file;
  const std::vector<TNoteView> notes = NotesOf(TVariant::Standard, file, 2);
  const std::string path = (dir.path() / "out.xlsx").string();
  {
    TXlsxExport xlsx;
    ASSERT_TRUE(xlsx.Begin(path, kModeStandard));
    ASSERT_TRUE(xlsx.Note(notes[0]));
    xlsx.Abandon();
  }
  {
    TXlsxExport xlsx;  // dropped unfinished
    ASSERT_TRUE(xlsx.Begin(path, kModeStandard));
    ASSERT_TRUE(xlsx.Note(notes[1]));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  TXlsxExport xlsx;
  EXPECT_FALSE(xlsx.Begin((dir.path() / "no-such-folder" / "out.xlsx").string(), kModeStandard));
  EXPECT_FALSE(xlsx.Error().empty());
}

}  // namespace
