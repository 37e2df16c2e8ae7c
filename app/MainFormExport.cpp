// Export (Ctrl+E) and printing (Ctrl+P) of the notes on show, filtered and
// ordered as the grid shows them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "CellText.h"
#include "ExportFile.h"
#include "ExportKind.h"
#include "MainForm.h"
#include "NativePath.h"
#include "NoteListPrint.h"
#include "SerialPicture.h"
#include "Stores.h"
#include "WorkbookCost.h"

namespace {

// Shared by the PDF export and printing, so that both start from the same page.
void SetUpPage(QPrinter& printer) {
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
}

}  // namespace

// Returns the grid's rows in the grid's order as a copy, counted from 0. An empty result is
// possible when the filter matches nothing.
std::vector<uint32_t> TMainForm::ShownFileRows() const {
  if (DrawGrid1->ShowsChosenRows()) return DrawGrid1->ShownRows();
  std::vector<uint32_t> rows(static_cast<size_t>(ModeRecordCount(DisplayMode, GlobalStores())));
  std::iota(rows.begin(), rows.end(), 0u);
  return rows;
}

// Builds the heading for a printed or PDF list. It may build the note table to add up the amount,
// so it isn't const; without records it returns an empty heading.
TListHeading TMainForm::ListHeading(const std::vector<uint32_t>& rows) {
  TListHeading heading;
  if (ModeRecordCount(DisplayMode, GlobalStores()) == 0) return heading;
  heading.file = Label_FileName->text();
  // The find bar filters only while it is open.
  if (FindBar->isVisible()) heading.filter = FilterText(FindBar->Filter(), DisplayMode == kModeWrf);
  // Adds up just the rows passed in, so the amount agrees with the list below it.
  heading.amount = AmountOf(NoteTable(), rows);
  return heading;
}

// Serves both the notes' export and the archive hits' list. On false, `choice` and the stored
// folder are untouched; on true, all of `choice` is filled in.
bool TMainForm::ChooseExportFile(QWidget* over, const QString& folder, const QString& name,
                                 bool pdf, TExportChoice& choice) {
  QString start = settings_.Folder(TSettings::kExportFolder);
  // The caller's folder counts only until an export folder has been stored.
  if (start.isEmpty()) start = folder;
  QString path = QDir(start).filePath(name);
  QString filter = ExportFilters(pdf);
  if (!ui_.ChooseSaveFile(over, QStringLiteral("导出"), filter, path)) return false;
  // `filter` is read after the dialog has had it, so the kind and the byte order mark depend on
  // both the name and the filter.
  choice.kind = ExportKindOf(path, filter, pdf);
  choice.byteOrderMark = ExportWithByteOrderMark(filter);
  choice.path = path;
  // Remembered once a name is chosen, even if the export is then declined or fails.
  settings_.SetFolder(TSettings::kExportFolder, QFileInfo(path).absolutePath());
  return true;
}

// Asks only when the estimated cost is large; a small workbook passes without a question. A
// refusal is reported here, so callers simply return.
bool TMainForm::ConfirmWorkbook(QWidget* over, size_t count, bool pictures) {
  const TWorkbookCost cost = WorkbookCost(count, pictures);
  if (!WorkbookCostIsLarge(cost)) return true;
  const QString text =
      QStringLiteral("工作簿将有 %1 条记录%2，预计需要%3，占用内存%4。\n\n"
                     "写入期间可随时取消。要继续导出吗？")
          .arg(GroupedNumber(static_cast<TAmount>(count)),
               pictures ? QStringLiteral("及其冠字号图像") : QString(),
               QString::fromStdString(WorkbookTimeText(cost.seconds)),
               QString::fromStdString(WorkbookMemoryText(cost.bytes)));
  if (ui_.Confirm(over, text, QStringLiteral("继续导出"))) return true;
  // The empty path and error do no harm: the Stopped case uses neither.
  ReportExport(over, TExportResult::Stopped, count, QString(), {});
  return false;
}

// Success and cancelling appear only in the status bar; a failure also opens an error box over the
// given window.
void TMainForm::ReportExport(QWidget* over, TExportResult result, size_t count, const QString& path,
                             const std::string& error) {
  switch (result) {
    case TExportResult::Done:
      ShowStatusMessage(QStringLiteral("已导出 %1 条记录到 %2")
                            .arg(GroupedNumber(count), QDir::toNativeSeparators(path)));
      break;
    case TExportResult::Stopped:
      ShowStatusMessage(QStringLiteral("导出已取消，未写入文件"));
      break;
    case TExportResult::Failed: {
      // The error holds bytes in the system's encoding, such as the native path and strerror text
      // that ExportShown joins.
      const QString text =
          QStringLiteral("导出失败：%1").arg(QString::fromLocal8Bit(error.c_str()));
      ShowStatusMessage(text);
      ui_.ShowError(over, text);
      break;
    }
  }
}

