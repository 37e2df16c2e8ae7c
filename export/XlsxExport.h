// Notes as an .xlsx workbook: a caption row, then a row per note with the
// grid's texts and the serial-number picture in its own cell. Written under a
// temporary name in the target's folder and renamed into place by Finish(),
// so a cancelled or failed export leaves nothing behind. Plain C++.
//
// What a spreadsheet makes of it: 序号, 面额 and 版别 are numbers, 点钞时间 a
// date and time (the sorter's wall-clock time as the grid shows it, with a
// display format), every column as wide as its longest text, the caption
// row frozen and filtered, and each picture inside its own note's row at its
// own proportions.
//
// Other tables of notes (those an archive search found) are written the same
// way: their columns say which of the grid's kinds they hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CellText.h"
#include "NoteView.h"
#include "SerialPicture.h"

struct TLibxlsxwriter;
struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// Excel's measures, as libxlsxwriter reckons them when it places a picture:
// whole pixels, a row of `points` is points * 4 / 3 pixels, a column of
// `chars` characters chars * 7 + 5 (Calibri 11's digits are 7 pixels wide).
int XlsxRowPixels(double points);
int XlsxColumnPixels(double chars);

// How a picture of `width` x `height` pixels sits in its cell.
struct TXlsxPicturePlace {
  int x = 0, y = 0;                  // offsets from the cell's top left corner
  int width = 0, height = 0;         // the size shown, in pixels
};
// The picture's place in a cell of `cellWidth` x `cellHeight` pixels: at
// its own proportions, made smaller (never larger) until it fits with a
// pixel to spare on every side, centred across the row's height.
TXlsxPicturePlace PlacePicture(int width, int height, int cellWidth, int cellHeight);

// What a column of a workbook holds: texts; whole numbers, as their digits
// (one past what a spreadsheet holds exactly stays text); wall-clock times as
// the grid shows them, "YYYY-MM-DD hh:mm:ss" (a date and time with its
// display format); or each row's picture.
enum class TXlsxColumn { Text, Number, Time, Picture };

// The kind of the grid's column `column`: 序号, 面额 and 版别 numbers,
// 点钞时间 a time, 冠字号图像 the picture, the others texts.
TXlsxColumn XlsxColumnOf(int column);

// A table that is not the notes of a file, such as the notes an archive
// search found: its captions, and what each column holds.
struct TExportTable {
  std::vector<std::string> captions;  // UTF-8
  std::vector<TXlsxColumn> kinds;     // one per caption; a missing one is text
};

// One row of such a table: a text per caption (UTF-8; the picture column's
// is not written, but says what the picture shows, its serial) and the row's
// picture, empty for none.
struct TExportRow {
  std::vector<std::string> texts;
  TSerialPictureRef picture;
};

class TXlsxExport {
 public:
  TXlsxExport();
  ~TXlsxExport();  // abandons an unfinished export
  TXlsxExport(const TXlsxExport&) = delete;
  TXlsxExport& operator=(const TXlsxExport&) = delete;

  // Starts the workbook for notes of display mode `mode`.
  [[nodiscard]] bool Begin(const std::string& path, int mode);
  [[nodiscard]] bool Note(const TNoteView& note);
  // Starts a workbook of the rows of `table`, its columns written as their
  // kinds say, as the notes' are.
  [[nodiscard]] bool Begin(const std::string& path, const TExportTable& table);
  [[nodiscard]] bool Row(const TExportRow& row);
  // Writes the workbook and puts it at the path.
  [[nodiscard]] bool Finish();
  // Stops and removes what was written.
  void Abandon();
  const std::string& Error() const { return error_; }

  // Excel's limit: a sheet holds this many rows, the caption row included.
  static constexpr size_t kMaxRows = 1048576;
  // Every row's height, in points: room for a 32-pixel picture.
  static constexpr double kRowPoints = 26;
  // The picture column's width in characters: 390 pixels, room for an FSN
  // picture's 384 and a margin.
  static constexpr double kPictureColumnChars = 55;

 private:
  bool Fail(const std::string& what);
  // The workbook at `path` with a sheet whose first row holds the table's
  // captions, bold, frozen in view and filtered.
  bool Start(const std::string& path, const TExportTable& table);
  // Writes one text cell, and widens its column to hold it.
  bool Text(size_t column, const std::string& text, lxw_format* format);
  bool Number(size_t column, double value, size_t width);
  // Writes `text` into the row's cell of `column` as its kind has it.
  bool Cell(size_t column, const std::string& text);
  // Puts `picture` inside the row's cell of `column`; `description` is what
  // it reads aloud (its serial), `name` says whose it is in a message.
  bool Picture(size_t column, const TSerialPictureRef& picture, const std::string& description,
               const std::string& name);
  const TLibxlsxwriter* xlsx_ = nullptr;  // loaded by the first workbook
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* time_ = nullptr;
  std::string path_, temp_, pictureDir_, error_;
  int mode_ = 0;
  std::vector<int> columns_;        // the grid's column of each, for notes
  std::vector<TXlsxColumn> kinds_;  // what each column holds
  std::vector<size_t> widths_;  // the longest text of each column, in characters
  TTimeTextCache times_;
  uint32_t row_ = 0;
};

// A small table of texts and whole numbers, as the totals are, for CSV and
// a workbook. Lines may differ in length; an empty line stays empty.
struct TTableCell {
  std::string text;      // UTF-8; for a number, its decimal digits
  bool number = false;
  bool grouped = false;  // a count or an amount: a workbook groups its thousands
};
struct TTableLine {
  std::vector<TTableCell> cells;
  bool caption = false;  // the captions of the lines below: bold in a workbook
};
using TTable = std::vector<TTableLine>;

// The table as a workbook of one sheet named `sheet`: numbers as numbers,
// counts and amounts with their thousands grouped (those of more than 15
// digits, past what a
// spreadsheet holds exactly, as text), columns as wide as their texts but
// for a line of a single text, a title, which runs on over the cells beside
// it.
// False, with the reason in `error`, when it cannot be written; nothing is
// then left behind.
bool WriteTableWorkbook(const std::string& path, const std::string& sheet, const TTable& table,
                        std::string& error);
