// TDrawGrid: an owner-drawn grid that holds no data. It knows its row and
// column counts and sizes; every cell, the fixed header row included, is
// painted by the draw handler it is given. Nothing is created per row, so a
// million rows cost what twenty cost.
#pragma once

#include <QTableView>
#include <cstdint>
#include <functional>
#include <vector>

#include "CellContent.h"

class TDrawGridModel;

class TDrawGrid : public QTableView {
  Q_OBJECT

 public:
  // Paints the contents of cell (column, row); row 0 is the fixed header.
  // The grid has already filled the cell's background: the highlight for a
  // selected cell, the focused one included, which `selected` says; its text
  // is then drawn in SelectedTextColor().
  using DrawCellHandler =
      std::function<void(QPainter& painter, const QRect& rect, int column, int row, bool selected)>;
  // What cell (column, row) holds (CellContent.h): its whole text, for the
  // tooltip of a cell whose text is cut, and its width, for fitting a column.
  using CellContentHandler = std::function<TCellContent(int column, int row)>;

  explicit TDrawGrid(QWidget* parent = nullptr);
  ~TDrawGrid() override;

  void SetDrawCell(DrawCellHandler handler);
  void SetCellContent(CellContentHandler handler);
  // The colours of a selected cell: its background and its text.
  QColor SelectedColor() const;
  QColor SelectedTextColor() const;
  // Sizes of the cells themselves; the 1-pixel grid lines lie between them,
  // so a column takes its width plus one.
  void SetColumnWidths(const std::vector<int>& widths);
  void SetDefaultRowHeight(int height);
  // The width of the cells of `column`, its grid line not included.
  int ColWidth(int column) const;

  // Rows including the header row; at least 1.
  int RowCount() const;
  // Changes the number of rows and keeps everything else: column widths,
  // row heights, the scroll position and the selection (brought within the
  // new count). Row r shows record r again, in the file's order.
  void SetRowCount(int rows);

  // Shows the records `rows` (0-based indices in the file), in that order:
  // row r shows record rows[r - 1] + 1. The row count follows; the selection
  // goes and the view returns to the top, since the rows now show other notes.
  void SetShownRows(std::vector<uint32_t> rows);
  // The record (1-based, as in the file) that row `row` shows; 0 for the
  // header, -1 for a row the grid does not have.
  int RecordRow(int row) const;
  // True while the rows show a chosen list rather than the file's order.
  bool ShowsChosenRows() const { return mapped_; }
  // That list (empty in the file's order).
  const std::vector<uint32_t>& ShownRows() const { return shown_; }
  // Has every visible cell drawn again.
  void Invalidate();

  // The whole text of cell (column, row) when its column cuts it; empty when
  // it fits, or the cell has no text. This is the cell's tooltip.
  QString CutText(int column, int row) const;
  // Makes `column` as wide as the widest content of its header cell and of
  // the rows in view, as a double-click on its right border in the header
  // row does.
  void FitColumn(int column);

  // A small triangle in the header cell of `column`, pointing up for an
  // ascending order and down for a descending one; -1 for none.
  void SetSortMark(int column, bool descending);
  int SortMarkColumn() const { return sortColumn_; }

  static const QColor kFixedColor;  // silver

 signals:
  // A click on the header cell of `column` (not on its border, which resizes).
  void HeaderClicked(int column);

 protected:
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The width FitColumn gives: the widest content in view, its grid line
  // included.
  int sizeHintForColumn(int column) const override;

 private:
  friend class TDrawGridDelegate;
  friend class TDrawGridHeader;
  int RowBorderAt(int y) const;
  // Shows the tooltip of cell (column, row), whose rectangle in `widget`
  // (the grid's viewport or the header's) is `cell`; false when it has none.
  bool ShowCellToolTip(QWidget* widget, const QPoint& globalPos, int column, int row,
                       const QRect& cell);

  TDrawGridModel* model_;
  DrawCellHandler drawCell_;
  CellContentHandler cellContent_;
  std::vector<uint32_t> shown_;  // with mapped_: the record index each data row shows
  bool mapped_ = false;
  int sortColumn_ = -1;
  bool sortDescending_ = false;
  int resizingRow_ = -1;   // the data row whose height the mouse is dragging
  int resizeOrigin_ = 0;
};
