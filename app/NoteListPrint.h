// The notes on show as a printed list: a heading that says what the list
// holds, a caption row, and a row per note with its serial-number picture,
// page after page, in the order the grid shows them. Laid out in units of
// 1/96 inch whatever the printer's resolution.
#pragma once

#include <QFont>
#include <QPainter>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "CellPaint.h"
#include "NoteTable.h"
#include "Stores.h"

class QPrinter;
class TProgress;

// What a list says of itself at the head of every page, besides the count of
// its notes and the page numbers.
struct TListHeading {
  QString file = {};    // the file on show, as the window names it
  QString filter = {};  // the filter in words (FilterText); empty when every note is listed
  TAmount amount = 0;   // the sum of the listed notes' values
};

// A filter in words, as the find bar's fields say it: "冠字号 AB12*，真币、
// 残币，面额 100，从 2024-05-01 08:00:00，到 …", the fragment followed by
// （近似） when its confusable characters match. Empty for a filter that
// passes every note. `grayscale` names the suspect result as a grayscale
// file does (假疑币).
QString FilterText(const TNoteFilter& filter, bool grayscale);

class TNoteListPrint {
 public:
  // `rows`: indices in the file of the notes to list, in order.
  TNoteListPrint(int mode, const TRecordStores& stores, std::vector<uint32_t> rows,
                 TListHeading heading, QFont font);

  static constexpr int kRowHeight = 36;
  // Two lines: what is listed, and how it was chosen.
  static constexpr int kHeadingHeight = 34;
  // The grid's columns the list shows, and their widths.
  struct TColumn {
    int column;
    int width;
  };
  static const std::vector<TColumn>& Columns();

  int RowsPerPage(QSize page) const;
  int PageCount(QSize page) const;
  // The heading's texts: the title with the file, the page number of page
  // `index` (from 0), and the filter with the count and the amount.
  QString TitleText() const;
  static QString PageNumberText(int index, int pages);
  QString ContentsText() const;
  // Paints page `index` (from 0) of pages of `page` size. The pictures are
  // drawn from the converter's own pixels, never through its JPEG.
  void PaintPage(QPainter& painter, QSize page, int index) const;
  // Prints every page; the progress counts notes. False when the progress
  // was stopped (the print job is then given up) or the printer failed.
  bool Print(QPrinter& printer, TProgress& progress) const;

 private:
  int mode_;
  TRecordStores stores_;  // references to the stores themselves
  std::vector<uint32_t> rows_;
  TListHeading heading_;
  QFont font_;
};
