/*
 * Exports notes, table rows or ready-made text tables to CSV and XLSX files. The CSV exports share
 * WriteCsvFile, which fills a temporary file from TPendingFile through a TBlockWriter and renames
 * it over the target as the last step. The XLSX exports share WriteXlsxFile, which takes a
 * TXlsxExport through begin, one add per row, and Finish. Rows are pulled from the caller's source
 * one at a time into a single reused object. A progress callback that returns false ends the
 * export as Stopped, with no error text set.
 */
#include "ExportFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "NoteExport.h"
#include "XlsxExport.h"

// Claims a name rather than keeping a handle: the empty file is closed again and the caller
// reopens it by TempPath. For "out/a.csv" it tries "out/.a.csv.part", then "out/.a.csv.part-1" up
// to "-99". Staying in the target's folder lets Commit rename within one file system. On false,
// errno holds the reason from the last open.
bool TPendingFile::Create(const std::string& target) {
  Abandon();
  const std::filesystem::path path(target);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string stem(1, '.');
  stem += path.filename().string();
  stem += ".part";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        (folder / (attempt ? stem + "-" + std::to_string(attempt) : stem)).string();
    // Exclusive: never a file someone else is writing, nor one a link leads to.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      // Set only once the file exists, so Abandon can't remove a file this object did not create.
      target_ = target;
      temp_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Replaces an existing target. The temporary name is forgotten only after the rename succeeds, so
// a failed Commit still leaves Abandon something to remove.
bool TPendingFile::Commit() {
  if (temp_.empty() || std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

void TPendingFile::Abandon() {
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}

namespace {

// An empty callback counts as "go on".
bool Report(const TExportProgress& progress, size_t done) { return !progress || progress(done); }

// Writes the CSV that `write` puts into its writer, behind a byte-order mark
// when asked for one, under a temporary name that becomes `path` only when
// it is all written and the progress has heard of all `count` rows. `write`
// returns false when the progress asked to stop.
TExportResult WriteCsvFile(const std::string& path, bool byteOrderMark, size_t count,
                           const TExportProgress& progress,
                           const std::function<bool(TBlockWriter&)>& write, std::string& error) {
  TPendingFile file;
  if (!file.Create(path)) {
    error = path + ": " + std::strerror(errno);
    return TExportResult::Failed;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.TempPath().c_str(), "wb"),
                                                      std::fclose);
  if (!out) {
    error = path + ": " + std::strerror(errno);
    return TExportResult::Failed;
  }
  TBlockWriter writer(out.get());
  if (byteOrderMark) writer.Text() += kUtf8ByteOrderMark;
  if (!write(writer)) return TExportResult::Stopped;
  const bool written = writer.Finish();
  // Closed even when Finish failed, and released first so the pointer does not close it twice. The
  // result matters because buffered bytes may reach the disk only here, where a full disk would
  // show.
  const int closed = std::fclose(out.release());
  if (!written || closed != 0) {
    error = path + ": " + std::strerror(written ? errno : writer.Error());
    return TExportResult::Failed;
  }
  // Asked before Commit, so a stop at the very end still leaves the old target in place.
  if (!Report(progress, count)) return TExportResult::Stopped;
  if (!file.Commit()) {
    error = path + ": " + std::strerror(errno);
    return TExportResult::Failed;
  }
  return TExportResult::Done;
}

// Writes `count` rows into the workbook `book`, which `begin` starts and
// `add(i)` gives row i.
template <class Begin, class Add>
TExportResult WriteXlsxFile(TXlsxExport& book, size_t count, const TExportProgress& progress,
                            std::string& error, Begin&& begin, Add&& add) {
  if (count >= TXlsxExport::kMaxRows) {
    error = "a sheet holds at most 1,048,575 notes";
    return TExportResult::Failed;
  }
  if (!begin()) {
    error = book.Error();
    return TExportResult::Failed;
  }
  for (size_t i = 0; i < count; ++i) {
    // Row 0 reports too, so an export can stop before its first row. With a step of 1000, 2500
    // rows would report 0, 1000, 2000 and, after the loop, 2500.
    if (i % kExportProgressStep == 0 && !Report(progress, i)) return TExportResult::Stopped;
    if (!add(i)) {
      error = book.Error();
      return TExportResult::Failed;
    }
  }
  if (!Report(progress, count)) return TExportResult::Stopped;
  if (!book.Finish()) {
    error = book.Error();
    return TExportResult::Failed;
  }
  return TExportResult::Done;
}

// Row i of `table` from `rowAt`: a text for every caption, whatever `rowAt`
// fills in.
void RowOf(const TExportTable& table, const TRowSource& rowAt, size_t i, TExportRow& row) {
  // The row is reused, so a cell the source leaves alone would otherwise show the previous row's
  // text.
  row.texts.assign(table.captions.size(), std::string());
  row.picture = {};
  rowAt(i, row);
  // The source may have changed the length: with three captions, five texts lose the last two, and
  // two texts gain an empty third.
  row.texts.resize(table.captions.size());
}

}  // namespace

TExportResult ExportCsvFile(const std::string& path, int mode, size_t count,
                            const TNoteSource& noteAt, const TExportProgress& progress,
                            std::string& error, bool byteOrderMark) {
  return WriteCsvFile(
      path, byteOrderMark, count, progress,
      [&](TBlockWriter& writer) {
        TCsvExport csv(writer, mode);
        csv.Captions();
        TNoteView note;
        // A write error ends the loop but still returns true, so WriteCsvFile goes on to its
        // Finish check instead of taking the error for a stop.
        for (size_t i = 0; i < count && writer.Ok(); ++i) {
          if (i % kExportProgressStep == 0 && !Report(progress, i)) return false;
          // Nothing clears the note between rows, so noteAt has to overwrite whatever it set for
          // an earlier one.
          noteAt(i, note);
          csv.Note(note);
        }
        return true;
      },
      error);
}

TExportResult ExportXlsxFile(const std::string& path, int mode, size_t count,
                             const TNoteSource& noteAt, const TExportProgress& progress,
                             std::string& error) {
  TXlsxExport book;
  TNoteView note;
  return WriteXlsxFile(
      book, count, progress, error, [&] { return book.Begin(path, mode); },
      [&](size_t i) {
        noteAt(i, note);
        return book.Note(note);
      });
}

TExportResult ExportCsvRows(const std::string& path, const TExportTable& table, size_t count,
                            const TRowSource& rowAt, const TExportProgress& progress,
                            std::string& error, bool byteOrderMark) {
  // Captions and rows both pass through here, so leaving out picture columns keeps them aligned:
  // "a", "b", "c" with a picture in the middle gives "a,c". The flag, not the index, decides on
  // the comma, since column 0 may itself be skipped.
  const auto line = [&table](std::string& out, const std::vector<std::string>& texts) {
    bool first = true;
    for (size_t c = 0; c < texts.size(); ++c) {
      if (c < table.kinds.size() && table.kinds[c] == TXlsxColumn::Picture) continue;
      if (!first) out += ',';
      first = false;
      AppendCsvField(out, texts[c]);
    }
    out += '\n';
  };
  return WriteCsvFile(
      path, byteOrderMark, count, progress,
      [&](TBlockWriter& writer) {
        line(writer.Text(), table.captions);
        writer.Flush();
        TExportRow row;
        for (size_t i = 0; i < count && writer.Ok(); ++i) {
          if (i % kExportProgressStep == 0 && !Report(progress, i)) return false;
          RowOf(table, rowAt, i, row);
          line(writer.Text(), row.texts);
          writer.Flush();
        }
        return true;
      },
      error);
}

TExportResult ExportXlsxRows(const std::string& path, const TExportTable& table, size_t count,
                             const TRowSource& rowAt, const TExportProgress& progress,
                             std::string& error) {
  TXlsxExport book;
  TExportRow row;
  return WriteXlsxFile(
      book, count, progress, error, [&] { return book.Begin(path, table); },
      [&](size_t i) {
        RowOf(table, rowAt, i, row);
        return book.Row(row);
      });
}

// Without a progress callback nothing can stop the export, so false means it failed and `error`
// says why. Lines may differ in their number of cells, and one without cells becomes an empty
// line.
bool ExportTableCsv(const std::string& path, const TTable& table, bool byteOrderMark,
                    std::string& error) {
  return WriteCsvFile(
             path, byteOrderMark, table.size(), {},
             [&table](TBlockWriter& writer) {
               for (const TTableLine& line : table) {
                 for (size_t i = 0; i < line.cells.size(); ++i) {
                   if (i) writer.Text() += ',';
                   AppendCsvField(writer.Text(), line.cells[i].text);
                 }
                 writer.Text() += '\n';
                 writer.Flush();
               }
               return true;
             },
             error) == TExportResult::Done;
}
