// Notes as an .xlsx workbook: a caption row, then a row per note with the
// grid's texts and the serial-number picture in its own cell. Written under a
// temporary name in the target's folder and renamed into place by Finish(),
// so a cancelled or failed export leaves nothing behind. Plain C++.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NoteView.h"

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
  // Writes the workbook and puts it at the path.
  [[nodiscard]] bool Finish();
  // Stops and removes what was written.
  void Abandon();
  const std::string& Error() const { return error_; }

  // Excel's limit: a sheet holds this many rows, the caption row included.
  static constexpr size_t kMaxRows = 1048576;

 private:
  bool Fail(const std::string& what);
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  std::string path_, temp_, pictureDir_, error_;
  int mode_ = 0;
  std::vector<int> columns_;
  uint32_t row_ = 0;
};
