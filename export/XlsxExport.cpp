#include "XlsxExport.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ExportFile.h"
#include "FileIO.h"
#include "Libxlsxwriter.h"
#include "SerialPicture.h"

namespace {

// Excel's widest column, in characters.
constexpr size_t kMaxColumnChars = 255;
// Room beside a caption for the filter's drop-down button.
constexpr size_t kFilterButtonChars = 3;
// The most digits a spreadsheet keeps exactly.
constexpr size_t kExactDigits = 15;

bool Wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

// The width of a UTF-8 text in a spreadsheet's characters: a Chinese
// character takes two.
size_t TextWidth(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = size == 1 ? lead : lead & (0x7F >> size);
    for (int k = 1; k < size && i + k < text.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    width += Wide(c) ? 2 : 1;
    i += static_cast<size_t>(size);
  }
  return width;
}

// A column wide enough for texts of `width` characters, with a little room.
double ColumnChars(size_t width) { return static_cast<double>(std::min(width + 1, kMaxColumnChars)); }

// The size and resolution of JPEG bytes as libxlsxwriter reads them to size
// a picture: the frame header's size and the JFIF header's density, where
// none (or a density of 0) counts as 96 dots per inch.
struct TJpegGeometry {
  int width = 0, height = 0;
  double xDpi = 96, yDpi = 96;
};

bool ReadJpegGeometry(const unsigned char* p, size_t n, TJpegGeometry& g) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= n) {
    if (p[at] != 0xFF) return false;
    const int marker = p[at + 1];
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    const size_t length = size_t{p[at + 2]} << 8 | p[at + 3];
    if (length < 2 || at + 2 + length > n) return false;
    const unsigned char* body = p + at + 4;
    if (marker == 0xE0 && length >= 16 && std::memcmp(body, "JFIF", 5) == 0) {
      const int units = body[7];
      const double x = body[8] << 8 | body[9], y = body[10] << 8 | body[11];
      const double factor = units == 1 ? 1 : units == 2 ? 2.54 : 0;
      if (factor != 0 && x != 0 && y != 0) g.xDpi = x * factor, g.yDpi = y * factor;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 7) return false;
      g.height = body[1] << 8 | body[2];
      g.width = body[3] << 8 | body[4];
      return g.width > 0 && g.height > 0;
    }
    at += 2 + length;
  }
  return false;
}

// "YYYY-MM-DD hh:mm:ss" as the grid shows a time, for a spreadsheet; false
// for an empty text or a year a spreadsheet has no date for.
bool ParseTimeText(const std::string& text, lxw_datetime& t) {
  int year, month, day, hour, minute, second;
  char end;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &year, &month, &day, &hour, &minute,
                  &second, &end) != 6)
    return false;
  if (year < 1900 || year > 9999) return false;
  t = {year, month, day, hour, minute, static_cast<double>(second)};
  return true;
}

// Whole numbers as digits, when they are (and a spreadsheet can hold them).
bool ExactNumber(const std::string& digits, double& value) {
  if (digits.empty() || digits.size() > kExactDigits) return false;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  value = static_cast<double>(v);
  return true;
}

}  // namespace

int XlsxRowPixels(double points) { return static_cast<int>(points * 4 / 3); }

int XlsxColumnPixels(double chars) { return static_cast<int>(chars * 7 + 0.5) + 5; }

TXlsxPicturePlace PlacePicture(int width, int height, int cellWidth, int cellHeight) {
  constexpr int kMargin = 1;
  TXlsxPicturePlace place;
  if (width <= 0 || height <= 0) return place;
  // A picture ending on the cell's last pixel would reach into the next
  // cell: a margin on both sides.
  const int roomX = std::max(1, cellWidth - 2 * kMargin);
  const int roomY = std::max(1, cellHeight - 2 * kMargin);
  const double scale = std::min({1.0, static_cast<double>(roomX) / width,
                                 static_cast<double>(roomY) / height});
  // Whole pixels, never past the room (a scale of room / side may land a
  // hair below the room's whole number).
  place.width = std::clamp(static_cast<int>(width * scale + 1e-9), 1, roomX);
  place.height = std::clamp(static_cast<int>(height * scale + 1e-9), 1, roomY);
  place.x = kMargin;
  place.y = kMargin + (roomY - place.height) / 2;
  return place;
}

