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
      target_ = target;
      temp_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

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

bool Report(const TExportProgress& progress, size_t done) { return !progress || progress(done); }

}  // namespace

TExportResult ExportCsvFile(const std::string& path, int mode, size_t count,
                            const TNoteSource& noteAt, const TExportProgress& progress,
                            std::string& error, bool byteOrderMark) {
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
  TCsvExport csv(writer, mode);
  csv.Captions();
  TNoteView note;
  for (size_t i = 0; i < count && writer.Ok(); ++i) {
    if (i % kExportProgressStep == 0 && !Report(progress, i)) return TExportResult::Stopped;
    noteAt(i, note);
    csv.Note(note);
  }
  const bool written = writer.Finish();
  const int closed = std::fclose(out.release());
  if (!written || closed != 0) {
    error = path + ": " + std::strerror(written ? errno : writer.Error());
    return TExportResult::Failed;
  }
  if (!Report(progress, count)) return TExportResult::Stopped;
  if (!file.Commit()) {
    error = path + ": " + std::strerror(errno);
    return TExportResult::Failed;
  }
  return TExportResult::Done;
}

TExportResult ExportXlsxFile(const std::string& path, int mode, size_t count,
                             const TNoteSource& noteAt, const TExportProgress& progress,
                             std::string& error) {
  if (count >= TXlsxExport::kMaxRows) {
    error = "a sheet holds at most 1,048,575 notes";
    return TExportResult::Failed;
  }
  TXlsxExport book;
  if (!book.Begin(path, mode)) {
    error = book.Error();
    return TExportResult::Failed;
  }
  TNoteView note;
  for (size_t i = 0; i < count; ++i) {
    if (i % kExportProgressStep == 0 && !Report(progress, i)) return TExportResult::Stopped;
    noteAt(i, note);
    if (!book.Note(note)) {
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

bool ExportTableCsv(const std::string& path, const TTable& table, bool byteOrderMark,
                    std::string& error) {
  TPendingFile file;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, std::fclose);
  if (file.Create(path)) out.reset(std::fopen(file.TempPath().c_str(), "wb"));
  if (!out) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  TBlockWriter writer(out.get());
  if (byteOrderMark) writer.Text() += kUtf8ByteOrderMark;
  for (const TTableLine& line : table) {
    for (size_t i = 0; i < line.cells.size(); ++i) {
      if (i) writer.Text() += ',';
      AppendCsvField(writer.Text(), line.cells[i].text);
    }
    writer.Text() += '\n';
    writer.Flush();
  }
  const bool written = writer.Finish();
  const int closed = std::fclose(out.release());
  if (!written || closed != 0 || !file.Commit()) {
    error = path + ": " + std::strerror(!written ? writer.Error() : errno);
    return false;
  }
  return true;
}
