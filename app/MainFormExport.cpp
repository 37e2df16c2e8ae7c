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
#include "MainForm.h"
#include "NativePath.h"
#include "NoteListPrint.h"
#include "Stores.h"

namespace {

const QString kCsvFilter = QStringLiteral("CSV 文件 (*.csv)");
const QString kXlsxFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
const QString kPdfFilter = QStringLiteral("PDF 文件 (*.pdf)");

enum class TExportKind { Csv, Xlsx, Pdf };

// By the name's suffix; a name without a known one gets the chosen filter's.
TExportKind KindOf(QString& path, const QString& filter) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("csv")) return TExportKind::Csv;
  if (suffix == QLatin1String("xlsx")) return TExportKind::Xlsx;
  if (suffix == QLatin1String("pdf")) return TExportKind::Pdf;
  if (filter == kXlsxFilter) {
    path += QStringLiteral(".xlsx");
    return TExportKind::Xlsx;
  }
  if (filter == kPdfFilter) {
    path += QStringLiteral(".pdf");
    return TExportKind::Pdf;
  }
  path += QStringLiteral(".csv");
  return TExportKind::Csv;
}

void SetUpPage(QPrinter& printer) {
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
}

}  // namespace

std::vector<uint32_t> TMainForm::ShownFileRows() const {
  if (DrawGrid1->ShowsChosenRows()) return DrawGrid1->ShownRows();
  std::vector<uint32_t> rows(static_cast<size_t>(ModeRecordCount(DisplayMode, GlobalStores())));
  std::iota(rows.begin(), rows.end(), 0u);
  return rows;
}

TListHeading TMainForm::ListHeading(const std::vector<uint32_t>& rows) {
  TListHeading heading;
  if (ModeRecordCount(DisplayMode, GlobalStores()) == 0) return heading;
  heading.file = Label_FileName->text();
  // The find bar filters only while it is open.
  if (FindBar->isVisible()) heading.filter = FilterText(FindBar->Filter(), DisplayMode == kModeWrf);
  heading.amount = AmountOf(NoteTable(), rows);
  return heading;
}

void TMainForm::ExportShown() {
  if (Loading() || ModeRecordCount(DisplayMode, GlobalStores()) == 0) return;
  QString folder = settings_.Folder(TSettings::kExportFolder);
  const QFileInfo shown(Label_FileName->text());
  if (folder.isEmpty()) folder = shown.absolutePath();
  QString path = QDir(folder).filePath(shown.completeBaseName() + QStringLiteral(".csv"));
  QString filter = QStringList{kCsvFilter, kXlsxFilter, kPdfFilter}.join(QStringLiteral(";;"));
  if (!ui_.ChooseSaveFile(this, QStringLiteral("导出"), filter, path)) return;
  const TExportKind kind = KindOf(path, filter);
  settings_.SetFolder(TSettings::kExportFolder, QFileInfo(path).absolutePath());

  const std::vector<uint32_t> rows = ShownFileRows();
  const int mode = DisplayMode;
  const TRecordStores stores = GlobalStores();
  const std::unique_ptr<TProgress> progress = ui_.StartProgress(
      this, QStringLiteral("正在导出 %1 张…").arg(rows.size()), static_cast<qint64>(rows.size()));
  std::string error;
  TExportResult result = TExportResult::Done;
  if (kind == TExportKind::Pdf) {
    TPendingFile file;
    if (!file.Create(NativePath(path))) {
      error = NativePath(path) + ": " + std::strerror(errno);
      result = TExportResult::Failed;
    } else {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QFile::decodeName(file.TempPath().c_str()));
      SetUpPage(printer);
      const TNoteListPrint list(mode, stores, rows, ListHeading(rows), Panel1->font());
      if (!list.Print(printer, *progress))
        result = TExportResult::Stopped;
      else if (!file.Commit())
        error = NativePath(path) + ": " + std::strerror(errno), result = TExportResult::Failed;
    }
  } else {
    const TNoteSource noteAt = [&](size_t i, TNoteView& note) {
      NoteOfRow(mode, stores, static_cast<int>(rows[i]) + 1, note);
    };
    const TExportProgress report = [&](size_t done) {
      return progress->Advance(static_cast<qint64>(done));
    };
    result = kind == TExportKind::Csv
                 ? ExportCsvFile(NativePath(path), mode, rows.size(), noteAt, report, error)
                 : ExportXlsxFile(NativePath(path), mode, rows.size(), noteAt, report, error);
  }
  if (result == TExportResult::Failed)
    ui_.ShowError(this, QStringLiteral("导出失败：%1").arg(QString::fromLocal8Bit(error.c_str())));
}

void TMainForm::PrintShown() {
  if (Loading() || ModeRecordCount(DisplayMode, GlobalStores()) == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  SetUpPage(printer);
  if (!ui_.ChoosePrinter(this, printer)) return;
  const std::vector<uint32_t> rows = ShownFileRows();
  const TNoteListPrint list(DisplayMode, GlobalStores(), rows, ListHeading(rows), Panel1->font());
  const std::unique_ptr<TProgress> progress = ui_.StartProgress(
      this, QStringLiteral("正在打印 %1 张…").arg(rows.size()), static_cast<qint64>(rows.size()));
  // Printing to a file goes through a temporary name like every file written.
  TPendingFile file;
  const QString target = printer.outputFileName();
  if (!target.isEmpty()) {
    if (!file.Create(NativePath(target))) {
      ui_.ShowError(this, QStringLiteral("无法写入文件：%1").arg(target));
      return;
    }
    printer.setOutputFileName(QFile::decodeName(file.TempPath().c_str()));
  }
  if (!list.Print(printer, *progress)) return;
  if (!target.isEmpty() && !file.Commit())
    ui_.ShowError(this, QStringLiteral("无法写入文件：%1").arg(target));
}
