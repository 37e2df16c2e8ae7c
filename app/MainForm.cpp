#include "MainForm.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "BackgroundLoad.h"
#include "CellText.h"
#include "NativePath.h"
#include "NowSplit.h"
#include "ProgramFolders.h"
#include "Recognize.h"
#include "RecordFileFilter.h"
#include "Stores.h"

int DisplayMode = kModeStandard;

namespace {

const std::vector<int> kColumnWidths = {52, 51, 48, 47, 79, 332, 151, 67, 173, 167, 89, 64};

// "宋体" where it is installed; otherwise AR PL UMing, a Song face whose
// half-width characters take exactly half the em, as SimSun's do (7 pixels
// at 14): the column widths were made for that, and a wider face cuts off
// serials, machine numbers and long row numbers. Drawn without smoothing,
// AR PL UMing uses its bitmaps at 12 and 14 pixels, whose half-width glyphs
// leave the last column of their cell blank, so a row number of 1000000
// still fits its 52-pixel column.
QFont SongFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                    QStringLiteral("AR PL UMing CN"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(pixelSize);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// The wait cursor over the whole program while a load runs; a load in the
// background has the busy one, under which the cancel button can be used.
class TWaitCursor {
 public:
  explicit TWaitCursor(Qt::CursorShape shape = Qt::WaitCursor) {
    QGuiApplication::setOverrideCursor(shape);
  }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The ordinary cursor back while a box waits for the user.
class TCursorPause {
 public:
  TCursorPause() {
    if (const QCursor* cursor = QGuiApplication::overrideCursor()) {
      shape_ = cursor->shape();
      QGuiApplication::restoreOverrideCursor();
    }
  }
  ~TCursorPause() {
    if (shape_ != Qt::ArrowCursor) QGuiApplication::setOverrideCursor(shape_);
  }
  TCursorPause(const TCursorPause&) = delete;
  TCursorPause& operator=(const TCursorPause&) = delete;

 private:
  Qt::CursorShape shape_ = Qt::ArrowCursor;  // none to put back
};

// The loaders' record-count message, as a modal box. It comes up during a
// load, under the load's wait cursor.
void ShowMismatchBox(TUi& ui, QWidget* parent) {
  TCursorPause pause;
  ui.ShowMessage(parent, QString::fromUtf8(kRecordCountMismatchText));
}

class TBoxNotice : public TLoadNotice {
 public:
  TBoxNotice(TUi& ui, QWidget* parent) : ui_(ui), parent_(parent) {}
  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {
    ShowMismatchBox(ui_, parent_);
  }

 private:
  TUi& ui_;
  QWidget* parent_;
};

// Whether `path` is a regular file of more than `threshold` bytes.
bool LargerThan(const std::string& path, uint64_t threshold) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) > threshold;
}

QString Formatted(const char* format, int value) {
  return QString::fromUtf8(format).replace(QStringLiteral("%d"), QString::number(value));
}

// The same with the value's thousands grouped ("600,000"), as the rest of
// the status bar has its counts.
QString FormattedGrouped(const char* format, int value) {
  return QString::fromUtf8(format).replace(QStringLiteral("%d"),
                                           GroupedNumber(static_cast<TAmount>(value)));
}

}  // namespace

