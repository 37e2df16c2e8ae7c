/*
 * Breaks a list of items into rows by width. Arrange does both the measuring and the placing:
 * heightForWidth and RowsFor run it without moving anything, setGeometry runs it with `apply`, so
 * the height announced agrees with the rows laid out. items_ and spacingBefore_ run in parallel
 * and must be changed together, as addItem and takeAt do. The layout owns its items and deletes
 * those left at its end. Empty items, such as hidden widgets, take no room, and their extra gap
 * goes with them.
 */
#include "FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <utility>

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  // The room gathered by AddSpacing goes to this item alone; the next starts from 0 again.
  spacingBefore_.append(std::exchange(pendingSpacing_, 0));
  invalidate();
}

void TFlowLayout::AddSpacing(int pixels) { pendingSpacing_ += pixels; }

int TFlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* TFlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

// Passes ownership to the caller. The null for an index out of range is what ends the destructor's
// loop.
QLayoutItem* TFlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  spacingBefore_.removeAt(index);
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

Qt::Orientations TFlowLayout::expandingDirections() const { return {}; }

int TFlowLayout::heightForWidth(int width) const {
  return Arrange(QRect(0, 0, width, 0), false);
}

QSize TFlowLayout::minimumSize() const {
  // The widest item alone on its row.
  QSize size;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TFlowLayout::sizeHint() const {
  // Everything on one row: what the layout would like, never what it needs.
  int width = 0, height = 0;
  bool first = true;
  for (int i = 0; i < items_.size(); ++i) {
    if (items_[i]->isEmpty()) continue;
    const QSize hint = items_[i]->sizeHint();
    // With a spacing of 6 and 8 of extra room, the gap is 14.
    if (!first) width += spacing() + spacingBefore_[i];
    first = false;
    width += hint.width();
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect) {
  // Stores the rectangle that geometry() returns, from which TFindBar::Rows takes its width.
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int TFlowLayout::RowsFor(int width) const {
  int rows = 0;
  Arrange(QRect(0, 0, width, 0), false, &rows);
  return rows;
}

// With width 200, spacing 6, no margins and items 90, 100 and 50 wide, all 20 high: the second
// ends at 90 + 6 + 100 = 196 and fits, the third would end at 252 and starts a row at y = 26. The
// height returned is 46.
int TFlowLayout::Arrange(const QRect& rect, bool apply, int* rows) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  // Each row's items, then placed with the row's height so that every item
  // sits on the row's middle line.
  struct TPlaced {
    QLayoutItem* item;
    int x, width;
  };
  QList<TPlaced> row;
  int y = area.y(), x = area.x(), rowHeight = 0, rowCount = 0;
  auto endRow = [&] {
    if (row.isEmpty()) return;
    // An item aligned right keeps to the row's right edge.
    if (row.back().item->alignment() & Qt::AlignRight)
      row.back().x = std::max(row.back().x, area.right() + 1 - row.back().width);
    if (apply)
      for (const TPlaced& p : row) {
        const int h = std::min(rowHeight, p.item->sizeHint().height());
        p.item->setGeometry(QRect(p.x, y + (rowHeight - h) / 2, p.width, h));
      }
    ++rowCount;
    y += rowHeight + spacing();
    row.clear();
    x = area.x();
    rowHeight = 0;
  };
  for (int i = 0; i < items_.size(); ++i) {
    QLayoutItem* item = items_[i];
    if (item->isEmpty()) continue;
    // Never wider than the row: an item that cannot fit is cut rather than
    // widening the window.
    const int width = std::min(item->sizeHint().width(), std::max(area.width(), 1));
    const int gap = row.isEmpty() ? 0 : spacing() + spacingBefore_[i];
    // QRect::right() is the last pixel inside, hence the + 1. endRow resets x and empties the row,
    // so the gap is dropped below.
    if (!row.isEmpty() && x + gap + width > area.right() + 1) endRow();
    const int left = row.isEmpty() ? x : x + gap;
    row.append({item, left, width});
    x = left + width;
    rowHeight = std::max(rowHeight, item->sizeHint().height());
  }
  // The last row is still waiting to be placed and counted.
  endRow();
  if (rows) *rows = rowCount;
  const QMargins m = contentsMargins();
  // endRow adds spacing after the last row too, which is taken off here; without rows only the
  // margins remain.
  return rowCount ? y - spacing() - rect.y() + m.bottom() : m.top() + m.bottom();
}
