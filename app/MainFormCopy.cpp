// Copying from the grid (Ctrl+C, the context menu) and saving a note's
// serial-number picture.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardPaths>

#include "CellText.h"
#include "MainForm.h"
#include "NativePath.h"
#include "SerialPicture.h"
#include "Stores.h"

namespace {

// A cell's text as one field of a line of tab-separated text: tabs and line
// breaks inside it would cut the line elsewhere.
QString Field(const std::string& text) {
  QString field = QString::fromStdString(text);
  for (QChar& c : field)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return field;
}

}  // namespace

void TMainForm::SetUpGridMenu() {
  CopyAction = new QAction(QStringLiteral("复制"), this);
  CopyAction->setShortcut(QKeySequence::Copy);
  CopyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(CopyAction, &QAction::triggered, this, &TMainForm::CopySelection);
  CopySerialAction = new QAction(QStringLiteral("复制冠字号"), this);
  connect(CopySerialAction, &QAction::triggered, this, &TMainForm::CopySerials);
  SavePictureAction = new QAction(QStringLiteral("保存冠字号图像…"), this);
  connect(SavePictureAction, &QAction::triggered, this, [this] { SavePicture(menuRow_); });
  DrawGrid1->addAction(CopyAction);
  // The sort a header click gives, chosen without the mouse.
  // The rows come anew, and the current cell with them: it goes to the top
  // of the column the menu was opened on, so the keys can go on from there.
  auto sortFromMenu = [this](int column, bool descending) {
    SortColumn(column, descending);
    if (DrawGrid1->RowCount() > 1 && !DrawGrid1->currentIndex().isValid())
      DrawGrid1->setCurrentIndex(DrawGrid1->model()->index(0, menuColumn_));
  };
  SortAscendingAction = new QAction(QStringLiteral("按此列升序排序"), this);
  connect(SortAscendingAction, &QAction::triggered, this,
          [this, sortFromMenu] { sortFromMenu(menuColumn_, false); });
  SortDescendingAction = new QAction(QStringLiteral("按此列降序排序"), this);
  connect(SortDescendingAction, &QAction::triggered, this,
          [this, sortFromMenu] { sortFromMenu(menuColumn_, true); });
  FileOrderAction = new QAction(QStringLiteral("恢复文件顺序"), this);
  connect(FileOrderAction, &QAction::triggered, this, [sortFromMenu] { sortFromMenu(0, false); });

  GridMenu = new QMenu(this);
  GridMenu->addAction(CopyAction);
  GridMenu->addAction(CopySerialAction);
  GridMenu->addSeparator();
  GridMenu->addAction(SavePictureAction);
  GridMenu->addSeparator();
  GridMenu->addAction(SortAscendingAction);
  GridMenu->addAction(SortDescendingAction);
  GridMenu->addAction(FileOrderAction);
  DrawGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DrawGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex cell = DrawGrid1->indexAt(at);
    if (!cell.isValid()) return;
    // A click outside the selection selects the cell clicked, as in a
    // spreadsheet; within it, the selection stays for copying.
    if (!DrawGrid1->selectionModel()->isSelected(cell)) DrawGrid1->setCurrentIndex(cell);
    PopUpGridMenu(cell, DrawGrid1->viewport()->mapToGlobal(at));
  });
  // The keyboard's ways to the menu (Shift+F10, the menu key) open it on the
  // current cell, wherever the mouse is.
  DrawGrid1->installEventFilter(this);
}