TMainForm::TMainForm(TUi& ui, QWidget* parent)
    : QWidget(parent),
      OpenDialog1(ui, this, QString()),
      OpenDialog2(ui, this, NowFileFilter()),
      OpenDialog3(ui, this, AnyRecordFileFilter()),
      ui_(ui) {
  setWindowTitle(QStringLiteral("Quorlin"));
  QFont windowFont;
  windowFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif")});
  windowFont.setPixelSize(11);
  setFont(windowFont);
  // The designed outer size 1344 x 676 holds a client area of 1336 x 642.
  resize(1336, 642);
  setAcceptDrops(true);

  Panel1 = new QWidget(this);
  Panel1->setAutoFillBackground(true);
  QPalette panelPalette = Panel1->palette();
  panelPalette.setColor(QPalette::Window, QColor(128, 128, 128));
  Panel1->setPalette(panelPalette);
  Panel1->setFont(SongFont(12));

  auto label = [this](const QString& caption, int left, int top) {
    auto* l = new QLabel(caption, Panel1);
    l->setTextFormat(Qt::PlainText);  // a path is shown as it is, never as markup
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    l->setPalette(p);
    l->move(left, top);
    l->adjustSize();
    return l;
  };
  auto button = [this](const QString& caption, int left, void (TMainForm::*handler)()) {
    auto* b = new QPushButton(caption, Panel1);
    b->setGeometry(left, 8, 113, 25);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };
  auto radio = [this](const QString& caption, int left, int width) {
    auto* r = new QRadioButton(caption, Panel1);
    r->setGeometry(left, 54, width, 17);
    return r;
  };

  // Labels first: the buttons lie over them where a long status text reaches.
  Label_Info = label(QStringLiteral("操作提示"), 608, 16);
  Label_FileName = label(QStringLiteral("操作提示"), 608, 40);
  Label1 = label(QStringLiteral("拖拽文件打开方式："), 8, 56);
  Button1 = button(QStringLiteral("打开标准FSN文件"), 8, &TMainForm::Button1Click);
  Button2 = button(QStringLiteral("打开中行NOW文件"), 128, &TMainForm::Button2Click);
  Button3 = button(QStringLiteral("分析NOW文件"), 968, &TMainForm::Button3Click);
  Button4 = button(QStringLiteral("强制解析NOW文件"), 672, &TMainForm::Button4Click);
  Button5 = button(QStringLiteral("打开实时FSN文件"), 248, &TMainForm::Button5Click);
  RadioButton1 = radio(QStringLiteral("人行标准FSN文件"), 120, 121);
  RadioButton2 = radio(QStringLiteral("中行标准FSN文件"), 264, 121);
  RadioButton3 = radio(QStringLiteral("实时标准FSN文件"), 416, 137);
  RadioButton4 = radio(QStringLiteral("中信银行FSN文件"), 568, 137);
  Button6 = button(QStringLiteral("打开中信银行FSN"), 368, &TMainForm::Button6Click);
  RadioButton5 = radio(QStringLiteral("农业银行灰度FSN文件"), 728, 137);
  Button8 = button(QStringLiteral("打开农行灰度FSN"), 488, &TMainForm::Button8Click);
  RadioButton1->setChecked(true);
  Button7 = button(QStringLiteral("自动识别打开"), 1088, &TMainForm::Button7Click);
  Button7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Button7->setToolTip(QStringLiteral("按文件内容识别格式并打开 (Ctrl+O)"));
  RadioButton6 = radio(QStringLiteral("自动识别"), 880, 81);
  // A large file's load, under way: how far it got, and a way to stop it.
  LoadProgress = new QProgressBar(Panel1);
  LoadProgress->setGeometry(976, 55, 232, 17);
  LoadProgress->setRange(0, 1000);
  LoadProgress->hide();
  CancelLoadButton = new QPushButton(QStringLiteral("取消"), Panel1);
  CancelLoadButton->setGeometry(1216, 51, 75, 25);
  CancelLoadButton->hide();
  connect(CancelLoadButton, &QPushButton::clicked, this, &TMainForm::CancelLoad);

  DrawGrid1 = new TDrawGrid(this);
  DrawGrid1->setFont(SongFont(14));
  DrawGrid1->setFrameShape(QFrame::Box);
  DrawGrid1->SetColumnWidths(kColumnWidths);
  DrawGrid1->SetDefaultRowHeight(32);
  DrawGrid1->SetRowCount(5);
  DrawGrid1->SetDrawCell(
      [this](QPainter& painter, const QRect& rect, int column, int row, bool selected) {
        DrawGrid1DrawCell(painter, rect, column, row, selected);
      });
  // For the tooltips of cut texts and for fitting a column to its texts.
  DrawGrid1->SetCellContent([this](int column, int row) {
    const int record = DrawGrid1->RecordRow(row);
    if (record < 0) return TCellContent{};
    return RecordCellContent(DrawGrid1->font(), DisplayMode, GlobalStores(), record, column);
  });
  connect(DrawGrid1, &TDrawGrid::HeaderClicked, this, &TMainForm::SortByColumn);

  SetUpGridMenu();

  FindBar = new TFindBar(this);
  FindBar->setFont(SongFont(12));
  FindBar->hide();
  connect(FindBar, &TFindBar::FilterChanged, this, &TMainForm::ApplyView);
  connect(FindBar, &TFindBar::CloseRequested, this, &TMainForm::CloseFindBar);
  connect(FindBar, &TFindBar::ArchiveRequested, this, &TMainForm::SearchArchive);
  auto key = [this](const QKeySequence& sequence, void (TMainForm::*handler)()) {
    auto* shortcut = new QShortcut(sequence, this);
    connect(shortcut, &QShortcut::activated, this, handler);
    keys_.push_back(shortcut);
  };
  key(QKeySequence::Find, &TMainForm::OpenFindBar);
  key(QKeySequence(Qt::CTRL | Qt::Key_T), &TMainForm::ShowTotals);
  key(QKeySequence(Qt::CTRL | Qt::Key_E), &TMainForm::ExportShown);
  key(QKeySequence::Print, &TMainForm::PrintShown);
  key(QKeySequence(Qt::CTRL | Qt::Key_L), &TMainForm::ShowWatchList);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1->setFixedHeight(81);
  layout->addWidget(Panel1);
  layout->addWidget(DrawGrid1);
  layout->addWidget(FindBar);
  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  StatusFile = new QLabel(StatusBar);
  StatusFile->setTextFormat(Qt::PlainText);
  StatusFind = new QLabel(StatusBar);
  StatusFind->setTextFormat(Qt::PlainText);
  StatusBar->addPermanentWidget(StatusFile);
  StatusBar->addPermanentWidget(StatusFind);
  StatusWatch = new QLabel(StatusBar);
  StatusWatch->setTextFormat(Qt::PlainText);
  StatusWatch->hide();
  StatusBar->addPermanentWidget(StatusWatch);
  layout->addWidget(StatusBar);
  UpdateFindState();
  // Tab goes as the eye reads: the panel's top row left to right, its
  // bottom row left to right, the grid, the find bar below it. Hidden and
  // disabled controls are passed over.
  QList<QWidget*> tabOrder = {Button1,      Button2,      Button5,          Button6,
                              Button8,      Button4,      Button3,          Button7,
                              RadioButton1, RadioButton2, RadioButton3,     RadioButton4,
                              RadioButton5, RadioButton6, CancelLoadButton, DrawGrid1};
  tabOrder << FindBar->TabOrder();
  for (qsizetype i = 1; i < tabOrder.size(); ++i)
    QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

  // An installed program keeps its picture in the user's private folder.
  const std::string programDir = NativePath(QCoreApplication::applicationDirPath());
  pictures_.tmpPath = TempPicturePath(
      IsInstalledProgram(programDir, ConverterLibraryDir()) ? std::string() : programDir);
  // A picture that fails during a paint is shown once the paint is over: a
  // modal box inside a paint would re-enter it.
  pictures_.reportError = [this](const QString& message) {
    QMetaObject::invokeMethod(
        this, [this, message] { ui_.ShowError(this, message); }, Qt::QueuedConnection);
  };
}

