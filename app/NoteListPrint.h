// The notes on show as a printed list: a title line, a caption row, and a
// row per note with its serial-number picture, page after page, in the
// order the grid shows them. Laid out in units of 1/96 inch whatever the
// printer's resolution.
#pragma once

#include <QFont>
#include <QPainter>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "CellPaint.h"
#include "Stores.h"

class QPrinter;
class TProgress;

class TNoteListPrint {
 public:
  // `rows`: indices in the file of the notes to list, in order.
  TNoteListPrint(int mode, const TRecordStores& stores, std::vector<uint32_t> rows, QString title,
                 QFont font);

  static constexpr int kRowHeight = 36;
  // The grid's columns the list shows, and their widths.
  struct TColumn {
    int column;
    int width;
  };
  static const std::vector<TColumn>& Columns();

  int RowsPerPage(QSize page) const;
  int PageCount(QSize page) const;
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
  QString title_;
  QFont font_;
};