void TMainForm::PopUpGridMenu(const QModelIndex& cell, const QPoint& globalPos) {
  menuRow_ = cell.row() + 1;
  menuColumn_ = cell.column();
  const int record = DrawGrid1->RecordRow(menuRow_);
  const bool notes = !Loading() && ModeRecordCount(DisplayMode, GlobalStores()) > 0;
  SavePictureAction->setEnabled(!Loading() &&
                                SerialPictureOf(DisplayMode, GlobalStores(), record).image);
  // The columns a header click sorts; 序号 is the file's own order.
  TSortKey key;
  const bool sorts = notes && ColumnSortKey(menuColumn_, key) && key != TSortKey::Row;
  SortAscendingAction->setEnabled(sorts);
  SortDescendingAction->setEnabled(sorts);
  FileOrderAction->setEnabled(notes && DrawGrid1->SortMarkColumn() >= 0);
  GridMenu->popup(globalPos);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DrawGrid1) {
    bool menu = false;
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      menu = key->key() == Qt::Key_Menu ||
             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
    } else if (event->type() == QEvent::ContextMenu) {
      // A desktop sends the menu key as this too, at the mouse pointer.
      menu = static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    }
    if (menu) {
      const QModelIndex cell = DrawGrid1->currentIndex();
      if (cell.isValid()) {
        DrawGrid1->scrollTo(cell);
        const QRect at = DrawGrid1->visualRect(cell);
        PopUpGridMenu(cell, DrawGrid1->viewport()->mapToGlobal(at.center()));
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QRect TMainForm::SelectedRange() const {
  QRect range;
  for (const QItemSelectionRange& r : DrawGrid1->selectionModel()->selection())
    range |= QRect(QPoint(r.left(), r.top()), QPoint(r.right(), r.bottom()));
  if (range.isNull() && DrawGrid1->currentIndex().isValid())
    range = QRect(DrawGrid1->currentIndex().column(), DrawGrid1->currentIndex().row(), 1, 1);
  return range;
}

QString TMainForm::SelectionText() const {
  const QRect range = SelectedRange();
  if (range.isEmpty() || ModeRecordCount(DisplayMode, GlobalStores()) == 0) return {};
  const TRecordStores stores = GlobalStores();
  TTimeTextCache times;
  QString text;
  for (int row = range.top(); row <= range.bottom(); ++row) {
    const int record = DrawGrid1->RecordRow(row + 1);
    for (int column = range.left(); column <= range.right(); ++column) {
      if (column > range.left()) text += '\t';
      // The picture as its serial: a spreadsheet takes text.
      const int from = column == kImageColumn ? 4 : column;
      text += Field(CellText(DisplayMode, stores, record, from, &times));
    }
    text += '\n';
  }
  return text;
}

void TMainForm::CopySelection() {
  if (Loading()) return;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const QString text = SelectionText();
  QGuiApplication::restoreOverrideCursor();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TMainForm::CopySerials() {
  const QRect range = SelectedRange();
  if (Loading() || range.isEmpty() || ModeRecordCount(DisplayMode, GlobalStores()) == 0) return;
  QString text;
  for (int row = range.top(); row <= range.bottom(); ++row)
    text += Field(CellText(DisplayMode, GlobalStores(), DrawGrid1->RecordRow(row + 1), 4)) + '\n';
  QGuiApplication::clipboard()->setText(text);
}

void TMainForm::SavePicture(int row) {
  if (Loading()) return;
  const int record = DrawGrid1->RecordRow(row);
  const TSerialPictureRef picture = SerialPictureOf(DisplayMode, GlobalStores(), record);
  if (record < 1 || !picture.image) return;
  const std::string serial = CellText(DisplayMode, GlobalStores(), record, 4);
  const QString name = QString::fromStdString(PictureFileName(record, 6, serial));
  // The folder last saved to; the first time, the user's pictures (or home)
  // rather than wherever the program was started.
  QString folder = settings_.Folder(TSettings::kPictureFolder);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  }
  QString path = QDir(folder).filePath(name);
  QString filter = QStringLiteral("JPEG 图像 (*.jpg)");
  if (!ui_.ChooseSaveFile(this, QStringLiteral("保存冠字号图像"), filter, path)) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".jpg");
  settings_.SetFolder(TSettings::kPictureFolder, QFileInfo(path).absolutePath());
  // The converter writes under a temporary name beside the target and
  // renames it into place.
  if (picture.convert(NativePath(path).c_str(), picture.image) != 0)
    ui_.ShowError(this, QStringLiteral("无法写入文件：%1").arg(path));
}