void TMainForm::ShowStatusMessage(const QString& text) { StatusBar->showMessage(text); }

void TMainForm::ShowInfo(const QString& text, const QString& statusText) {
  Label_Info->setText(text);
  Label_Info->adjustSize();
  ShowStatusMessage(statusText.isNull() ? text : statusText);
}

void TMainForm::DrawGrid1DrawCell(QPainter& canvas, const QRect& rect, int aCol, int aRow,
                                  bool selected) {
  canvas.setFont(DrawGrid1->font());
  // The grid's row shows a record of the file: its number, texts and picture
  // are that record's, whatever the filter and the order.
  const int record = DrawGrid1->RecordRow(aRow);
  if (record < 0) return;
  // A serial on the watch list is red, but on the highlight.
  const bool watched = aCol == 4 && record > 0 && Watched(static_cast<size_t>(record) - 1);
  DrawRecordCell(canvas, rect, DisplayMode, GlobalStores(), record, aCol, pictures_,
                 selected  ? DrawGrid1->SelectedTextColor()
                 : watched ? kWatchedTextColor
                           : kDataTextColor);
}

bool TMainForm::OpenFile(const TOpenRow& row, const QString& path) {
  return Open(row, NativePath(path), path);
}

bool TMainForm::OpenNativeFile(const TOpenRow& row, const std::string& path) {
  return Open(row, path, DisplayPath(path));
}

