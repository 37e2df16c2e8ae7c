// Notes written to a file of their own, as the window exports them: CSV or
// a workbook, under a temporary name in the target's folder that becomes the
// target only when the whole file is written. A failed or stopped export
// leaves nothing behind, and an earlier file at the target as it was. Plain
// C++.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "NoteView.h"
#include "SerialPicture.h"

// A file that is written under a temporary name beside its target and put
// in its place by Commit(); dropped, it removes what was written.
class TPendingFile {
 public:
  TPendingFile() = default;
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  ~TPendingFile() { Abandon(); }

  // Makes an empty temporary file in the target's folder, with the
  // permissions a new file there would get. False when the folder cannot be
  // written.
  [[nodiscard]] bool Create(const std::string& target);
  const std::string& TempPath() const { return temp_; }
  // Renames the temporary file over the target.
  [[nodiscard]] bool Commit();
  void Abandon();

 private:
  std::string target_, temp_;
};

// Note i of those to export.
using TNoteSource = std::function<void(size_t i, TNoteView& note)>;
// Told how many notes are written; false stops the export.
using TExportProgress = std::function<bool(size_t done)>;

enum class TExportResult { Done, Stopped, Failed };

// How often an export reports its progress, in notes.
inline constexpr size_t kExportProgressStep = 64;

// `count` notes of display mode `mode` as CSV: the contract of
// `quorlin-cli dump`. On failure `error` says why.
TExportResult ExportCsvFile(const std::string& path, int mode, size_t count,
                            const TNoteSource& noteAt, const TExportProgress& progress,
                            std::string& error);
// The same as an .xlsx workbook with the pictures.
TExportResult ExportXlsxFile(const std::string& path, int mode, size_t count,
                             const TNoteSource& noteAt, const TExportProgress& progress,
                             std::string& error);

// A table that is not the notes of a file, such as the notes an archive
// search found: its captions, and which column holds each row's picture.
struct TExportTable {
  std::vector<std::string> captions;  // UTF-8
  int pictureColumn = -1;             // -1: no pictures
};

// One row of such a table: a text per caption (UTF-8; the picture column's is
// not written) and the row's picture, empty for none.
struct TExportRow {
  std::vector<std::string> texts;
  TSerialPictureRef picture;
};

// Row i of those to export.
using TRowSource = std::function<void(size_t i, TExportRow& row)>;

// `count` rows of `table` as CSV, written as the notes' CSV is: the caption
// line, then a line per row, the picture column left out.
TExportResult ExportCsvTable(const std::string& path, const TExportTable& table, size_t count,
                             const TRowSource& rowAt, const TExportProgress& progress,
                             std::string& error);
// The same as an .xlsx workbook with the pictures, as the notes' workbook.
TExportResult ExportXlsxTable(const std::string& path, const TExportTable& table, size_t count,
                              const TRowSource& rowAt, const TExportProgress& progress,
                              std::string& error);