// The file name, the kind and any warning about size are settled before the progress starts. The
// rows are then written in the grid's order, and every result from there on goes to ReportExport.
void TMainForm::ExportShown() {
  if (Loading() || ModeRecordCount(DisplayMode, GlobalStores()) == 0) return;
  const QFileInfo shown(Label_FileName->text());
  TExportChoice choice;
  if (!ChooseExportFile(this, shown.absolutePath(),
                        shown.completeBaseName() + QStringLiteral(".csv"), true, choice))
    return;
  const QString& path = choice.path;

  const std::vector<uint32_t> rows = ShownFileRows();
  const int mode = DisplayMode;
  const TRecordStores stores = GlobalStores();
  // The test for empty rows guards rows[0] below: a filter may leave no notes although the file
  // has some.
  if (choice.kind == TExportKind::Xlsx && !rows.empty()) {
    // A file's notes all carry a picture, or none do.
    TNoteView first;
    NoteOfRow(mode, stores, static_cast<int>(rows[0]) + 1, first);
    if (!ConfirmWorkbook(this, rows.size(), PictureOfNote(first).image != nullptr)) return;
  }
  const std::unique_ptr<TProgress> progress = ui_.StartProgress(
      this, QStringLiteral("正在导出 %1 张…").arg(rows.size()), static_cast<qint64>(rows.size()));
  std::string error;
  TExportResult result = TExportResult::Done;
  if (choice.kind == TExportKind::Pdf) {
    TPendingFile file;
    if (!file.Create(NativePath(path))) {
      error = NativePath(path) + ": " + std::strerror(errno);
      result = TExportResult::Failed;
    } else {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      // The printer writes to the temporary name, and Commit moves the result to the chosen one. A
      // cancelled print skips Commit, so the chosen name gets no half-written list.
      printer.setOutputFileName(QFile::decodeName(file.TempPath().c_str()));
      SetUpPage(printer);
      const TNoteListPrint list(mode, stores, rows, ListHeading(rows), Panel1->font());
      if (!list.Print(printer, *progress))
        result = TExportResult::Stopped;
      else if (!file.Commit())
        error = NativePath(path) + ": " + std::strerror(errno), result = TExportResult::Failed;
    }
  } else {
    // `i` is the place in the export, and `rows` turns it into a file row. With rows {4, 1}, the
    // first note written is file row 5 and the second is row 2.
    const TNoteSource noteAt = [&](size_t i, TNoteView& note) {
      NoteOfRow(mode, stores, static_cast<int>(rows[i]) + 1, note);
    };
    // Advance's answer goes back to the writer, which is how cancelling reaches it.
    const TExportProgress report = [&](size_t done) {
      return progress->Advance(static_cast<qint64>(done));
    };
    // Only the CSV takes the byte order mark choice.
    result = choice.kind == TExportKind::Csv
                 ? ExportCsvFile(NativePath(path), mode, rows.size(), noteAt, report, error,
                                 choice.byteOrderMark)
                 : ExportXlsxFile(NativePath(path), mode, rows.size(), noteAt, report, error);
  }
  ReportExport(this, result, rows.size(), path, error);
}

// Prints the same rows, order and heading as the PDF export, on the printer the user chooses.
void TMainForm::PrintShown() {
  if (Loading() || ModeRecordCount(DisplayMode, GlobalStores()) == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  // Set before the printer dialog, so that A4 landscape is where the user's choice starts.
  SetUpPage(printer);
  if (!ui_.ChoosePrinter(this, printer)) return;
  const std::vector<uint32_t> rows = ShownFileRows();
  const TNoteListPrint list(DisplayMode, GlobalStores(), rows, ListHeading(rows), Panel1->font());
  const std::unique_ptr<TProgress> progress = ui_.StartProgress(
      this, QStringLiteral("正在打印 %1 张…").arg(rows.size()), static_cast<qint64>(rows.size()));
  // Printing to a file goes through a temporary name like every file written.
  TPendingFile file;
  // Empty for a real printer; a name here means that the output goes to a file.
  const QString target = printer.outputFileName();
  if (!target.isEmpty()) {
    if (!file.Create(NativePath(target))) {
      ui_.ShowError(this, QStringLiteral("无法写入文件：%1").arg(target));
      return;
    }
    printer.setOutputFileName(QFile::decodeName(file.TempPath().c_str()));
  }
  // A cancelled print ends here without a message and without Commit.
  if (!list.Print(printer, *progress)) return;
  if (!target.isEmpty() && !file.Commit())
    ui_.ShowError(this, QStringLiteral("无法写入文件：%1").arg(target));
}
