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
#include "XlsxExport.h"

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

// UTF-8's byte-order mark: a spreadsheet takes a CSV that starts with it
// for UTF-8 rather than for the desktop's own code page.
inline constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// `count` notes of display mode `mode` as CSV: the contract of
// `quorlin-cli dump`, behind a byte-order mark when asked for one. On
// failure `error` says why.
TExportResult ExportCsvFile(const std::string& path, int mode, size_t count,
                            const TNoteSource& noteAt, const TExportProgress& progress,
                            std::string& error, bool byteOrderMark = false);
// The same as an .xlsx workbook with the pictures.
TExportResult ExportXlsxFile(const std::string& path, int mode, size_t count,
                             const TNoteSource& noteAt, const TExportProgress& progress,
                             std::string& error);

// Row i of a table's rows to export (TExportTable, TExportRow: XlsxExport.h).
using TRowSource = std::function<void(size_t i, TExportRow& row)>;

// `count` rows of `table` as CSV, written as the notes' CSV is: the caption
// line, then a line per row, the picture column left out; behind a
// byte-order mark when asked for one.
TExportResult ExportCsvRows(const std::string& path, const TExportTable& table, size_t count,
                            const TRowSource& rowAt, const TExportProgress& progress,
                            std::string& error, bool byteOrderMark = false);
// The same as an .xlsx workbook with the pictures, as the notes' workbook:
// each column as its kind says, a picture inside its own row.
TExportResult ExportXlsxRows(const std::string& path, const TExportTable& table, size_t count,
                             const TRowSource& rowAt, const TExportProgress& progress,
                             std::string& error);

// A table (the totals) as CSV, numbers as their plain digits, behind a
// byte-order mark when asked for one; false, with the reason in `error`, when
// it cannot be written.
bool ExportTableCsv(const std::string& path, const TTable& table, bool byteOrderMark,
                    std::string& error);