TXlsxExport::TXlsxExport() = default;

TXlsxExport::~TXlsxExport() { Abandon(); }

bool TXlsxExport::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  Abandon();
  return false;
}

TXlsxColumn XlsxColumnOf(int column) {
  switch (column) {
    case 0:
    case 2:
    case 3: return TXlsxColumn::Number;
    case 6: return TXlsxColumn::Time;
    case kImageColumn: return TXlsxColumn::Picture;
  }
  return TXlsxColumn::Text;
}

bool TXlsxExport::Begin(const std::string& path, int mode) {
  // The grid's columns, the picture column included.
  TExportTable table;
  std::vector<int> columns;
  for (int c = 0; c < kGridColumns; ++c) {
    if (c != kImageColumn && !*HeaderCaption(mode, c)) continue;
    columns.push_back(c);
    table.captions.emplace_back(HeaderCaption(mode, c));
    table.kinds.push_back(XlsxColumnOf(c));
  }
  if (!Start(path, table)) return false;
  columns_ = std::move(columns);
  mode_ = mode;
  return true;
}

bool TXlsxExport::Begin(const std::string& path, const TExportTable& table) {
  return Start(path, table);
}

bool TXlsxExport::Start(const std::string& path, const TExportTable& table) {
#if defined(__GLIBC__)
  // libxlsxwriter deflates each picture with a zlib stream of its own, whose
  // end hands a few hundred KiB back to the system and the next stream's
  // start takes them again: two thirds of a workbook's time. Freed memory
  // stays with the program up to this much.
  static const bool kept = mallopt(M_TRIM_THRESHOLD, 64 << 20) == 1;
  (void)kept;
#endif
  Abandon();
  error_.clear();
  path_ = path;
  mode_ = 0;
  columns_.clear();
  kinds_.clear();
  widths_.clear();
  row_ = 0;
  times_ = {};
  std::string missing;
  xlsx_ = LoadLibxlsxwriter(missing);
  if (!xlsx_) return Fail(missing);
  const std::filesystem::path target(path);
  const std::string folder =
      target.has_parent_path() ? target.parent_path().string() : std::string(".");
  // The workbook is written beside its target; the pictures pass through a
  // private folder of their own.
  std::string name = ".";
  name += target.filename().string();
  name += ".part";
  temp_ = (std::filesystem::path(folder) / name).string();
  // The workbook is only written when it closes: find out now whether it can be.
  if (std::FILE* probe = std::fopen(temp_.c_str(), "wb"))
    std::fclose(probe);
  else
    return Fail(path + ": cannot be written");
  std::string dir = (std::filesystem::temp_directory_path() / "quorlin-xlsx-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return Fail("cannot make a folder for the pictures");
  pictureDir_ = dir;

  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = pictureDir_.data();
  book_ = xlsx_->workbook_new_opt(temp_.c_str(), &options);
  if (!book_) return Fail(path + ": cannot be written");
  sheet_ = xlsx_->workbook_add_worksheet(book_, nullptr);
  if (!sheet_) return Fail("cannot add a sheet");
  bold_ = xlsx_->workbook_add_format(book_);
  xlsx_->format_set_bold(bold_);
  time_ = xlsx_->workbook_add_format(book_);
  xlsx_->format_set_num_format(time_, "yyyy-mm-dd hh:mm:ss");
  // Rows are written one by one and forgotten, so the pictures are placed
  // by the default row's height: every row has it.
  xlsx_->worksheet_set_default_row(sheet_, kRowPoints, LXW_FALSE);
  xlsx_->worksheet_freeze_panes(sheet_, 1, 0);

  kinds_ = table.kinds;
  kinds_.resize(table.captions.size(), TXlsxColumn::Text);
  widths_.assign(table.captions.size(), 0);
  for (size_t i = 0; i < table.captions.size(); ++i) {
    if (!Text(i, table.captions[i], bold_)) return Fail("cannot write the captions");
    widths_[i] += kFilterButtonChars;
  }
  row_ = 1;
  return true;
}

bool TXlsxExport::Text(size_t column, const std::string& text, lxw_format* format) {
  widths_[column] = std::max(widths_[column], TextWidth(text));
  return xlsx_->worksheet_write_string(sheet_, row_, static_cast<lxw_col_t>(column), text.c_str(),
                                       format) == LXW_NO_ERROR;
}

bool TXlsxExport::Number(size_t column, double value, size_t width) {
  widths_[column] = std::max(widths_[column], width);
  return xlsx_->worksheet_write_number(sheet_, row_, static_cast<lxw_col_t>(column), value,
                                       nullptr) == LXW_NO_ERROR;
}

bool TXlsxExport::Cell(size_t column, const std::string& text) {
  switch (kinds_[column]) {
    case TXlsxColumn::Number: {
      double number;
      return ExactNumber(text, number) ? Number(column, number, text.size())
                                       : Text(column, text, nullptr);
    }
    case TXlsxColumn::Time: {
      if (text.empty()) return true;
      lxw_datetime time;
      if (!ParseTimeText(text, time)) return Text(column, text, nullptr);
      widths_[column] = std::max(widths_[column], text.size());
      return xlsx_->worksheet_write_datetime(sheet_, row_, static_cast<lxw_col_t>(column), &time,
                                             time_) == LXW_NO_ERROR;
    }
    case TXlsxColumn::Text:
    case TXlsxColumn::Picture: break;
  }
  return Text(column, text, nullptr);
}

bool TXlsxExport::Picture(size_t column, const TSerialPictureRef& picture,
                          const std::string& description, const std::string& name) {
  if (!picture.image) return true;
  const std::string jpeg = pictureDir_ + "/picture.jpg";
  TFileBuffer bytes;
  TJpegGeometry geometry;
  if (picture.convert(jpeg.c_str(), picture.image) != 0 ||
      ReadWholeFile(jpeg, bytes) != TReadResult::Ok || !bytes.length ||
      !ReadJpegGeometry(bytes.data.get(), static_cast<size_t>(bytes.length), geometry))
    return Fail("cannot make the picture of " + name);
  const TXlsxPicturePlace place =
      PlacePicture(geometry.width, geometry.height, XlsxColumnPixels(kPictureColumnChars),
                   XlsxRowPixels(kRowPoints));
  lxw_image_options options = {};
  options.x_offset = place.x;
  options.y_offset = place.y;
  // libxlsxwriter sizes a picture by its pixels at 96 dots per inch.
  options.x_scale = place.width * geometry.xDpi / (96.0 * geometry.width);
  options.y_scale = place.height * geometry.yDpi / (96.0 * geometry.height);
  options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
  // Read aloud, the picture says its serial.
  std::string said = description;
  options.description = said.data();
  if (xlsx_->worksheet_insert_image_buffer_opt(sheet_, row_, static_cast<lxw_col_t>(column),
                                               bytes.data.get(), static_cast<size_t>(bytes.length),
                                               &options) != LXW_NO_ERROR)
    return Fail("cannot add the picture of " + name);
  return true;
}

bool TXlsxExport::Note(const TNoteView& note) {
  if (!book_) return false;
  if (row_ >= kMaxRows) return Fail("a sheet holds at most 1,048,575 notes");
  for (size_t i = 0; i < columns_.size(); ++i) {
    const int column = columns_[i];
    if (kinds_[i] == TXlsxColumn::Picture) {
      if (!Picture(i, PictureOfNote(note), NoteCellText(note, 4),
                   "note " + std::to_string(note.index + 1)))
        return false;
      continue;
    }
    if (!Cell(i, NoteCellText(note, column, &times_))) return Fail("cannot write a cell");
  }
  ++row_;
  return true;
}

bool TXlsxExport::Row(const TExportRow& row) {
  if (!book_) return false;
  if (row_ >= kMaxRows) return Fail("a sheet holds at most 1,048,575 rows");
  static const std::string kNone;
  for (size_t i = 0; i < kinds_.size(); ++i) {
    const std::string& text = i < row.texts.size() ? row.texts[i] : kNone;
    if (kinds_[i] == TXlsxColumn::Picture) {
      if (!Picture(i, row.picture, text, "row " + std::to_string(row_))) return false;
      continue;
    }
    if (!Cell(i, text)) return Fail("cannot write a cell");
  }
  ++row_;
  return true;
}

bool TXlsxExport::Finish() {
  if (!book_) return false;
  for (size_t i = 0; i < kinds_.size(); ++i) {
    const double chars =
        kinds_[i] == TXlsxColumn::Picture ? kPictureColumnChars : ColumnChars(widths_[i]);
    xlsx_->worksheet_set_column(sheet_, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), chars,
                                nullptr);
  }
  if (!kinds_.empty())
    xlsx_->worksheet_autofilter(sheet_, 0, 0, row_ - 1, static_cast<lxw_col_t>(kinds_.size() - 1));
  const lxw_error closed = xlsx_->workbook_close(book_);
  book_ = nullptr;
  if (closed != LXW_NO_ERROR) return Fail(path_ + ": " + xlsx_->lxw_strerror(closed));
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(path_ + ": cannot be written");
  temp_.clear();
  Abandon();
  return true;
}

