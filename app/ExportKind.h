// The kinds of file the window's exports write, as their save dialogs offer
// them: the notes on show (Ctrl+E), the totals (Ctrl+T) and the notes an
// archive search found.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

enum class TExportKind { Csv, Xlsx, Pdf };

inline const QString kCsvFilter = QStringLiteral("CSV 文件 (*.csv)");
// The same behind a byte-order mark, which a spreadsheet on a Chinese
// desktop needs to read the file as UTF-8 rather than as the desktop's own
// code page.
inline const QString kCsvBomFilter = QStringLiteral("CSV（Excel，带BOM） (*.csv)");
inline const QString kXlsxFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
inline const QString kPdfFilter = QStringLiteral("PDF 文件 (*.pdf)");

// The filters of a save dialog, ";;" separated: CSV, CSV for a spreadsheet,
// a workbook and, when `pdf`, a PDF list.
inline QString ExportFilters(bool pdf) {
  QStringList filters{kCsvFilter, kCsvBomFilter, kXlsxFilter};
  if (pdf) filters << kPdfFilter;
  return filters.join(QStringLiteral(";;"));
}

// By the name's suffix; a name without a known one gets the chosen filter's
// kind, and its suffix. Where no PDF is offered (`pdf` false), ".pdf" is not
// a known suffix: a CSV never goes out under a PDF's name.
inline TExportKind ExportKindOf(QString& path, const QString& filter, bool pdf) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("csv")) return TExportKind::Csv;
  if (suffix == QLatin1String("xlsx")) return TExportKind::Xlsx;
  if (pdf && suffix == QLatin1String("pdf")) return TExportKind::Pdf;
  if (filter == kXlsxFilter) {
    path += QStringLiteral(".xlsx");
    return TExportKind::Xlsx;
  }
  if (pdf && filter == kPdfFilter) {
    path += QStringLiteral(".pdf");
    return TExportKind::Pdf;
  }
  path += QStringLiteral(".csv");
  return TExportKind::Csv;
}

// A CSV takes the byte-order mark when its filter was the spreadsheet's.
inline bool ExportWithByteOrderMark(const QString& filter) { return filter == kCsvBomFilter; }

// What a save dialog of an export chose: the file, with its suffix, what to
// write there, and for a CSV whether behind a byte-order mark.
struct TExportChoice {
  QString path;
  TExportKind kind = TExportKind::Csv;
  bool byteOrderMark = false;
};
