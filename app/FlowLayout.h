// A layout that puts its items side by side, left to right, and starts a new
// row where the next one would pass the right edge: as narrow as its widest
// item, it never makes its window wider, and it grows down instead.
#pragma once

#include <QLayout>
#include <QList>

class TFlowLayout : public QLayout {
 public:
  // `spacing`: pixels between items in a row and between rows.
  explicit TFlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~TFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  // Room before the next item, as QBoxLayout::addSpacing makes it; none at
  // the start of a row.
  void AddSpacing(int pixels);
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // The rows the items take at `width`, as setGeometry lays them out.
  int RowsFor(int width) const;

 private:
  // Lays the items out in `rect` (moving them when `apply`); the height used.
  int Arrange(const QRect& rect, bool apply, int* rows = nullptr) const;
  QList<QLayoutItem*> items_;
  QList<int> spacingBefore_;  // extra room before each item
  int pendingSpacing_ = 0;
};
