#include "DrawGrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

const QColor TDrawGrid::kFixedColor(192, 192, 192);

namespace {
// The view draws each grid line on the last pixel of its column or row; the
// sections are one pixel larger than the cells for it.
constexpr int kGridLine = 1;
}  // namespace

// Tells the view how many rows and columns there are, and nothing else.
class TDrawGridModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : columns_;
  }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  Qt::ItemFlags flags(const QModelIndex&) const override {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  void SetColumns(int columns) {
    if (columns == columns_) return;
    beginResetModel();
    columns_ = columns;
    endResetModel();
  }
  // Rows are added or removed at the end, so the view keeps the heights and
  // the selection of the rows that stay.
  void SetRows(int rows) {
    if (rows > rows_) {
      beginInsertRows({}, rows_, rows - 1);
      rows_ = rows;
      endInsertRows();
    } else if (rows < rows_) {
      beginRemoveRows({}, rows, rows_ - 1);
      rows_ = rows;
      endRemoveRows();
    }
  }
  int Rows() const { return rows_; }

 private:
  int rows_ = 0;     // data rows: the grid's rows less the header
  int columns_ = 0;
};

// Fills each data cell's background and hands the cell to the draw handler.
class TDrawGridDelegate : public QStyledItemDelegate {
 public:
  explicit TDrawGridDelegate(TDrawGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const bool current = index == grid_->currentIndex();
    // Every cell that Ctrl+C would copy looks selected: each selected cell,
    // the focused one and the last one clicked in a range included, and the
    // focused cell alone when nothing is selected. The focus frame comes on
    // top, in the colour of the cell's text.
    const bool selected = (option.state & QStyle::State_Selected) ||
                          (current && !grid_->selectionModel()->hasSelection());
    const QPalette& pal = option.palette;
    painter->fillRect(option.rect, selected ? grid_->SelectedColor() : pal.base().color());
    if (grid_->drawCell_) {
      painter->save();
      painter->setPen(selected ? grid_->SelectedTextColor() : pal.text().color());
      grid_->drawCell_(*painter, option.rect, index.column(), index.row() + 1, selected);
      painter->restore();
    }
    if (current && grid_->hasFocus()) {
      painter->save();
      painter->setPen(
          QPen(selected ? grid_->SelectedTextColor() : pal.text().color(), 1, Qt::DotLine));
      painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
      painter->restore();
    }
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {}; }

 private:
  TDrawGrid* grid_;
};

// The fixed header row: silver cells drawn by the same handler as row 0.
class TDrawGridHeader : public QHeaderView {
 public:
  explicit TDrawGridHeader(TDrawGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int section) const override {
    if (!rect.isValid()) return;
    painter->save();
    painter->fillRect(rect, TDrawGrid::kFixedColor);
    painter->setPen(QColor(0, 0, 0));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
    if (grid_->drawCell_) {
      painter->save();
      // The cell without its lines, as the data cells are given.
      grid_->drawCell_(*painter, rect.adjusted(0, 0, -kGridLine, -kGridLine), section, 0, false);
      painter->restore();
    }
    if (section == grid_->sortColumn_) PaintSortMark(painter, rect);
  }
  // A caption cut by its column has its tooltip, as the data cells have.
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const int section = logicalIndexAt(help->pos());
      const QRect cell(sectionViewportPosition(section), 0, sectionSize(section), height());
      grid_->ShowCellToolTip(viewport(), help->globalPos(), section, 0, cell);
      return true;
    }
    return QHeaderView::viewportEvent(event);
  }
  // At the cell's right end, clear of a short caption.
  void PaintSortMark(QPainter* painter, const QRect& rect) const {
    const int right = rect.right() - kGridLine - 4;
    const int middle = rect.center().y();
    const QPolygon up({QPoint(right - 8, middle + 3), QPoint(right, middle + 3),
                       QPoint(right - 4, middle - 3)});
    const QPolygon down({QPoint(right - 8, middle - 3), QPoint(right, middle - 3),
                         QPoint(right - 4, middle + 3)});
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(64, 64, 64));
    painter->drawPolygon(grid_->sortDescending_ ? down : up);
    painter->restore();
  }
  QSize sizeHint() const override {
    return {QHeaderView::sizeHint().width(), grid_->verticalHeader()->defaultSectionSize()};
  }

 private:
  TDrawGrid* grid_;
};

