// Notes as an .xlsx workbook: a caption row, then a row per note with the
// grid's texts and the serial-number picture in its own cell. Written under a
// temporary name in the target's folder and renamed into place by Finish(),
// so a cancelled or failed export leaves nothing behind. Plain C++.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NoteView.h"
#include "SerialPicture.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

class TXlsxExport {
 public:
  TXlsxExport();
  ~TXlsxExport();  // abandons an unfinished export
  TXlsxExport(const TXlsxExport&) = delete;
  TXlsxExport& operator=(const TXlsxExport&) = delete;

  // Starts the workbook for notes of display mode `mode`.
  [[nodiscard]] bool Begin(const std::string& path, int mode);
  [[nodiscard]] bool Note(const TNoteView& note);
  // Starts a workbook of other rows: the captions, and the column that holds
  // the rows' pictures (-1 for none).
  [[nodiscard]] bool Begin(const std::string& path, const std::vector<std::string>& captions,
                           int pictureColumn);
  // A row of those: a text per caption (the picture column's unused) and its
  // picture, empty for none.
  [[nodiscard]] bool Row(const std::vector<std::string>& texts, const TSerialPictureRef& picture);
  // Writes the workbook and puts it at the path.
  [[nodiscard]] bool Finish();
  // Stops and removes what was written.
  void Abandon();
  const std::string& Error() const { return error_; }

  // Excel's limit: a sheet holds this many rows, the caption row included.
  static constexpr size_t kMaxRows = 1048576;

 private:
  bool Fail(const std::string& what);
  // The workbook at `path` with a sheet whose first row holds `captions`;
  // the picture column is wider.
  bool Start(const std::string& path, const std::vector<std::string>& captions, int pictureColumn);
  // Puts `picture` in cell (row_, col); `name` says whose it is in a message.
  bool Picture(uint16_t col, const TSerialPictureRef& picture, const std::string& name);
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  std::string path_, temp_, pictureDir_, error_;
  int mode_ = 0;
  int pictureColumn_ = -1;
  std::vector<int> columns_;
  uint32_t row_ = 0;
};
