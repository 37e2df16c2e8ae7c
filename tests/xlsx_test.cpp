// Workbooks: one picture per note that has one, each inside its own row at
// its own proportions; numbers as numbers, times as times, columns as wide as
// their texts, the caption row frozen and filtered; nothing left behind by an
// export that is abandoned. Read back from the written zip. Also other
// tables of rows (the archive's notes) written the same way, the totals'
// table as a workbook and as CSV, and CSV for a spreadsheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "CellText.h"
#include "ExportFile.h"
#include "JpegFile.h"
#include "SampleWriter.h"
#include "TestSupport.h"
#include "WorkbookXml.h"
#include "XlsxExport.h"

namespace {

using namespace workbook_xml;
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

std::string WriteBook(const TScratchDir& dir, const std::string& name, int mode,
                      const std::vector<TNoteView>& notes) {
  const std::string path = (dir.path() / name).string();
  TXlsxExport xlsx;
  EXPECT_TRUE(xlsx.Begin(path, mode)) << xlsx.Error();
  for (const TNoteView& n : notes) EXPECT_TRUE(xlsx.Note(n)) << xlsx.Error();
  EXPECT_TRUE(xlsx.Finish()) << xlsx.Error();
  return path;
}

// 序号, 面额 and 版别 are numbers, 点钞时间 a date and time with its display
// format (the grid's wall-clock time, whatever the zone), the rest text;
// every column as wide as its longest text; the caption row frozen and
// filtered over every note.
TEST(XlsxExport, NumbersTimesWidthsFrozenCaptionsAndFilter) {
  TScratchDir dir;
  std::vector<TSampleNote> samples(3);
  samples[1].authFlag = 0;  // suspect: 版别 9999
  samples[1].denomination = 50;
  samples[1].machine = "QL-SORTER-01-ABCDEFGHIJK";
  samples[2].year = 2024, samples[2].month = 7, samples[2].day = 1;  // summer time in Berlin
  samples[2].hour = 23, samples[2].minute = 59, samples[2].second = 58;
  samples[2].serial = "AB,1234567";
  std::vector<unsigned char> file;
  const TVariant variant = TVariant::Standard;
  const TVariantLayout& layout = LayoutOf(variant);
  file = BuildSampleFile(variant, samples);
  std::vector<TNoteView> notes(samples.size());
  for (size_t i = 0; i < notes.size(); ++i)
    DecodeNote(variant, file.data() + layout.headerSize + i * layout.recordSize, file.data(), i,
               notes[i]);
  auto book = BookAt(WriteBook(dir, "book.xlsx", kModeStandard, notes));
  const std::string& sheet = book["xl/worksheets/sheet1.xml"];
  const std::string& styles = book["xl/styles.xml"];
  ASSERT_FALSE(sheet.empty());

  // Numbers carry no type (or "n"); texts are strings.
  const struct {
    const char* ref;
    const char* value;
  } numbers[] = {{"A2", "1"},  {"A3", "2"},  {"A4", "3"},    {"C2", "100"},
                 {"C3", "50"}, {"D2", "2015"}, {"D3", "9999"}, {"D4", "2015"}};
  for (const auto& n : numbers) {
    const std::string cell = CellXml(sheet, n.ref);
    EXPECT_TRUE(IsNumberCell(cell)) << cell;
    EXPECT_EQ(Inner(cell, "v"), n.value) << cell;
  }
  for (const char* ref : {"B2", "E2", "E4", "H2", "I3"})
    EXPECT_EQ(Attribute(CellXml(sheet, ref), "t"), "inlineStr") << ref;
  EXPECT_EQ(Inner(CellXml(sheet, "E4"), "t"), "AB,1234567");
  EXPECT_EQ(Inner(CellXml(sheet, "I3"), "t"), "QL-SORTER-01-ABCDEFGHIJK");

  // 点钞时间: a serial number of days, shown as the grid shows it.
  const double expected[] = {SerialOf("2024-03-15 09:30:00"), SerialOf("2024-03-15 09:30:00"),
                             SerialOf("2024-07-01 23:59:58")};
  for (int row = 2; row <= 4; ++row) {
    const std::string cell = CellXml(sheet, "G" + std::to_string(row));
    EXPECT_TRUE(Attribute(cell, "t").empty()) << cell;
    EXPECT_NEAR(std::stod(Inner(cell, "v")), expected[row - 2], 0.5 / 86400) << cell;
    EXPECT_EQ(FormatCodeOfStyle(styles, Attribute(cell, "s")), "yyyy-mm-dd hh:mm:ss") << cell;
  }
  // The captions are bold.
  EXPECT_TRUE(StyleIsBold(styles, Attribute(CellXml(sheet, "A1"), "s")));

  // Frozen below the caption row, filtered over the captions and every note.
  const std::vector<std::string> panes = Elements(sheet, "pane");
  ASSERT_EQ(panes.size(), 1u) << sheet.substr(0, 600);
  EXPECT_EQ(Attribute(panes[0], "ySplit"), "1");
  EXPECT_EQ(Attribute(panes[0], "state"), "frozen");
  EXPECT_EQ(Attribute(panes[0], "topLeftCell"), "A2");
  const std::vector<std::string> filters = Elements(sheet, "autoFilter");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(Attribute(filters[0], "ref"), "A1:I4");

  // Each column at least as wide as its longest text (the time as shown,
  // 19 characters), the captions with room for the filter's button.
  std::map<int, double> widths;
  for (const std::string& col : Elements(sheet, "col"))
    for (int c = std::stoi(Attribute(col, "min")); c <= std::stoi(Attribute(col, "max")); ++c)
      widths[c] = std::stod(Attribute(col, "width"));
  const char* letters = "ABCDEFGHI";
  for (int c = 0; c < 9; ++c) {
    if (c == 5) continue;  // the picture column
    const std::string caption = Inner(CellXml(sheet, std::string(1, letters[c]) + "1"), "t");
    size_t longest = WidthOf(caption) + 2;
    for (int row = 2; row <= 4; ++row) {
      const std::string cell = CellXml(sheet, letters[c] + std::to_string(row));
      const std::string text = c == 6 ? "2024-03-15 09:30:00" : CellValue(cell);
      longest = std::max(longest, WidthOf(text) + 1);
    }
    EXPECT_GE(widths[c + 1], static_cast<double>(longest)) << "column " << letters[c];
  }
  EXPECT_GE(widths[9], 25.0);  // the long machine number
}

// Each picture sits inside its own note's row and the picture column, at
// the picture's own proportions: the drawing's anchors and sizes, read back,
// against the pictures themselves. An FSN picture shows at its own size; one
// too wide for the column is made smaller, not stretched.
TEST(XlsxExport, EachPictureInsideItsOwnRowAtItsOwnProportions) {
  TScratchDir dir;
  const struct {
    const char* name;
    TVariant variant;
    int grayWidth, grayHeight;  // the grayscale picture's own size, 0 as sampled
    bool natural;               // shown at its own size
  } cases[] = {{"standard", TVariant::Standard, 0, 0, true},
               {"zx", TVariant::Zx, 0, 0, true},
               {"wrf", TVariant::Wrf, 0, 0, true},
               {"wrf-wide", TVariant::Wrf, 144, 4, false},
               {"wrf-tall", TVariant::Wrf, 4, 144, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> file;
    std::vector<TNoteView> notes = NotesOf(c.variant, file, 4);
    if (c.grayWidth) {
      // The picture field's size words, rewritten in place.
      for (TNoteView& n : notes) {
        unsigned char* image = file.data() + (n.picture.data - file.data());
        image[0] = static_cast<unsigned char>(c.grayWidth), image[1] = 0;
        image[2] = static_cast<unsigned char>(c.grayHeight), image[3] = 0;
      }
    }
    auto book = BookAt(WriteBook(dir, std::string(c.name) + ".xlsx", DisplayModeOf(c.variant), notes));
    const std::string& drawing = book["xl/drawings/drawing1.xml"];
    const std::string& links = book["xl/drawings/_rels/drawing1.xml.rels"];
    const std::regex anchor(
        "<xdr:from><xdr:col>(\\d+)</xdr:col><xdr:colOff>(\\d+)</xdr:colOff><xdr:row>(\\d+)</xdr:row>"
        "<xdr:rowOff>(\\d+)</xdr:rowOff></xdr:from><xdr:to><xdr:col>(\\d+)</xdr:col><xdr:colOff>"
        "(\\d+)</xdr:colOff><xdr:row>(\\d+)</xdr:row><xdr:rowOff>(\\d+)</xdr:rowOff></xdr:to>"
        ".*?r:embed=\"([^\"]+)\".*?<a:ext cx=\"(\\d+)\" cy=\"(\\d+)\"");
    std::set<long> rows;
    for (auto it = std::sregex_iterator(drawing.begin(), drawing.end(), anchor);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      const long fromCol = std::stol(m[1]), fromRow = std::stol(m[3]);
      const long toCol = std::stol(m[5]), toRow = std::stol(m[7]);
      EXPECT_EQ(fromCol, kImageColumn);
      EXPECT_EQ(toCol, kImageColumn) << "the picture reaches into the next column";
      EXPECT_EQ(toRow, fromRow) << "the picture of row " << fromRow << " reaches into the next";
      EXPECT_GT(std::stol(m[4]), 0) << "no room above the picture";
      EXPECT_GT(std::stol(m[2]), 0) << "no room left of the picture";
      rows.insert(fromRow);
      // The picture the anchor shows, and its own size.
      std::smatch target;
      const std::regex link("Id=\"" + m.str(9) + "\"[^>]*Target=\"\\.\\./([^\"]+)\"");
      ASSERT_TRUE(std::regex_search(links, target, link)) << m.str(9);
      const std::string& jpeg = book["xl/" + target.str(1)];
      TDecodedImage image;
      ASSERT_EQ(DecodeJpeg(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), image),
                TJpegResult::Ok);
      const double shownWidth = std::stod(m[10]) / 9525, shownHeight = std::stod(m[11]) / 9525;
      if (c.natural) {
        EXPECT_EQ(shownWidth, image.width);
        EXPECT_EQ(shownHeight, image.height);
      } else {
        EXPECT_TRUE(shownWidth < image.width || shownHeight < image.height);
      }
      // Its proportions, to the pixel of its shorter side.
      if (image.width >= image.height)
        EXPECT_NEAR(shownHeight, shownWidth * image.height / image.width, 1.0);
      else
        EXPECT_NEAR(shownWidth, shownHeight * image.width / image.height, 1.0);
      EXPECT_LE(shownHeight, XlsxRowPixels(TXlsxExport::kRowPoints) - 2);
      EXPECT_LE(shownWidth, XlsxColumnPixels(TXlsxExport::kPictureColumnChars) - 2);
    }
    EXPECT_EQ(rows, (std::set<long>{1, 2, 3, 4}));
    // Every row as tall as the pictures were placed for.
    const std::vector<std::string> format = Elements(book["xl/worksheets/sheet1.xml"], "sheetFormatPr");
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(std::stod(Attribute(format[0], "defaultRowHeight")), TXlsxExport::kRowPoints);
  }
}

// A picture's place in its cell: inside it with a pixel to spare, at its
// own proportions, never enlarged.
TEST(XlsxExport, PlacePictureFitsAndKeepsProportions) {
  const int cellWidth = 390, cellHeight = 34;
  const struct {
    int width, height;
    int shownWidth, shownHeight;
  } cases[] = {{384, 32, 384, 32},   {192, 27, 192, 27},  {388, 32, 388, 32},
               {389, 32, 388, 31},   {1152, 32, 388, 10}, {776, 64, 388, 32},
               {4, 576, 1, 32},      {18432, 32, 388, 1}, {10, 10, 10, 10}};
  for (const auto& c : cases) {
    const TXlsxPicturePlace place = PlacePicture(c.width, c.height, cellWidth, cellHeight);
    EXPECT_EQ(place.width, c.shownWidth) << c.width << "x" << c.height;
    EXPECT_EQ(place.height, c.shownHeight) << c.width << "x" << c.height;
    EXPECT_GE(place.x, 1);
    EXPECT_GE(place.y, 1);
    EXPECT_LT(place.x + place.width, cellWidth);
    EXPECT_LT(place.y + place.height, cellHeight);
  }
}

// A 2018 note's value beyond what a spreadsheet holds exactly stays the
// grid's text; one within it is a number.
TEST(XlsxExport, ValuesPastASpreadsheetsPrecisionStayText) {
  TScratchDir dir;
  std::vector<TSampleNote> samples(2);
  samples[0].denomination = 999999999999999;   // 15 digits
  samples[1].denomination = 9223372036854775808u;
  const std::vector<unsigned char> file = BuildSampleFile(TVariant::Fsn2018, samples);
  const TVariantLayout& layout = LayoutOf(TVariant::Fsn2018);
  std::vector<TNoteView> notes(2);
  for (size_t i = 0; i < 2; ++i)
    DecodeNote(TVariant::Fsn2018, file.data() + layout.headerSize + i * layout.recordSize,
               file.data(), i, notes[i]);
  auto book = BookAt(WriteBook(dir, "values.xlsx", kModeNotes, notes));
  const std::string& sheet = book["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(IsNumberCell(CellXml(sheet, "C2")));
  EXPECT_EQ(Inner(CellXml(sheet, "C2"), "v"), "999999999999999");
  EXPECT_EQ(Attribute(CellXml(sheet, "C3"), "t"), "inlineStr");
  EXPECT_EQ(Inner(CellXml(sheet, "C3"), "t"), "9223372036854775808");
}

std::string FileText(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A table of other rows (as the archive's notes are exported) is written as
// its columns' kinds say, by the same workbook as the notes: numbers as
// numbers (one past a spreadsheet's precision as text), a time as a time, a
// picture inside its own row with its serial as what it says, the caption
// row frozen and filtered. Its CSV leaves the picture column out, behind a
// byte-order mark when asked for one.
TEST(XlsxExport, RowsOfATableAsTheirColumnsKindsSay) {
  TScratchDir dir;
  std::vector<unsigned char> file;
  const std::vector<TNoteView> notes = NotesOf(TVariant::Standard, file, 3);
  TExportTable table;
  table.captions = {"文件", "序号", "冠字号图像", "点钞时间", "面额"};
  table.kinds = {TXlsxColumn::Text, TXlsxColumn::Number, TXlsxColumn::Picture, TXlsxColumn::Time};
  const char* values[] = {"100", "9223372036854775808", ""};
  const TRowSource rowAt = [&](size_t i, TExportRow& row) {
    row.texts = {"a,b.fsn", std::to_string(i + 7), "AB1234567" + std::to_string(i),
                 "2024-07-01 23:59:5" + std::to_string(i), values[i]};
    // The second row has no picture.
    if (i != 1) row.picture = PictureOfNote(notes[i]);
  };
  const std::string path = (dir.path() / "rows.xlsx").string();
  std::string error;
  ASSERT_EQ(ExportXlsxRows(path, table, 3, rowAt, {}, error), TExportResult::Done) << error;
  auto book = BookAt(path);
  const std::string& sheet = book["xl/worksheets/sheet1.xml"];
  const std::string& styles = book["xl/styles.xml"];
  EXPECT_EQ(Inner(CellXml(sheet, "A2"), "t"), "a,b.fsn");
  for (int row = 2; row <= 4; ++row) {
    const std::string r = std::to_string(row);
    EXPECT_TRUE(IsNumberCell(CellXml(sheet, "B" + r))) << CellXml(sheet, "B" + r);
    EXPECT_EQ(Inner(CellXml(sheet, "B" + r), "v"), std::to_string(row + 5));
    EXPECT_TRUE(CellXml(sheet, "C" + r).empty()) << "the picture column holds no text";
    const std::string time = CellXml(sheet, "D" + r);
    const std::string shown = "2024-07-01 23:59:5" + std::to_string(row - 2);
    EXPECT_NEAR(std::stod(Inner(time, "v")), SerialOf(shown), 0.5 / 86400);
    EXPECT_EQ(FormatCodeOfStyle(styles, Attribute(time, "s")), "yyyy-mm-dd hh:mm:ss");
  }
  // 面额 has no kind given: text, even where it reads as a number.
  EXPECT_EQ(Attribute(CellXml(sheet, "E2"), "t"), "inlineStr");
  EXPECT_EQ(Inner(CellXml(sheet, "E3"), "t"), "9223372036854775808");
  EXPECT_EQ(Attribute(Elements(sheet, "pane").at(0), "topLeftCell"), "A2");
  EXPECT_EQ(Attribute(Elements(sheet, "autoFilter").at(0), "ref"), "A1:E4");
  const std::string& drawing = book["xl/drawings/drawing1.xml"];
  const std::regex anchor(
      "<xdr:from><xdr:col>(\\d+)</xdr:col><xdr:colOff>\\d+</xdr:colOff>"
      "<xdr:row>(\\d+)</xdr:row>.*?<xdr:to><xdr:col>(\\d+)</xdr:col>"
      "<xdr:colOff>\\d+</xdr:colOff><xdr:row>(\\d+)</xdr:row>.*?descr=\"([^\"]*)\"");
  std::map<long, std::string> said;
  for (auto it = std::sregex_iterator(drawing.begin(), drawing.end(), anchor);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], "2");
    EXPECT_EQ((*it)[3], "2");
    EXPECT_EQ((*it)[2], (*it)[4]);
    said[std::stol((*it)[2])] = (*it)[5];
  }
  EXPECT_EQ(said, (std::map<long, std::string>{{1, "AB12345670"}, {3, "AB12345672"}}));

  for (bool mark : {false, true}) {
    const std::string csv = (dir.path() / "rows.csv").string();
    ASSERT_EQ(ExportCsvRows(csv, table, 2, rowAt, {}, error, mark), TExportResult::Done) << error;
    EXPECT_EQ(FileText(csv), std::string(mark ? "\xEF\xBB\xBF" : "") +
                                 "文件,序号,点钞时间,面额\n"
                                 "\"a,b.fsn\",7,2024-07-01 23:59:50,100\n"
                                 "\"a,b.fsn\",8,2024-07-01 23:59:51,9223372036854775808\n");
  }
}

TTable TotalsLikeTable() {
  auto text = [](const char* t) { return TTableCell{t, false, false}; };
  auto count = [](const char* digits) { return TTableCell{digits, true, true}; };
  TTable table;
  table.push_back({{text("显示 1,200 / 共 1,200 张，金额 120,000 — a long title line")}, false});
  table.push_back({});
  table.push_back({{text("币种"), text("面额"), text("张数"), text("金额")}, true});
  table.push_back({{text("CNY"), TTableCell{"100", true, false}, count("1200"), count("120000")}, false});
  table.push_back({{text("CNY"), text("合计"), count("1200"), count("340282366920938463463")}, false});
  return table;
}

// The totals' table as a workbook: counts and amounts as numbers with their
// thousands grouped, a denomination as a plain number, an amount past a
// spreadsheet's precision as its digits, captions bold, columns as wide as
// their numbers as shown, a title that runs on without widening its column.
TEST(TableWorkbook, NumbersGroupedCaptionsBoldColumnsWide) {
  TScratchDir dir;
  const std::string path = (dir.path() / "totals.xlsx").string();
  std::string error;
  ASSERT_TRUE(WriteTableWorkbook(path, "统计", TotalsLikeTable(), error)) << error;
  auto book = BookAt(path);
  const std::string& sheet = book["xl/worksheets/sheet1.xml"];
  const std::string& styles = book["xl/styles.xml"];
  EXPECT_NE(book["xl/workbook.xml"].find("name=\"统计\""), std::string::npos);
  for (const char* ref : {"C4", "D4", "C5"}) {
    const std::string cell = CellXml(sheet, ref);
    EXPECT_TRUE(IsNumberCell(cell)) << cell;
    EXPECT_EQ(FormatCodeOfStyle(styles, Attribute(cell, "s")), "#,##0") << cell;
  }
  EXPECT_EQ(Inner(CellXml(sheet, "D4"), "v"), "120000");
  EXPECT_EQ(Inner(CellXml(sheet, "B4"), "v"), "100");
  EXPECT_EQ(FormatCodeOfStyle(styles, Attribute(CellXml(sheet, "B4"), "s")), "built-in 0");
  EXPECT_FALSE(Attribute(CellXml(sheet, "D5"), "t").empty()) << CellXml(sheet, "D5");
  for (const char* ref : {"A3", "B3", "C3", "D3"})
    EXPECT_TRUE(StyleIsBold(styles, Attribute(CellXml(sheet, ref), "s"))) << ref;
  EXPECT_FALSE(StyleIsBold(styles, Attribute(CellXml(sheet, "A4"), "s")));
  std::map<int, double> widths;
  for (const std::string& col : Elements(sheet, "col"))
    widths[std::stoi(Attribute(col, "min"))] = std::stod(Attribute(col, "width"));
  EXPECT_GE(widths[4], 21.0);  // "340282366920938463463"
  EXPECT_GE(widths[3], 5.0);   // "1,200"
  EXPECT_LT(widths[1], 12.0);  // the title runs on over its neighbours
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// CSV for a spreadsheet is the same CSV behind UTF-8's byte-order mark; the
// plain one has none.
TEST(CsvFile, ByteOrderMarkOnlyWhenAskedFor) {
  TScratchDir dir;
  std::vector<unsigned char> file;
  const std::vector<TNoteView> notes = NotesOf(TVariant::Standard, file, 3);
  const TNoteSource noteAt = [&](size_t i, TNoteView& note) { note = notes[i]; };
  std::string plain, marked;
  for (bool mark : {false, true}) {
    const std::string path = (dir.path() / (mark ? "marked.csv" : "plain.csv")).string();
    std::string error;
    ASSERT_EQ(ExportCsvFile(path, kModeStandard, notes.size(), noteAt, {}, error, mark),
              TExportResult::Done)
        << error;
    (mark ? marked : plain) = FileText(path);
  }
  EXPECT_EQ(plain.substr(0, 6), "序号");
  EXPECT_EQ(marked, "\xEF\xBB\xBF" + plain);
  // The totals' table: plain digits, quoted where CSV needs it.
  for (bool mark : {false, true}) {
    const std::string path = (dir.path() / "totals.csv").string();
    std::string error;
    ASSERT_TRUE(ExportTableCsv(path, TotalsLikeTable(), mark, error)) << error;
    EXPECT_EQ(FileText(path), std::string(mark ? "\xEF\xBB\xBF" : "") +
                                  "\"显示 1,200 / 共 1,200 张，金额 120,000 — a long title line\"\n"
                                  "\n"
                                  "币种,面额,张数,金额\n"
                                  "CNY,100,1200,120000\n"
                                  "CNY,合计,1200,340282366920938463463\n");
  }
}

}  // namespace