bool TMainForm::Open(const TOpenRow& row, const std::string& path, const QString& shownPath) {
  // One load at a time: another would end inside this one's wait.
  if (Loading()) return false;
  if (LargerThan(path, backgroundLoadBytes_)) return OpenInBackground(row, path, shownPath);
  // Up until the grid has taken the new row count, which for a million
  // records is part of the wait.
  TWaitCursor wait;
  TBoxNotice notice(ui_, this);
  // The load writes the stores the marking reads, and the marks are of the
  // notes it replaces.
  StopMarking();
  watched_.clear();
  const int status = loader_(row.variant, path, GlobalStoreRefs(), notice, {});
  if (status != kLoadOk) {
    ShowFailure(Formatted(row.failureFormat, status), shownPath);
    return false;
  }
  ShowLoaded(row, shownPath);
  return true;
}

bool TMainForm::OpenInBackground(const TOpenRow& row, const std::string& path,
                                 const QString& shownPath) {
  TWaitCursor busy(Qt::BusyCursor);
  SetLoading(true);
  // Stores of the load's own: those on show stay as they are until it ends.
  auto fresh = std::make_unique<TRecordSet>();
  TBackgroundLoad load(
      this, [this] { ShowMismatchBox(ui_, this); },
      [this](int permille) { LoadProgress->setValue(permille); });
  background_ = &load;
  const int status = load.Run(loader_, row.variant, path, fresh->Refs());
  background_ = nullptr;
  SetLoading(false);
  for (std::vector<std::string>& paths : std::exchange(waitingDrops_, {}))
    QMetaObject::invokeMethod(
        this, [this, paths = std::move(paths)] { WMDropFiles(paths); }, Qt::QueuedConnection);
  if (status == kLoadCancelled) {
    ShowFailure(QStringLiteral("已取消加载"), shownPath);
    return false;
  }
  if (status != kLoadOk) {
    ShowFailure(Formatted(row.failureFormat, status), shownPath);
    return false;
  }
  // The new records take the place of those on show in one step, here on
  // the window's thread, and the old ones go with `fresh`; no marking reads
  // them then.
  StopMarking();
  watched_.clear();
  switch (row.variant) {
    case TVariant::Standard:
    case TVariant::Realtime: StandardRecords.swap(fresh->standard); break;
    case TVariant::Zh: ZhRecords.swap(fresh->zh); break;
    case TVariant::Zx: ZxRecords.swap(fresh->zx); break;
    case TVariant::Wrf: WrfRecords.swap(fresh->wrf); break;
    case TVariant::NoPic:
    case TVariant::Fsn2018:
    case TVariant::Fsn2018NoPic: std::swap(NoteRecords, fresh->notes); break;
  }
  ShowLoaded(row, shownPath);
  return true;
}

