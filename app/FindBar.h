// The find bar at the bottom of the window: a serial fragment, the results,
// one denomination, a time range and 重复 (notes counted twice) narrow the
// grid to the notes that pass; a line beside them counts what is shown.
// Hidden until Ctrl+F. 近似 makes the fragment tolerant of characters sorters
// misread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "NoteTable.h"

class TFindBar : public QWidget {
  Q_OBJECT

 public:
  explicit TFindBar(QWidget* parent = nullptr);

  QLineEdit* SerialEdit;
  // The serial field's clear button, shown while the field holds text.
  QAction* ClearSerialAction;
  // 近似: in the grid, characters sorters read for each other (0 O D Q, 1 I L,
  // 2 Z, 5 S, 6 G, 8 B, U V) match either way; 档案查询 also finds serials one
  // other character off. How to match rather than what: Clear() keeps it.
  QCheckBox* TolerantBox;
  // 真币, 疑币, 残币, 旧币, 其它: the results a note may have to be shown,
  // named as the grid names them.
  QCheckBox* ResultBoxes[5];
  QComboBox* ValueCombo;  // "全部", then the file's denominations
  QCheckBox* FromBox;
  QDateTimeEdit* FromEdit;
  QCheckBox* ToBox;
  QDateTimeEdit* ToEdit;
  // 重复: only the notes counted twice in this file, the same currency,
  // denomination and serial as another (a serial the sorter could not read
  // never is; notes/Duplicates).
  QCheckBox* DuplicatesBox;
  // 名单: only the notes on the watch list of the chosen archive, those whose
  // serial the grid draws in red (MarkWatched).
  QCheckBox* WatchBox;
  QLabel* TotalsLabel;
  QToolButton* CloseButton;
  // Searches the archive for the serial field's pattern and the filters.
  QPushButton* ArchiveButton;

  // The filter the fields say. Unchecking every result box passes no note.
  TNoteFilter Filter() const;
  // Back to passing every note: an empty field, every result box checked,
  // "全部", no time limits, 重复 and 名单 off; 近似 as it was. Says nothing of the
  // change.
  void Clear();
  // Fills the denomination list with a file's values (ascending) and sets
  // the time fields to the first and last time stamps (clock keys; 0 when
  // the file has none). Keeps the choice when its value is still there.
  void SetFileValues(const std::vector<uint64_t>& values, uint64_t firstClock, uint64_t lastClock);
  // Names the results as the grid does for a grayscale file (假疑币) or any
  // other (疑币).
  void SetGrayscale(bool grayscale);
  // Why the time fields leave no timed note to show, when they do: a 从
  // after the 到, a 从 after the file's last time or a 到 before its first,
  // a 从 in a file without times. Empty when the times are not the reason.
  QString TimeRangeProblem() const;
  // The bar's controls in the order Tab visits them, left to right.
  QList<QWidget*> TabOrder() const;
  // The rows the controls and the count line take at the bar's width: 1
  // while they fit beside each other, more once they wrap.
  int Rows() const;

 signals:
  // Any field changed the filter.
  void FilterChanged();
  // Esc or the close button.
  void CloseRequested();
  // The archive button.
  void ArchiveRequested();

 private:
  class TFlowLayout* flow_ = nullptr;
  bool filling_ = false;  // SetFileValues is at work: no FilterChanged
  // The file's first and last time stamps (clock keys; 0 for none).
  uint64_t firstClock_ = 0, lastClock_ = 0;
};

// The wall-clock time of a clock key, and back.
QDateTime ClockDateTime(uint64_t key);
uint64_t DateTimeClock(const QDateTime& time);

// "5,200": digits grouped by thousands (GroupedDigits, as a QString).
QString GroupedNumber(TAmount value);