void TXlsxExport::Abandon() {
  if (book_) {
    // Closing is the only way to free the workbook, and it would pack all
    // that was added (a third of the whole time: a minute for a hundred
    // thousand pictures) only for it to be removed. Pointed at a folder that
    // is not there, the close frees the workbook without writing anything,
    // with one line on stderr that it could not create the file.
    // The picture folder is there for as long as the workbook is.
    if (char* nowhere = ::strdup((pictureDir_ + "/abandoned/book.xlsx").c_str())) {
      std::free(book_->filename);  // the library's own copy, freed as it frees it
      book_->filename = nowhere;
    }
    xlsx_->workbook_close(book_);
    book_ = nullptr;
  }
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    temp_.clear();
  }
  if (!pictureDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(pictureDir_, ec);
    pictureDir_.clear();
  }
}

bool WriteTableWorkbook(const std::string& path, const std::string& sheetName, const TTable& table,
                        std::string& error) {
  const TLibxlsxwriter* xlsx = LoadLibxlsxwriter(error);
  if (!xlsx) return false;
  TPendingFile file;
  if (!file.Create(path)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  lxw_workbook* book = xlsx->workbook_new(file.TempPath().c_str());
  if (!book) {
    error = path + ": cannot be written";
    return false;
  }
  lxw_worksheet* sheet = xlsx->workbook_add_worksheet(book, sheetName.c_str());
  lxw_format* bold = xlsx->workbook_add_format(book);
  xlsx->format_set_bold(bold);
  lxw_format* grouped = xlsx->workbook_add_format(book);
  xlsx->format_set_num_format(grouped, "#,##0");
  std::vector<size_t> widths;
  bool written = sheet != nullptr;
  for (size_t row = 0; row < table.size() && written; ++row) {
    const TTableLine& line = table[row];
    if (widths.size() < line.cells.size()) widths.resize(line.cells.size());
    for (size_t col = 0; col < line.cells.size() && written; ++col) {
      const TTableCell& cell = line.cells[col];
      const auto r = static_cast<lxw_row_t>(row);
      const auto c = static_cast<lxw_col_t>(col);
      // A line of one text, a title, runs on over the empty cells beside it.
      const bool widens = line.cells.size() > 1 || cell.number;
      double value;
      if (cell.number && ExactNumber(cell.text, value)) {
        // As shown: the digits and their group separators.
        const size_t separators = cell.grouped ? (cell.text.size() - 1) / 3 : 0;
        widths[col] = std::max(widths[col], cell.text.size() + separators);
        written = xlsx->worksheet_write_number(sheet, r, c, value,
                                               cell.grouped ? grouped : nullptr) == LXW_NO_ERROR;
      } else {
        if (widens) widths[col] = std::max(widths[col], TextWidth(cell.text));
        written = xlsx->worksheet_write_string(sheet, r, c, cell.text.c_str(),
                                               line.caption ? bold : nullptr) == LXW_NO_ERROR;
      }
    }
  }
  for (size_t col = 0; col < widths.size() && written; ++col)
    xlsx->worksheet_set_column(sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                               ColumnChars(widths[col]), nullptr);
  const lxw_error closed = xlsx->workbook_close(book);
  if (!written) {
    error = "cannot write a cell";
    return false;
  }
  if (closed != LXW_NO_ERROR) {
    error = path + ": " + xlsx->lxw_strerror(closed);
    return false;
  }
  if (!file.Commit()) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