void TMainForm::SetLoading(bool loading) {
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           Button1, Button2, Button3, Button4, Button5, Button6, Button8, Button7, RadioButton1,
           RadioButton2, RadioButton3, RadioButton4, RadioButton5, RadioButton6})
    b->setEnabled(!loading);
  setAcceptDrops(!loading);
  // The notes on show are about to be replaced: nothing may find, count,
  // copy, export or print them, nor ask the archive for a file to open.
  FindBar->setEnabled(!loading);
  for (QShortcut* shortcut : keys_) shortcut->setEnabled(!loading);
  for (QAction* action : {CopyAction, CopySerialAction, SavePictureAction})
    action->setEnabled(!loading);
  LoadProgress->setValue(0);
  LoadProgress->setVisible(loading);
  CancelLoadButton->setVisible(loading);
}

void TMainForm::CancelLoad() {
  if (background_) background_->Cancel();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  CancelLoad();
  StopMarking();
  QWidget::closeEvent(event);
}

void TMainForm::ShowLoaded(const TOpenRow& row, const QString& shownPath) {
  const int count = GlobalStoreCount(row.variant);
  // The designed status line has the count as the loaders give it; the
  // status bar groups its thousands.
  ShowInfo(Formatted(row.successFormat, count), FormattedGrouped(row.successFormat, count));
  DisplayMode = row.displayMode;
  ResetView();
  DrawGrid1->SetRowCount(count + 1);
  // A new file starts at its beginning, whatever the last one showed: the
  // first row and column in view, the current cell on them.
  DrawGrid1->clearSelection();
  if (count > 0) DrawGrid1->setCurrentIndex(DrawGrid1->model()->index(0, 0));
  DrawGrid1->verticalScrollBar()->setValue(0);
  DrawGrid1->horizontalScrollBar()->setValue(0);
  pictures_.ResetAfterLoad();
  DrawGrid1->Invalidate();
  Label_FileName->setText(shownPath);
  Label_FileName->adjustSize();
  const QString name = QFileInfo(shownPath).fileName();
  // "[*]" in a title is Qt's mark for unsaved changes; doubled, it is text.
  QString titleName = name;
  titleName.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(QStringLiteral("%1 — Quorlin").arg(titleName));
  StatusFile->setText(QStringLiteral("%1 · %2 · %3 张")
                          .arg(name, QString::fromUtf8(VariantCaption(row.variant)),
                               GroupedNumber(static_cast<TAmount>(count))));
  UpdateFindState();
  MarkWatched();
}

bool TMainForm::RunOpenDialog(TOpenDialog& dialog) {
  if (Loading()) return false;
  // Every open dialog starts where the last one chose a file, in this run
  // or an earlier one.
  dialog.InitialDir = settings_.Folder(TSettings::kOpenFolder);
  if (!dialog.Execute()) return false;
  settings_.SetFolder(TSettings::kOpenFolder, QFileInfo(dialog.FileName).absolutePath());
  return true;
}

void TMainForm::OpenWithDialog(TOpenDialog& dialog, const TOpenRow& row) {
  if (RunOpenDialog(dialog)) OpenFile(row, dialog.FileName);
}

void TMainForm::Button1Click() { OpenWithDialog(OpenDialog1, kButton1Row); }
void TMainForm::Button2Click() { OpenWithDialog(OpenDialog2, kButton2Row); }
// The same as Button2: operators keep both.
void TMainForm::Button4Click() { OpenWithDialog(OpenDialog2, kButton2Row); }
void TMainForm::Button5Click() { OpenWithDialog(OpenDialog1, kButton5Row); }
void TMainForm::Button6Click() { OpenWithDialog(OpenDialog1, kButton6Row); }
void TMainForm::Button8Click() { OpenWithDialog(OpenDialog1, kButton8Row); }

void TMainForm::Button7Click() {
  if (RunOpenDialog(OpenDialog3)) OpenRecognisedFile(NativePath(OpenDialog3.FileName));
}

void TMainForm::ShowFailure(const QString& text, const QString& shownPath) {
  Label_Info->setText(text);
  Label_Info->adjustSize();
  ShowStatusMessage(QStringLiteral("%1: %2").arg(QFileInfo(shownPath).fileName(), text));
}