TDrawGrid::TDrawGrid(QWidget* parent) : QTableView(parent), model_(new TDrawGridModel(this)) {
  setModel(model_);
  setItemDelegate(new TDrawGridDelegate(this));
  auto* header = new TDrawGridHeader(this);
  setHorizontalHeader(header);
  // Header clicks choose the order; they never select a column, which in a
  // million rows would take its while and mean nothing.
  header->setSectionsClickable(true);
  disconnect(header, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
  disconnect(header, SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));
  connect(header, &QHeaderView::sectionClicked, this, &TDrawGrid::HeaderClicked);
  // A double-click on a column's right border fits the column to what is in
  // view, as in a spreadsheet: FitColumn in place of the view's own fitting,
  // which would ask the delegate, and the delegate holds no data.
  disconnect(header, SIGNAL(sectionHandleDoubleClicked(int)), this,
             SLOT(resizeColumnToContents(int)));
  connect(header, &QHeaderView::sectionHandleDoubleClicked, this, &TDrawGrid::FitColumn);
  header->setHighlightSections(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setMinimumSectionSize(1);
  header->setStretchLastSection(false);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Tab leaves the grid for the next control, as in the window's tab order.
  setTabKeyNavigation(false);
  viewport()->setMouseTracking(true);
  SetDefaultRowHeight(32);
}

TDrawGrid::~TDrawGrid() = default;

void TDrawGrid::SetDrawCell(DrawCellHandler handler) { drawCell_ = std::move(handler); }

void TDrawGrid::SetCellContent(CellContentHandler handler) { cellContent_ = std::move(handler); }

QColor TDrawGrid::SelectedColor() const { return palette().color(QPalette::Highlight); }

QColor TDrawGrid::SelectedTextColor() const { return palette().color(QPalette::HighlightedText); }

QString TDrawGrid::CutText(int column, int row) const {
  if (!cellContent_ || column < 0 || column >= model_->columnCount() || row < 0 ||
      row >= RowCount())
    return {};
  TCellContent content = cellContent_(column, row);
  return content.width > ColWidth(column) ? std::move(content.text) : QString();
}

bool TDrawGrid::ShowCellToolTip(QWidget* widget, const QPoint& globalPos, int column, int row,
                                const QRect& cell) {
  const QString text = CutText(column, row);
  if (text.isEmpty()) {
    QToolTip::hideText();
    return false;
  }
  // Shown while the mouse stays in the cell, the whole text at once.
  QToolTip::showText(globalPos, text, widget, cell);
  return true;
}

int TDrawGrid::sizeHintForColumn(int column) const {
  if (!cellContent_ || column < 0 || column >= model_->columnCount()) return -1;
  int width = cellContent_(column, 0).width;
  if (model_->Rows() > 0) {
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) last = model_->Rows() - 1;
    for (int r = first; r <= last; ++r) width = std::max(width, cellContent_(column, r + 1).width);
  }
  // Never narrower than a pixel: a column of width 0 could not be found again.
  return std::max(width, 1) + kGridLine;
}

void TDrawGrid::FitColumn(int column) {
  const int width = sizeHintForColumn(column);
  if (width > 0) setColumnWidth(column, width);
}

void TDrawGrid::SetColumnWidths(const std::vector<int>& widths) {
  model_->SetColumns(static_cast<int>(widths.size()));
  for (size_t c = 0; c < widths.size(); ++c)
    setColumnWidth(static_cast<int>(c), widths[c] + kGridLine);
}

void TDrawGrid::SetDefaultRowHeight(int height) {
  verticalHeader()->setDefaultSectionSize(height + kGridLine);
  horizontalHeader()->setFixedHeight(height + kGridLine);
}

int TDrawGrid::ColWidth(int column) const { return columnWidth(column) - kGridLine; }

int TDrawGrid::RowCount() const { return model_->Rows() + 1; }

void TDrawGrid::SetRowCount(int rows) {
  mapped_ = false;
  shown_ = {};
  model_->SetRows(std::max(rows, 1) - 1);
}

void TDrawGrid::SetShownRows(std::vector<uint32_t> rows) {
  // The selection would stay on rows that now show other notes; and a
  // selection over most of a million rows is slow to cut down.
  clearSelection();
  setCurrentIndex({});
  shown_ = std::move(rows);
  mapped_ = true;
  model_->SetRows(static_cast<int>(shown_.size()));
  scrollToTop();
  Invalidate();
}

void TDrawGrid::SetSortMark(int column, bool descending) {
  sortColumn_ = column;
  sortDescending_ = descending;
  horizontalHeader()->viewport()->update();
}

int TDrawGrid::RecordRow(int row) const {
  if (row == 0) return 0;
  if (row < 0 || row > model_->Rows()) return -1;
  return mapped_ ? static_cast<int>(shown_[static_cast<size_t>(row) - 1]) + 1 : row;
}

void TDrawGrid::Invalidate() {
  viewport()->update();
  horizontalHeader()->viewport()->update();
}

// The data row whose bottom border lies within 2 pixels of y, or -1.
int TDrawGrid::RowBorderAt(int y) const {
  for (int probe : {y - 2, y + 2}) {
    const int row = rowAt(probe);
    if (row < 0) continue;
    const int bottom = rowViewportPosition(row) + rowHeight(row);
    if (std::abs(bottom - y) <= 2) return row;
  }
  return -1;
}

// A key that moves the current cell brings it into view even when it stays
// where it is: after the wheel or the scroll bar took the view elsewhere,
// Ctrl+Home on the top-left cell still goes back to it.
void TDrawGrid::keyPressEvent(QKeyEvent* event) {
  QTableView::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (currentIndex().isValid()) scrollTo(currentIndex());
      break;
    default:
      break;
  }
}

// Rows are resized by dragging their bottom border, as in the fixed column of
// a classic grid; there is no row header to drag.
bool TDrawGrid::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      const int row = e->button() == Qt::LeftButton ? RowBorderAt(e->position().toPoint().y()) : -1;
      if (row >= 0) {
        resizingRow_ = row;
        resizeOrigin_ = rowViewportPosition(row);
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const int y = e->position().toPoint().y();
      if (resizingRow_ >= 0) {
        setRowHeight(resizingRow_, std::max(1, y - resizeOrigin_));
        return true;
      }
      viewport()->setCursor(RowBorderAt(y) >= 0 ? Qt::SplitVCursor : Qt::ArrowCursor);
      break;
    }
    case QEvent::MouseButtonRelease:
      if (resizingRow_ >= 0) {
        resizingRow_ = -1;
        return true;
      }
      break;
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex index = indexAt(help->pos());
      if (!index.isValid()) {
        QToolTip::hideText();
        return true;
      }
      ShowCellToolTip(viewport(), help->globalPos(), index.column(), index.row() + 1,
                      visualRect(index));
      return true;
    }
    default:
      break;
  }
  return QTableView::viewportEvent(event);
}
