// The totals of the notes on show (Ctrl+T): count and amount by currency and
// denomination and by result, the first and last serial, the notes counted
// twice, and a bar chart of the notes of each denomination. Counts and
// amounts have their thousands grouped; the totals can be copied (复制,
// Ctrl+C), printed and exported as CSV or a workbook.
#pragma once

#include <QBarSet>
#include <QChartView>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <vector>

#include "NoteTable.h"
#include "XlsxExport.h"

class TUi;

// What the dialog needs to print and export: the window's dialogs, where
// the save dialog starts, and the file the totals are of.
struct TTotalsOutput {
  TUi* ui = nullptr;  // none: no printing, no export
  QString suggestedPath;
  QString source;
};

class TTotalsDialog : public QDialog {
  Q_OBJECT

 public:
  // `totals` of the rows shown, in the order shown; `inFile` notes in all;
  // `grayscale` for the notes of a grayscale file, whose results the grid
  // names its own way.
  TTotalsDialog(const TNoteTotals& totals, size_t inFile, bool grayscale,
                const TTotalsOutput& output = {}, QWidget* parent = nullptr);

  QLabel* SummaryLabel;  // "显示 12 / 共 1,000 张，金额 5,200"
  // 币种, 面额, 张数, 金额: a line per currency and denomination, then the
  // currency's own line with "合计" for its denomination.
  QTableWidget* ValueTable;
  // 鉴别, 张数, 金额: a line per result, then "合计" for them all.
  QTableWidget* ResultTable;
  QLabel* FirstSerialLabel;
  QLabel* LastSerialLabel;
  // "重复：6 张，3 组": the notes counted twice among those shown and their
  // groups; hidden when there are none.
  QLabel* DuplicatesLabel;
  // "名单：3 张": the notes on the watch list among those shown; hidden when
  // there are none.
  QLabel* WatchedLabel;
  QChartView* Chart;
  QBarSet* Bars;  // notes per denomination, ascending
  QPushButton* CopyButton;
  QPushButton* PrintButton;
  QPushButton* ExportButton;

  // Everything the dialog shows but the chart, as lines of tab-separated
  // fields, counts and amounts as shown.
  QString TotalsText() const;
  // 复制: the whole totals to the clipboard. Ctrl+C copies the cells
  // selected in a table when it has the focus, else the whole totals.
  void CopyTotals();
  void CopySelectedOrAll();
  // 打印…: through the print dialog (which can print to a PDF file).
  void PrintTotals();
  // 导出…: CSV (plain, or for a spreadsheet) or a workbook, as the save
  // dialog says.
  void ExportTotals();

 signals:
  // The totals were written to `path` (a save dialog's path).
  void Exported(const QString& path);

 private:
  // A field: as shown, and as a table export writes it.
  struct TField {
    QString shown;
    TTableCell cell;
  };
  struct TLine {
    std::vector<TField> fields;
    bool caption = false;
    bool total = false;  // sums the lines above it
  };
  static TField Text(const QString& text);
  static TField Count(TAmount value);
  void Fill(QTableWidget* table, const std::vector<TLine>& lines);
  // Every line of the totals, blocks separated by an empty line; the title
  // line first when `titled`.
  std::vector<TLine> AllLines(bool titled) const;

  TTotalsOutput output_;
  QString summary_;
  std::vector<TLine> valueLines_, resultLines_, serialLines_;
};
