// Copying from the grid (Ctrl+C, the context menu) and saving a note's
// serial-number picture.
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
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

  GridMenu = new QMenu(this);
  GridMenu->addAction(CopyAction);
  GridMenu->addAction(CopySerialAction);
  GridMenu->addSeparator();
  GridMenu->addAction(SavePictureAction);
  DrawGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DrawGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex cell = DrawGrid1->indexAt(at);
    if (!cell.isValid()) return;
    // A click outside the selection selects the cell clicked, as in a
    // spreadsheet; within it, the selection stays for copying.
    if (!DrawGrid1->selectionModel()->isSelected(cell)) DrawGrid1->setCurrentIndex(cell);
    menuRow_ = cell.row() + 1;
    const int record = DrawGrid1->RecordRow(menuRow_);
    SavePictureAction->setEnabled(!Loading() &&
                                  SerialPictureOf(DisplayMode, GlobalStores(), record).image);
    GridMenu->popup(DrawGrid1->viewport()->mapToGlobal(at));
  });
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
