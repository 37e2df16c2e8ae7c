#include "XlsxExport.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "CellText.h"
#include "FileIO.h"
#include "NoteExport.h"
#include "SerialPicture.h"

namespace {

// The picture column: wide enough for a 384-pixel FSN picture, rows tall
// enough for its 32 pixels.
constexpr double kPictureColumnWidth = 55;
constexpr double kRowHeight = 26;

}  // namespace

TXlsxExport::TXlsxExport() = default;

TXlsxExport::~TXlsxExport() { Abandon(); }

bool TXlsxExport::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  Abandon();
  return false;
}

bool TXlsxExport::Begin(const std::string& path, int mode) {
  // The grid's columns, the picture column included.
  columns_.clear();
  std::vector<std::string> captions;
  int pictureColumn = -1;
  for (int c = 0; c < kGridColumns; ++c) {
    if (c != kImageColumn && !*HeaderCaption(mode, c)) continue;
    if (c == kImageColumn) pictureColumn = static_cast<int>(columns_.size());
    columns_.push_back(c);
    captions.emplace_back(HeaderCaption(mode, c));
  }
  mode_ = mode;
  return Start(path, captions, pictureColumn);
}

bool TXlsxExport::Begin(const std::string& path, const std::vector<std::string>& captions,
                        int pictureColumn) {
  columns_.clear();
  mode_ = 0;
  return Start(path, captions, pictureColumn);
}

bool TXlsxExport::Start(const std::string& path, const std::vector<std::string>& captions,
                        int pictureColumn) {
  Abandon();
  error_.clear();
  path_ = path;
  row_ = 0;
  const std::filesystem::path target(path);
  const std::string folder =
      target.has_parent_path() ? target.parent_path().string() : std::string(".");
  // The workbook is written beside its target; the pictures pass through a
  // private folder of their own.
  temp_ = (std::filesystem::path(folder) / ("." + target.filename().string() + ".part")).string();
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
  book_ = workbook_new_opt(temp_.c_str(), &options);
  if (!book_) return Fail(path + ": cannot be written");
  sheet_ = workbook_add_worksheet(book_, nullptr);
  bold_ = workbook_add_format(book_);
  format_set_bold(bold_);
  if (!sheet_) return Fail("cannot add a sheet");

  for (size_t i = 0; i < captions.size(); ++i) {
    const bool picture = static_cast<int>(i) == pictureColumn;
    worksheet_set_column(sheet_, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                         picture ? kPictureColumnWidth : 14, nullptr);
    if (worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(i), captions[i].c_str(),
                               bold_) != LXW_NO_ERROR)
      return Fail("cannot write the captions");
  }
  pictureColumn_ = pictureColumn;
  row_ = 1;
  return true;
}

bool TXlsxExport::Note(const TNoteView& note) {
  if (!book_) return false;
  if (row_ >= kMaxRows) return Fail("a sheet holds at most 1,048,575 notes");
  worksheet_set_row(sheet_, row_, kRowHeight, nullptr);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const auto col = static_cast<lxw_col_t>(i);
    if (columns_[i] != kImageColumn) {
      const std::string text = NoteCellText(note, columns_[i]);
      if (worksheet_write_string(sheet_, row_, col, text.c_str(), nullptr) != LXW_NO_ERROR)
        return Fail("cannot write a cell");
      continue;
    }
    if (!Picture(col, PictureOfNote(note), "note " + std::to_string(note.index + 1)))
      return false;
  }
  ++row_;
  return true;
}

bool TXlsxExport::Row(const std::vector<std::string>& texts, const TSerialPictureRef& picture) {
  if (!book_) return false;
  if (row_ >= kMaxRows) return Fail("a sheet holds at most 1,048,575 rows");
  worksheet_set_row(sheet_, row_, kRowHeight, nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto col = static_cast<lxw_col_t>(i);
    if (static_cast<int>(i) == pictureColumn_) {
      if (!Picture(col, picture, "row " + std::to_string(row_))) return false;
      continue;
    }
    if (worksheet_write_string(sheet_, row_, col, texts[i].c_str(), nullptr) != LXW_NO_ERROR)
      return Fail("cannot write a cell");
  }
  ++row_;
  return true;
}

bool TXlsxExport::Picture(uint16_t col, const TSerialPictureRef& picture, const std::string& name) {
  if (!picture.image) return true;
  const std::string jpeg = pictureDir_ + "/picture.jpg";
  TFileBuffer bytes;
  if (picture.convert(jpeg.c_str(), picture.image) != 0 ||
      ReadWholeFile(jpeg, bytes) != TReadResult::Ok || !bytes.length)
    return Fail("cannot make the picture of " + name);
  lxw_image_options options = {};
  options.x_offset = 2;
  options.y_offset = 2;
  options.x_scale = options.y_scale = 1;
  options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
  if (worksheet_insert_image_buffer_opt(sheet_, row_, col, bytes.data.get(),
                                        static_cast<size_t>(bytes.length), &options) != LXW_NO_ERROR)
    return Fail("cannot add the picture of " + name);
  return true;
}

bool TXlsxExport::Finish() {
  if (!book_) return false;
  const lxw_error closed = workbook_close(book_);
  book_ = nullptr;
  if (closed != LXW_NO_ERROR) return Fail(path_ + ": " + lxw_strerror(closed));
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(path_ + ": cannot be written");
  temp_.clear();
  Abandon();
  return true;
}

void TXlsxExport::Abandon() {
  if (book_) {
    // Closing is the only way to free the workbook; what it writes goes.
    workbook_close(book_);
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
