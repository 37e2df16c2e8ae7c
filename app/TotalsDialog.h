// The totals of the notes on show (Ctrl+T): count and amount by currency and
// denomination and by result, the first and last serial, and a bar chart of
// the notes of each denomination.
#pragma once

#include <QBarSet>
#include <QChartView>
#include <QDialog>
#include <QLabel>
#include <QTableWidget>

#include "NoteTable.h"

class TTotalsDialog : public QDialog {
  Q_OBJECT

 public:
  // `totals` of the rows shown, in the order shown; `inFile` notes in all;
  // `grayscale` for the notes of a grayscale file, whose results the grid
  // names its own way.
  TTotalsDialog(const TNoteTotals& totals, size_t inFile, bool grayscale,
                QWidget* parent = nullptr);

  QLabel* SummaryLabel;  // "显示 12 / 共 1000 张，金额 5,200"
  // 币种, 面额, 张数, 金额: a line per currency and denomination, then the
  // currency's own line with "合计" for its denomination.
  QTableWidget* ValueTable;
  QTableWidget* ResultTable;  // 鉴别, 张数, 金额
  QLabel* FirstSerialLabel;
  QLabel* LastSerialLabel;
  QChartView* Chart;
  QBarSet* Bars;  // notes per denomination, ascending
};