bool TMainForm::OpenRecognisedFile(const std::string& path) {
  if (Loading()) return false;
  const TRecognition recognition = RecognizeFile(path);
  if (recognition.read != TReadResult::Ok) {
    ShowFailure(QStringLiteral("无法读取文件"), DisplayPath(path));
    return false;
  }
  if (!recognition.known) {
    QStringList names;
    for (TVariant v : recognition.candidates) names << QString::fromUtf8(VariantCaption(v));
    const QString list = names.join(QStringLiteral("、"));
    ShowFailure(names.isEmpty() ? QStringLiteral("无法识别文件格式，没有相符的格式")
                                : QStringLiteral("无法识别文件格式，可能是：%1").arg(list),
                DisplayPath(path));
    return false;
  }
  return OpenNativeFile(RecognisedRow(recognition.variant), path);
}

// The NOW analysis writes its four files beside the program, or, for an
// installed program, into the user's data folder (ProgramFolders.h). It
// changes nothing on show; success is silent, a failure is told.
void TMainForm::Button3Click() {
  if (!RunOpenDialog(OpenDialog1)) return;
  const std::string programDir = NativePath(QCoreApplication::applicationDirPath());
  const std::string outDir =
      NowOutputDir(programDir, IsInstalledProgram(programDir, ConverterLibraryDir()));
  if (outDir.empty()) {
    ui_.ShowError(this, QStringLiteral("无法创建输出文件夹：$XDG_DATA_HOME/quorlin"
                                       "（默认为 ~/.local/share/quorlin）"));
    return;
  }
  const TNowSplitResult result = SplitNowFile(NativePath(OpenDialog1.FileName), outDir);
  switch (result.status) {
    case TNowSplitStatus::Ok:
      return;
    case TNowSplitStatus::Unreadable:
      ui_.ShowError(this, QStringLiteral("无法读取文件：%1").arg(OpenDialog1.FileName));
      return;
    case TNowSplitStatus::TooShort:
      ui_.ShowError(this, QStringLiteral("文件不足32字节，无法分析：%1").arg(OpenDialog1.FileName));
      return;
    case TNowSplitStatus::WriteFailed: {
      QStringList names;
      for (const std::string& failed : result.failed) names << QFile::decodeName(failed.c_str());
      ui_.ShowError(this, QStringLiteral("以下文件无法写入：\n%1").arg(names.join('\n')));
      return;
    }
  }
}

// The radio buttons are tested in this order; the first checked one decides.
const TOpenRow* TMainForm::DropRow() const {
  if (RadioButton1->isChecked()) return &kRadioButton1Row;
  if (RadioButton2->isChecked()) return &kRadioButton2Row;
  if (RadioButton4->isChecked()) return &kRadioButton4Row;
  if (RadioButton3->isChecked()) return &kRadioButton3Row;
  if (RadioButton5->isChecked()) return &kRadioButton5Row;
  return nullptr;
}

void TMainForm::WMDropFiles(const std::vector<std::string>& paths) {
  // A drop that came in just before a load in the background began waits
  // for its end, as it would have for a load on the window's thread.
  if (background_) {
    waitingDrops_.push_back(paths);
    return;
  }
  for (const std::string& path : paths) {
    const TOpenRow* row = DropRow();
    if (!(row ? OpenNativeFile(*row, path) : OpenRecognisedFile(path))) break;
  }
}

void TMainForm::OpenFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (!OpenRecognisedFile(path)) break;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(NativePath(url));
  // The drop is taken and the event returns before anything loads: the
  // files may take a while, or bring up a box, and the desktop's drag source
  // should not wait on either.
  event->acceptProposedAction();
  if (paths.empty()) return;
  QMetaObject::invokeMethod(
      this, [this, paths = std::move(paths)] { WMDropFiles(paths); }, Qt::QueuedConnection);
}
