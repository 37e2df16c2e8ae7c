// The main window driven headless: the open procedure, every button's row,
// drops, modes, header captions and colours read from a grab of the grid.
#include <sys/resource.h>

#include <QDropEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "CellText.h"
#include "MainForm.h"
#include "SampleWriter.h"
#include "Stores.h"
#include "WindowTest.h"

namespace {

using window_test::TFakeUi;

void Clear() { window_test::ClearStores(); }

std::vector<TSampleNote> Notes(TVariant v, size_t n) {
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < n; ++i) notes.push_back(GeneratedNote(v, i));
  return notes;
}

bool IsBlue(QRgb c) { return qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 90; }
bool IsDark(QRgb c) { return qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70; }

int CountPixels(const QImage& img, const QRect& area, bool (*pred)(QRgb)) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += pred(img.pixel(x, y));
  return n;
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Write(const QString& name, const std::vector<unsigned char>& bytes) {
    const QString path = dir_.path() + "/" + name;
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  QString Sample(const QString& name, TVariant v, size_t n, std::optional<uint32_t> count = {}) {
    return Write(name, BuildSampleFile(v, Notes(v, n), count));
  }
  std::unique_ptr<TMainForm> Form(TFakeUi& ui) {
    auto form = std::make_unique<TMainForm>(ui);
    form->Pictures().tmpPath = (dir_.path() + "/tmp.jpg").toStdString();
    form->show();
    return form;
  }
  QImage GridImage(TMainForm& form) {
    QCoreApplication::processEvents();
    return form.DrawGrid1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Drags `mime` onto the window, drops it there as the desktop does, and
  // lets the window load what it was given; true when the window took the drop.
  bool Drop(TMainForm& form, QMimeData& mime) {
    const bool taken = SendDrop(form, mime);
    QCoreApplication::processEvents();
    return taken;
  }
  // Only the drag and the drop, up to where the drop event returns.
  bool SendDrop(TMainForm& form, QMimeData& mime) {
    const QPoint at(500, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    return drop.isAccepted();
  }
  // The rectangle of grid cell (column, row) in the grab; row 0 is the header.
  QRect CellRect(TMainForm& form, int column, int row) {
    TDrawGrid* g = form.DrawGrid1;
    const int x = g->columnViewportPosition(column) + g->viewport()->x();
    const int w = g->columnWidth(column);
    if (row == 0) return QRect(x, g->horizontalHeader()->y(), w, g->horizontalHeader()->height());
    const int y = g->rowViewportPosition(row - 1) + g->viewport()->y();
    return QRect(x, y, w, g->rowHeight(row - 1));
  }

 private slots:
  // Every file these tests write is small; one that runs away ends the run
  // rather than filling the disk.
  void initTestCase() { window_test::CapFilesAndSettings(dir_.path()); }
  void init() { Clear(); }

  void startsBlankWithTheDesignedControls() {
    TFakeUi ui;
    auto form = Form(ui);
    QCOMPARE(form->windowTitle(), QString("Quorlin"));
    QCOMPARE(form->Label_Info->text(), QString("操作提示"));
    QCOMPARE(form->Label_FileName->text(), QString("操作提示"));
    QVERIFY(form->RadioButton1->isChecked());
    QCOMPARE(form->DrawGrid1->RowCount(), 5);
    QCOMPARE(form->DrawGrid1->model()->columnCount(), 12);
    QCOMPARE(form->DrawGrid1->ColWidth(5), 332);
    QCOMPARE(form->Button3->geometry(), QRect(968, 8, 113, 25));
    QCOMPARE(form->RadioButton5->geometry(), QRect(728, 54, 137, 17));
    QCOMPARE(form->Panel1->height(), 81);
    // Nothing drawn: no caption in the header, no text anywhere.
    const QImage img = GridImage(*form);
    QCOMPARE(CountPixels(img, img.rect(), IsBlue), 0);
    QVERIFY(CountPixels(img, CellRect(*form, 0, 0), [](QRgb c) { return c == qRgb(192, 192, 192); }) > 0);
  }

  // Tab goes as the eye reads: the panel's buttons left to right along the
  // top, its radio buttons left to right along the bottom, the grid, then
  // the find bar when it is open (its disabled time fields passed over),
  // and round to the first button; Shift+Tab the same way back. The radio
  // buttons are one stop, as a group of them is on every desktop, and the
  // arrow keys go through them left to right.
  void tabOrderFollowsTheScreen_data() {
    QTest::addColumn<bool>("findBar");
    QTest::newRow("find bar closed") << false;
    QTest::newRow("find bar open") << true;
  }
  void tabOrderFollowsTheScreen() {
    QFETCH(bool, findBar);
    TFakeUi ui;
    auto form = Form(ui);
    QApplication::setActiveWindow(form.get());
    QVERIFY(form->OpenFile(kButton1Row, Sample("std", TVariant::Standard, 3)));
    const QList<QWidget*> buttons = {form->Button1, form->Button2, form->Button5, form->Button6,
                                     form->Button8, form->Button4, form->Button3, form->Button7};
    const QList<QWidget*> radios = {form->RadioButton1, form->RadioButton2, form->RadioButton3,
                                    form->RadioButton4, form->RadioButton5, form->RadioButton6};
    // The order is the screen's: row by row, left to right within a row.
    const QList<QWidget*> panel = buttons + radios;
    for (qsizetype i = 1; i < panel.size(); ++i) {
      const QRect a = panel[i - 1]->geometry(), b = panel[i]->geometry();
      QVERIFY2(a.top() < b.top() || (a.top() == b.top() && a.left() < b.left()),
               qPrintable(panel[i]->property("text").toString()));
    }
    QList<QWidget*> after{form->DrawGrid1};
    if (findBar) {
      QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
      TFindBar* bar = form->FindBar;
      after << bar->SerialEdit << bar->TolerantBox;
      for (QCheckBox* box : bar->ResultBoxes) after << box;
      after << bar->ValueCombo << bar->FromBox << bar->ToBox << bar->DuplicatesBox
            << bar->WatchBox << bar->ArchiveButton << bar->CloseButton;
    }
    // The focus chain holds them all in that order.
    const QList<QWidget*> chain = panel + after;
    QList<QWidget*> met;
    QWidget* w = form->Button1;
    for (int guard = 0; guard < 500 && met.size() < chain.size();
         ++guard, w = w->nextInFocusChain())
      if (chain.contains(w) && !met.contains(w)) met << w;
    QCOMPARE(met, chain);

    // Round once by Tab from the first button, and once back by Shift+Tab.
    QList<QWidget*> stops = buttons;
    stops << form->RadioButton1;  // the checked one
    stops << after;
    for (bool backwards : {false, true}) {
      form->Button1->setFocus(Qt::TabFocusReason);
      QList<QWidget*> visited{QApplication::focusWidget()};
      for (int i = 0; i < stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        visited << QApplication::focusWidget();
      }
      QList<QWidget*> round = stops;
      if (backwards) std::reverse(round.begin() + 1, round.end());
      round << form->Button1;
      QCOMPARE(visited, round);
    }

    // In the group the arrow keys go left to right and back, each button
    // checked as it is reached; Tab leaves from the one checked last.
    form->RadioButton1->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 1; i < radios.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
      QCOMPARE(QApplication::focusWidget(), radios[i]);
      QVERIFY(static_cast<QRadioButton*>(radios[i])->isChecked());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->DrawGrid1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form->RadioButton6);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), form->RadioButton5);
    QVERIFY(form->RadioButton5->isChecked());
  }

  // Tab and Shift+Tab leave the grid for the controls around it in the tab
  // order; the current cell stays.
  void tabLeavesTheGrid_data() {
    QTest::addColumn<bool>("backwards");
    QTest::newRow("Tab") << false;
    QTest::newRow("Shift+Tab") << true;
  }
  void tabLeavesTheGrid() {
    QFETCH(bool, backwards);
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, Sample("std", TVariant::Standard, 3)));
    TDrawGrid* grid = form->DrawGrid1;
    const QModelIndex cell = grid->model()->index(1, 2);
    grid->setCurrentIndex(cell);
    grid->setFocus();
    QCOMPARE(form->focusWidget(), grid);
    QTest::keyClick(grid, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                    backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(form->focusWidget(),
             backwards ? static_cast<QWidget*>(form->RadioButton6) : form->Button1);
    QCOMPARE(grid->currentIndex(), cell);
  }

  // With the current cell at the top left and the view scrolled away from it
  // by the scroll bars, a key whose target is that same cell brings it back.
  void keysBringTheCurrentCellIntoView_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("horizontal");
    QTest::newRow("Ctrl+Home, scrolled down")
        << int(Qt::Key_Home) << int(Qt::ControlModifier) << false;
    QTest::newRow("Home, scrolled down") << int(Qt::Key_Home) << int(Qt::NoModifier) << false;
    QTest::newRow("Up, scrolled down") << int(Qt::Key_Up) << int(Qt::NoModifier) << false;
    QTest::newRow("Ctrl+Home, scrolled right")
        << int(Qt::Key_Home) << int(Qt::ControlModifier) << true;
    QTest::newRow("Home, scrolled right") << int(Qt::Key_Home) << int(Qt::NoModifier) << true;
    QTest::newRow("Left, scrolled right") << int(Qt::Key_Left) << int(Qt::NoModifier) << true;
  }
  void keysBringTheCurrentCellIntoView() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, horizontal);
    TFakeUi ui;
    auto form = Form(ui);
    form->resize(600, 400);
    QVERIFY(form->OpenFile(kButton1Row, Sample("many", TVariant::Standard, 200)));
    TDrawGrid* grid = form->DrawGrid1;
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QCoreApplication::processEvents();
    QScrollBar* bar = horizontal ? grid->horizontalScrollBar() : grid->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const QRect view = grid->viewport()->rect();
    QVERIFY(!view.intersects(grid->visualRect(grid->currentIndex())));
    QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, 0));
    QVERIFY(view.contains(grid->visualRect(grid->currentIndex())));
  }

  // The fonts have SimSun's metrics at the designed sizes: every half-width
  // character advances exactly half the em.
  void songFontsHaveHalfEmCharacters() {
    TFakeUi ui;
    auto form = Form(ui);
    for (QWidget* w : {static_cast<QWidget*>(form->DrawGrid1), form->Panel1}) {
      const QFont font = w->font();
      const QFontMetrics metrics(font);
      for (QChar c : QStringLiteral("0189ACMNWYZ/-: "))
        QVERIFY2(metrics.horizontalAdvance(c) * 2 == font.pixelSize(),
                 qPrintable(QString("%1 in %2 at %3 px: %4")
                                .arg(c)
                                .arg(QFontInfo(font).family())
                                .arg(font.pixelSize())
                                .arg(metrics.horizontalAdvance(c))));
    }
  }

  // The longest texts real files put in the narrow columns fit the designed
  // cells whole: drawn at the cell's 4-pixel inset, their ink ends inside the
  // cell. A character's advance includes the blank column that parts it from
  // the next, and the last one's may reach past the cell (1000000 advances 49
  // pixels from the inset of 4 in a cell of 52): what must lie inside is the
  // ink.
  void longestTextsFitTheirCells_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::newRow("row number of a million-note file") << 0 << 52 << "1000000";
    // A CNY serial has 10 characters: letters, then digits. M and W are the
    // widest letters and 8 the widest digit in any proportional face, so no
    // real serial is wider than this one.
    QTest::newRow("widest CNY serial") << 4 << 79 << "MW88888888";
    QTest::newRow("24-character machine number") << 8 << 173 << "BOC18/JLGF/JL305PVJA0003";
    QTest::newRow("time stamp") << 6 << 151 << "2017-12-31 23:59:59";
    QTest::newRow("20-character transaction information") << 9 << 167 << "MW888888882017123123";
  }
  void longestTextsFitTheirCells() {
    QFETCH(int, column);
    QFETCH(int, width);
    QFETCH(QString, text);
    TFakeUi ui;
    auto form = Form(ui);
    TDrawGrid* grid = form->DrawGrid1;
    const QRect cell = grid->visualRect(grid->model()->index(0, column));
    QCOMPARE(cell.width(), width);
    QCOMPARE(cell.height(), 32);
    // Drawn as the grid draws it, in a cell too wide to cut anything off.
    QImage image(width + 100, cell.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      painter.setFont(grid->font());
      painter.setPen(kDataTextColor);
      DrawCellText(painter, image.rect(), text);
    }
    int right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != qRgb(255, 255, 255)) {
          right = std::max(right, x);
          bottom = std::max(bottom, y);
        }
    QVERIFY(right >= 4);
    QVERIFY2(right < width, qPrintable(QString("ink up to x=%1 in a cell %2 wide, %3 at %4 px")
                                           .arg(right)
                                           .arg(width)
                                           .arg(QFontInfo(grid->font()).family())
                                           .arg(grid->font().pixelSize())));
    QVERIFY(bottom < cell.height());
  }

  void eachButtonRunsItsRow_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("failure");
    const QString stdOk = "从文件中获取标准FSN内容成功，记录数量：3";
    const QString stdFail = "从文件中获取标准FSN内容失败，错误码：-2";
    QTest::newRow("Button1") << 1 << int(TVariant::Standard) << "" << 1 << stdOk << stdFail;
    QTest::newRow("Button2") << 2 << int(TVariant::Zh) << "中行now文件 (*.now *.NOW)" << 2
                             << "从文件中获取中行NOW内容成功，记录数量：3"
                             << "从文件中获取中行NOW内容失败，错误码：-2";
    QTest::newRow("Button4") << 4 << int(TVariant::Zh) << "中行now文件 (*.now *.NOW)" << 2
                             << "从文件中获取中行NOW内容成功，记录数量：3"
                             << "从文件中获取中行NOW内容失败，错误码：-2";
    QTest::newRow("Button5") << 5 << int(TVariant::Realtime) << "" << 1
                             << "从文件中获取实时FSN内容成功，记录数量：3"
                             << "从文件中获取实时FSN内容失败，错误码：-2";
    QTest::newRow("Button6") << 6 << int(TVariant::Zx) << "" << 3 << stdOk << stdFail;
    QTest::newRow("Button8") << 8 << int(TVariant::Wrf) << "" << 4 << stdOk << stdFail;
  }
  void eachButtonRunsItsRow() {
    QFETCH(int, button);
    QFETCH(int, variant);
    QFETCH(QString, filter);
    QFETCH(int, mode);
    QFETCH(QString, success);
    QFETCH(QString, failure);
    TFakeUi ui;
    auto form = Form(ui);
    QPushButton* buttons[] = {nullptr, form->Button1, form->Button2, nullptr, form->Button4,
                              form->Button5, form->Button6, nullptr, form->Button8};
    QPushButton* b = buttons[button];

    // Cancelled: nothing changes.
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(ui.filters, QStringList{filter});
    QCOMPARE(form->Label_Info->text(), QString("操作提示"));

    const QString good = Sample("good", TVariant(variant), 3);
    ui.nextFile = good;
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(form->Label_Info->text(), success);
    QCOMPARE(DisplayMode, mode);
    QCOMPARE(form->DrawGrid1->RowCount(), 4);
    QCOMPARE(form->Label_FileName->text(), good);

    // A failed load after it changes only the status line.
    ui.nextFile = Write("bad", std::vector<unsigned char>(31, 1));
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(form->Label_Info->text(), failure);
    QCOMPARE(DisplayMode, mode);
    QCOMPARE(form->DrawGrid1->RowCount(), 4);
    QCOMPARE(form->Label_FileName->text(), good);
  }

  void countMessageComesBeforeAnythingChanges() {
    TFakeUi ui;
    auto form = Form(ui);
    form->OpenFile(kButton1Row, Sample("two", TVariant::Standard, 2));
    const QString before = form->Label_Info->text();
    ui.onMessage = [&] {
      QCOMPARE(StandardRecords.size(), size_t(2));
      QCOMPARE(form->Label_Info->text(), before);
      QCOMPARE(form->DrawGrid1->RowCount(), 3);
    };
    QVERIFY(form->OpenFile(kButton1Row, Sample("five", TVariant::Standard, 5, 9u)));
    QCOMPARE(ui.messages, QStringList{"FSN头填写的记录数量和实际文件尺寸不符合"});
    QCOMPARE(form->DrawGrid1->RowCount(), 6);
    // The grayscale loader fails on the same disagreement: box, then -1.
    ui.onMessage = nullptr;
    QVERIFY(!form->OpenFile(kButton8Row, Sample("wrf", TVariant::Wrf, 2, 3u)));
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容失败，错误码：-1"));
    QCOMPARE(DisplayMode, 1);
  }

  // The wait cursor is up while the loader runs, down while a record-count
  // box waits for the user, and gone once the load is over, whatever its end.
  void waitCursorDuringTheLoad_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("loads");
    QTest::newRow("loads") << int(TVariant::Standard) << QByteArray("good") << false << true;
    QTest::newRow("fails") << int(TVariant::Standard) << QByteArray("short") << false << false;
    QTest::newRow("box, then loads")
        << int(TVariant::Standard) << QByteArray("count") << true << true;
    QTest::newRow("box, then fails") << int(TVariant::Wrf) << QByteArray("count") << true << false;
  }
  void waitCursorDuringTheLoad() {
    QFETCH(int, variant);
    QFETCH(QByteArray, file);
    QFETCH(bool, box);
    QFETCH(bool, loads);
    const TVariant v = TVariant(variant);
    const QString path = file == "short"   ? Write("short", std::vector<unsigned char>(31, 1))
                         : file == "count" ? Sample("count", v, 2, 7u)
                                           : Sample("good", v, 2);
    auto cursor = [] {
      const QCursor* c = QGuiApplication::overrideCursor();
      return c ? int(c->shape()) : -1;
    };
    TFakeUi ui;
    auto form = Form(ui);
    QList<int> inLoader, inBox;
    form->Loader() = [&](TVariant lv, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      inLoader << cursor();
      const int status = LoadVariant(lv, p, stores, notice, progress);
      inLoader << cursor();
      return status;
    };
    ui.onMessage = [&] { inBox << cursor(); };
    const TOpenRow& row = v == TVariant::Wrf ? kButton8Row : kButton1Row;
    QCOMPARE(form->OpenFile(row, path), loads);
    QCOMPARE(inLoader, QList<int>({int(Qt::WaitCursor), int(Qt::WaitCursor)}));
    QCOMPARE(inBox, box ? QList<int>{-1} : QList<int>{});
    QCOMPARE(cursor(), -1);
  }

  void dropOfThreeFilesStopsAtTheSecondFailure() {
    TFakeUi ui;
    auto form = Form(ui);
    const QString first = Sample("first", TVariant::Standard, 2);
    const QString second = Write("second", std::vector<unsigned char>(100, 0));
    const QString third = Sample("third", TVariant::Standard, 7);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)});
    QVERIFY(Drop(*form, mime));
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容失败，错误码：-2"));
    QCOMPARE(form->Label_FileName->text(), first);
    QCOMPARE(StandardRecords.size(), size_t(2));
    QCOMPARE(form->DrawGrid1->RowCount(), 3);

    // Three good files: the window ends on the third.
    mime.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(third), QUrl::fromLocalFile(first)});
    QVERIFY(Drop(*form, mime));
    QCOMPARE(form->Label_FileName->text(), first);
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容成功，记录数量：2"));
  }

  // The drop event returns before the load begins, and before the box of a
  // header count that disagrees.
  void dropReturnsBeforeTheLoad() {
    TFakeUi ui;
    auto form = Form(ui);
    const QString path = Sample("mismatch", TVariant::Standard, 4, 9u);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QVERIFY(SendDrop(*form, mime));
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(form->Label_Info->text(), QString("操作提示"));
    QCOMPARE(StandardRecords.size(), size_t(0));
    QCoreApplication::processEvents();
    QCOMPARE(ui.messages, QStringList{"FSN头填写的记录数量和实际文件尺寸不符合"});
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容成功，记录数量：4"));
    QCOMPARE(form->Label_FileName->text(), path);
    QCOMPARE(form->DrawGrid1->RowCount(), 5);
  }

  void droppedPathReachesTheLoaderWhole() {
    // Deeper than the 254 characters a fixed buffer would keep.
    QString dir = dir_.path();
    while (dir.size() < 300) dir += "/a-rather-long-folder-name-for-a-drop";
    QVERIFY(QDir().mkpath(dir));
    TFakeUi ui;
    auto form = Form(ui);
    const QString path = dir + "/notes.fsn";
    QVERIFY(QFile::copy(Sample("long", TVariant::Standard, 4), path));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QVERIFY(Drop(*form, mime));
    QCOMPARE(form->Label_FileName->text(), path);
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容成功，记录数量：4"));
  }

  void dropRowsFollowTheRadioButtons_data() {
    QTest::addColumn<int>("radio");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("success");
    QTest::newRow("RadioButton2") << 2 << int(TVariant::Zh) << 2 << "从文件中获取中行FSN内容成功，记录数量：1";
    QTest::newRow("RadioButton3") << 3 << int(TVariant::Realtime) << 1 << "从文件中获取实时FSN内容成功，记录数量：1";
    QTest::newRow("RadioButton4") << 4 << int(TVariant::Zx) << 3 << "从文件中获取中行FSN内容成功，记录数量：1";
    QTest::newRow("RadioButton5") << 5 << int(TVariant::Wrf) << 4 << "从文件中获取实时FSN内容成功，记录数量：1";
  }
  void dropRowsFollowTheRadioButtons() {
    QFETCH(int, radio);
    QFETCH(int, variant);
    QFETCH(int, mode);
    QFETCH(QString, success);
    TFakeUi ui;
    auto form = Form(ui);
    QRadioButton* radios[] = {nullptr, form->RadioButton1, form->RadioButton2, form->RadioButton3,
                              form->RadioButton4, form->RadioButton5};
    QTest::mouseClick(radios[radio], Qt::LeftButton);
    QVERIFY(radios[radio]->isChecked());
    QVERIFY(!form->RadioButton1->isChecked());
    // Any name or extension is handed to the loader.
    form->WMDropFiles({QFile::encodeName(Sample("x.txt", TVariant(variant), 1)).toStdString()});
    QCOMPARE(form->Label_Info->text(), success);
    QCOMPARE(DisplayMode, mode);
  }

  void modesSwitchCaptionsAndColours() {
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(form->OpenFile(kButton6Row, Sample("zx", TVariant::Zx, 3)));
    QImage img = GridImage(*form);
    // Blue captions on silver in the header, columns 9 and 10 included in mode 3.
    for (int c : {0, 4, 9, 10}) QVERIFY2(CountPixels(img, CellRect(*form, c, 0), IsBlue) > 5, qPrintable(QString::number(c)));
    QCOMPARE(CountPixels(img, CellRect(*form, 11, 0), IsBlue), 0);
    // Black text in data rows, never blue.
    QVERIFY(CountPixels(img, CellRect(*form, 4, 1), IsDark) > 5);
    QCOMPARE(CountPixels(img, CellRect(*form, 4, 1), IsBlue), 0);
    QVERIFY(CountPixels(img, CellRect(*form, 9, 1), IsDark) > 5);

    // Standard records: columns 9 and 10 blank again; the CITIC store keeps its records.
    QVERIFY(form->OpenFile(kButton1Row, Sample("std", TVariant::Standard, 2)));
    img = GridImage(*form);
    QCOMPARE(CountPixels(img, CellRect(*form, 9, 0), IsBlue), 0);
    QCOMPARE(CountPixels(img, CellRect(*form, 9, 1), IsDark), 0);
    QVERIFY(CountPixels(img, CellRect(*form, 8, 0), IsBlue) > 5);
    QCOMPARE(ZxRecords.size(), size_t(3));

    // The picture column shows the serial's picture: ink in the cell.
    QVERIFY(CountPixels(img, CellRect(*form, 5, 1), IsDark) > 50);

    // A file without records: one blank row, no caption at all.
    QVERIFY(form->OpenFile(kButton1Row, Sample("empty", TVariant::Standard, 0)));
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容成功，记录数量：0"));
    QCOMPARE(form->DrawGrid1->RowCount(), 1);
    img = GridImage(*form);
    QCOMPARE(CountPixels(img, img.rect(), IsBlue), 0);
  }

  void selectedCellsShowTheHighlightedText() {
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, Sample("std", TVariant::Standard, 3)));
    form->DrawGrid1->selectAll();
    form->DrawGrid1->setCurrentIndex(form->DrawGrid1->model()->index(2, 0));
    form->DrawGrid1->selectAll();
    const QImage img = GridImage(*form);
    const QRect cell = CellRect(*form, 8, 1);
    const QColor highlight = form->DrawGrid1->palette().color(QPalette::Highlight);
    QVERIFY(CountPixels(img, cell, [](QRgb) { return true; }) > 0);
    int ground = 0;
    for (int x = cell.left() + 1; x < cell.right(); ++x) ground += img.pixelColor(x, cell.bottom() - 2) == highlight;
    QVERIFY2(ground > 10, "selected cell has the highlight background");
    // Its text in the highlighted-text colour, as any selected text is.
    const QRgb text = form->DrawGrid1->palette().color(QPalette::HighlightedText).rgb();
    int lit = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) lit += img.pixel(x, y) == text;
    QVERIFY(lit > 5);
    QCOMPARE(CountPixels(img, cell, IsDark), 0);
  }

  void button3WritesBesideTheProgramAndChangesNothingOnShow() {
    TFakeUi ui;
    auto form = Form(ui);
    const QString shown = Sample("std", TVariant::Standard, 2);
    QVERIFY(form->OpenFile(kButton1Row, shown));
    const QString info = form->Label_Info->text();
    const auto before = StandardRecords.size();
    ui.nextFile = Sample("in.now", TVariant::Zh, 2);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QVERIFY(ui.errors.isEmpty());
    const QString appDir = QCoreApplication::applicationDirPath();
    QCOMPARE(QFileInfo(appDir + "/zh.fsn").size(), qint64(32 + 2 * 1708));
    QCOMPARE(form->Label_Info->text(), info);
    QCOMPARE(form->Label_FileName->text(), shown);
    QCOMPARE(StandardRecords.size(), before);
    QCOMPARE(DisplayMode, 1);
    QCOMPARE(form->DrawGrid1->RowCount(), 3);

    // An output that cannot be written is named in a box.
    QFile::remove(appDir + "/stand_left.fsn");
    QVERIFY(QDir(appDir).mkdir("stand_left.fsn"));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QDir(appDir).rmdir("stand_left.fsn");
    QCOMPARE(ui.errors.size(), 1);
    QVERIFY(ui.errors[0].contains("stand_left.fsn"));
    QVERIFY(!ui.errors[0].contains("zh.fsn"));

    // A file shorter than the header is reported, nothing written.
    ui.nextFile = Write("short", std::vector<unsigned char>(10, 0));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(ui.errors.size(), 2);
    for (const char* name : {"stand.fsn", "stand_left.fsn", "zh.fsn", "zh_left.fsn"})
      QFile::remove(appDir + "/" + name);
  }

  // Names copied from Windows keep their GBK bytes, which are not UTF-8: Qt's
  // text for such a path has U+FFFD in their place. The dialog gives that
  // text, a drop the URL's escaped bytes.
  void gbkNamesOpenFromTheDialogAndByDrop_data() {
    QTest::addColumn<bool>("byDrop");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("alike");  // another file whose name reads the same, or ""
    QTest::addColumn<bool>("opens");
    const QByteArray name = "\xb9\xda\xd7\xd6\xba\xc5.fsn";  // 冠字号.fsn in GBK
    QTest::newRow("dialog") << false << name << QByteArray() << true;
    QTest::newRow("drop") << true << name << QByteArray() << true;
    // "\xb9\xda" and "\xb9\xdb" both read as two U+FFFD: the dialog's text
    // cannot tell which was chosen, so neither is opened. A drop knows.
    QTest::newRow("dialog, two names read alike")
        << false << QByteArray("\xb9\xda.fsn") << QByteArray("\xb9\xdb.fsn") << false;
    QTest::newRow("drop, two names read alike")
        << true << QByteArray("\xb9\xda.fsn") << QByteArray("\xb9\xdb.fsn") << true;
  }
  void gbkNamesOpenFromTheDialogAndByDrop() {
    QFETCH(bool, byDrop);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, alike);
    QFETCH(bool, opens);
    QTemporaryDir folder(dir_.path() + "/gbk-XXXXXX");
    const QByteArray base = QFile::encodeName(folder.path()) + "/";
    auto writeBytes = [&](const QByteArray& file, const std::vector<unsigned char>& bytes) {
      std::ofstream(std::string(base + file), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    writeBytes(name, BuildSampleFile(TVariant::Standard, Notes(TVariant::Standard, 3)));
    // Another good file: opening it by a guess would show 5 records.
    if (!alike.isEmpty())
      writeBytes(alike, BuildSampleFile(TVariant::Standard, Notes(TVariant::Standard, 5)));
    const QByteArray native = base + name;
    const QString text = QFile::decodeName(native);
    QVERIFY(text.contains(QChar::ReplacementCharacter));
    QVERIFY(!QFile::exists(text));  // Qt's text alone does not lead to the file

    TFakeUi ui;
    auto form = Form(ui);
    if (byDrop) {
      QMimeData mime;
      mime.setUrls({QUrl::fromEncoded("file://" + native.toPercentEncoding("/"))});
      QVERIFY(Drop(*form, mime));
    } else {
      ui.nextFile = text;
      QTest::mouseClick(form->Button1, Qt::LeftButton);
    }
    // Qt cannot remove names that are not UTF-8: they go by their bytes.
    auto cleanUp = qScopeGuard([&] { std::filesystem::remove_all(std::string(base)); });
    if (opens) {
      QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容成功，记录数量：3"));
      QCOMPARE(form->Label_FileName->text(), text);
      QCOMPARE(StandardRecords.size(), size_t(3));
    } else {
      QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容失败，错误码：-2"));
      QCOMPARE(form->Label_FileName->text(), QString("操作提示"));
    }
  }

  // The status line sizes itself to its text, as it comes: a failure first,
  // a success, a failure after a success.
  void statusLineFitsItsText_data() {
    QTest::addColumn<QStringList>("outcomes");  // "ok" or "bad", in order
    QTest::newRow("first load fails") << QStringList{"bad"};
    QTest::newRow("first load succeeds") << QStringList{"ok"};
    QTest::newRow("fails after a success") << QStringList{"ok", "bad"};
  }
  void statusLineFitsItsText() {
    QFETCH(QStringList, outcomes);
    TFakeUi ui;
    auto form = Form(ui);
    const QString good = Sample("good", TVariant::Standard, 3);
    const QString bad = Write("bad", std::vector<unsigned char>(31, 1));
    for (const QString& outcome : outcomes)
      QCOMPARE(form->OpenFile(kButton1Row, outcome == "ok" ? good : bad), outcome == "ok");
    QLabel* info = form->Label_Info;
    QVERIFY(info->text() != "操作提示");
    QVERIFY2(info->width() >= info->fontMetrics().horizontalAdvance(info->text()),
             qPrintable(QString("%1 for %2").arg(info->width()).arg(info->text())));
    QVERIFY(info->height() >= info->fontMetrics().height());
    QCOMPARE(info->pos(), QPoint(608, 16));
  }

  // The status bar at the window's foot: every message of the status line
  // whole, a failure after the name of the file that failed; on the right,
  // the file on show (name, variant, notes) and the find bar's state. The
  // title names the file on show. A failure changes neither.
  void statusBarAndTitleFollowTheFileOnShow() {
    TFakeUi ui;
    auto form = Form(ui);
    QCOMPARE(form->windowTitle(), QString("Quorlin"));
    QCOMPARE(form->StatusBar->currentMessage(), QString());
    QCOMPARE(form->StatusFile->text(), QString());
    QCOMPARE(form->StatusFind->text(), QString("查找栏：关闭"));
    // The designed labels are where they were, as they were.
    QCOMPARE(form->Label_Info->pos(), QPoint(608, 16));
    QCOMPARE(form->Label_FileName->pos(), QPoint(608, 40));
    // At the window's foot, under the grid.
    QVERIFY(form->StatusBar->geometry().top() >= form->DrawGrid1->geometry().bottom());
    QCOMPARE(form->StatusBar->geometry().bottom(), form->rect().bottom());

    const QString first = Sample("1000.fsn", TVariant::Fsn2018, 40);
    QVERIFY(form->OpenFile(RecognisedRow(TVariant::Fsn2018), first));
    const QString loaded = "从文件中获取2018版FSN内容成功，记录数量：40";
    QCOMPARE(form->Label_Info->text(), loaded);
    QCOMPARE(form->StatusBar->currentMessage(), loaded);
    QCOMPARE(form->StatusFile->text(), QString("1000.fsn · 2018版FSN · 40 张"));
    QCOMPARE(form->windowTitle(), QString("1000.fsn — Quorlin"));
    // The message fits whole in the room the sections leave it.
    QVERIFY2(form->StatusBar->fontMetrics().horizontalAdvance(loaded) <
                 form->StatusFile->geometry().left(),
             qPrintable(QString::number(form->StatusFile->geometry().left())));

    // Failures, each by a different way in: the status bar names the file
    // that failed, everything else still names the file on show.
    struct TFailure {
      QString name;
      std::function<void(const QString&)> open;
      QString text;
    };
    const QList<TFailure> failures = {
        {"short.fsn", [&](const QString& p) { form->OpenFile(kButton1Row, p); },
         "从文件中获取标准FSN内容失败，错误码：-2"},
        {"odd.dat",
         [&](const QString& p) {
           ui.nextFile = p;
           QTest::mouseClick(form->Button7, Qt::LeftButton);
         },
         "无法识别文件格式，可能是：标准FSN、中行FSN、中信银行FSN"},
        {"missing.fsn",
         [&](const QString& p) {
           QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
           form->WMDropFiles({QFile::encodeName(p).toStdString()});
         },
         "从文件中获取中行FSN内容失败，错误码：-2"},
    };
    for (const TFailure& f : failures) {
      QString path = dir_.path() + "/" + f.name;
      if (f.name == "short.fsn") path = Write(f.name, std::vector<unsigned char>(31, 1));
      if (f.name == "odd.dat") path = Sample(f.name, TVariant::Standard, 0);
      f.open(path);
      QCOMPARE(form->Label_Info->text(), f.text);
      QCOMPARE(form->StatusBar->currentMessage(), f.name + ": " + f.text);
      QCOMPARE(form->Label_FileName->text(), first);
      QCOMPARE(form->StatusFile->text(), QString("1000.fsn · 2018版FSN · 40 张"));
      QCOMPARE(form->windowTitle(), QString("1000.fsn — Quorlin"));
    }

    // Another file takes its place everywhere; its count is grouped by
    // thousands.
    const QString big = Sample("big one.fsn", TVariant::NoPic, 1234);
    ui.nextFile = big;
    QTest::mouseClick(form->Button7, Qt::LeftButton);
    QCOMPARE(form->StatusBar->currentMessage(),
             QString("从文件中获取无图像FSN内容成功，记录数量：1,234"));
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取无图像FSN内容成功，记录数量：1234"));
    QCOMPARE(form->StatusFile->text(), QString("big one.fsn · 无图像FSN · 1,234 张"));
    QCOMPARE(form->windowTitle(), QString("big one.fsn — Quorlin"));
    // Other code's messages go to the same place.
    form->ShowStatusMessage("导出完成：/tmp/x.csv");
    QCOMPARE(form->StatusBar->currentMessage(), QString("导出完成：/tmp/x.csv"));
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取无图像FSN内容成功，记录数量：1234"));
  }

  // The status bar's copy of the load message groups the count's
  // thousands, whatever the locale, as its other counts do; the designed
  // status line keeps the count as the loaders give it.
  void statusBarGroupsTheLoadCount_data() {
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("count");
    QTest::newRow("under a thousand") << 999 << "999";
    QTest::newRow("a thousand") << 1000 << "1,000";
    QTest::newRow("tens of thousands") << 12345 << "12,345";
  }
  void statusBarGroupsTheLoadCount() {
    QFETCH(int, notes);
    QFETCH(QString, count);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, Sample("n.fsn", TVariant::Standard, size_t(notes))));
    const QString message = "从文件中获取标准FSN内容成功，记录数量：";
    QCOMPARE(form->StatusBar->currentMessage(), message + count);
    QCOMPARE(form->Label_Info->text(), message + QString::number(notes));
  }

  // Every open dialog that names record files names each suffix in upper
  // and lower case: a dialog that matches its patterns case by case lists
  // a sorter's "X.FSN" as well as "x.fsn", and never a file of the other kind.
  void openFiltersListBothCases_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("unlisted");
    const QStringList now{"a.now", "A.NOW"}, fsn{"b.fsn", "B.FSN"};
    QTest::newRow("Button2") << 2 << now << (fsn + QStringList{"c.NOWX"});
    QTest::newRow("Button4") << 4 << now << fsn;
    QTest::newRow("Button7") << 7 << (now + fsn) << QStringList{"d.txt", "e.FSN.bak"};
  }
  void openFiltersListBothCases() {
    QFETCH(int, button);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, unlisted);
    TFakeUi ui;
    auto form = Form(ui);
    QPushButton* buttons[] = {nullptr, nullptr, form->Button2, nullptr, form->Button4,
                              nullptr, nullptr, form->Button7};
    QTest::mouseClick(buttons[button], Qt::LeftButton);  // cancelled
    QCOMPARE(ui.filters.size(), 1);
    // The first filter's patterns, matched case by case.
    const QString first = ui.filters.first().section(";;", 0, 0);
    const QRegularExpression inside("\\(([^)]*)\\)$");
    const QRegularExpressionMatch m = inside.match(first);
    QVERIFY2(m.hasMatch(), qPrintable(first));
    const QStringList patterns = m.captured(1).split(' ', Qt::SkipEmptyParts);
    auto listedBy = [&](const QString& name) {
      for (const QString& pattern : patterns)
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                .match(name)
                .hasMatch())
          return true;
      return false;
    };
    for (const QString& name : listed) QVERIFY2(listedBy(name), qPrintable(first + ": " + name));
    for (const QString& name : unlisted) QVERIFY2(!listedBy(name), qPrintable(first + ": " + name));
  }

  // A file's name shows in the title as it is, Qt's "[*]" mark included.
  void titleShowsTheNameAsItIs_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "a.fsn";
    QTest::newRow("Qt's modified mark") << "x[*].fsn";
    QTest::newRow("two marks") << "[*][*].fsn";
    QTest::newRow("Chinese") << "冠字号 2024.fsn";
  }
  void titleShowsTheNameAsItIs() {
    QFETCH(QString, name);
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, Sample(name, TVariant::Standard, 1)));
    // The title as the desktop gets it.
    QCOMPARE(form->windowHandle()->title(), name + " — Quorlin");
    form->setWindowModified(true);
    QCOMPARE(form->windowHandle()->title(), name + " — Quorlin");
  }

  // A file opens at its first row and column, the current cell there,
  // whatever the last file showed and however it comes.
  void newFileStartsAtTheTopLeft_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("recognition") << "recognition";
    QTest::newRow("drop") << "drop";
    QTest::newRow("the same file again") << "again";
  }
  void newFileStartsAtTheTopLeft() {
    QFETCH(QString, how);
    TFakeUi ui;
    auto form = Form(ui);
    form->resize(700, 500);
    const QString first = Sample("first.fsn", TVariant::Standard, 200);
    QVERIFY(form->OpenFile(kButton1Row, first));
    TDrawGrid* grid = form->DrawGrid1;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(grid->currentIndex(), grid->model()->index(199, 11));
    QVERIFY(grid->verticalScrollBar()->value() > 0);
    QVERIFY(grid->horizontalScrollBar()->value() > 0);
    // A range selected as well.
    QTest::keyClick(grid, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 2);

    const QString next = how == "again" ? first : Sample("next.fsn", TVariant::Standard, 150);
    if (how == "button" || how == "again") {
      ui.nextFile = next;
      QTest::mouseClick(form->Button1, Qt::LeftButton);
    } else if (how == "recognition") {
      ui.nextFile = next;
      QTest::mouseClick(form->Button7, Qt::LeftButton);
    } else {
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(next)});
      QVERIFY(Drop(*form, mime));
    }
    QCOMPARE(form->Label_FileName->text(), next);
    QCoreApplication::processEvents();
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, 0));
    QCOMPARE(grid->selectionModel()->selectedIndexes(),
             QModelIndexList{grid->model()->index(0, 0)});
    QCOMPARE(grid->verticalScrollBar()->value(), 0);
    QCOMPARE(grid->horizontalScrollBar()->value(), 0);
    QCOMPARE(grid->rowAt(0), 0);
    QCOMPARE(grid->columnAt(0), 0);
    // The keys go on from there.
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->currentIndex(), grid->model()->index(1, 0));
  }

  // A folder may be called "<b>y</b>": every line shows it as it is.
  void pathsAndMessagesShowAsPlainText() {
    const QString folder = dir_.path() + "/x/<b>y</b>";
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/f.fsn";
    QVERIFY(QFile::copy(Sample("plain", TVariant::Standard, 1), path));
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, path));
    QCOMPARE(form->Label_FileName->text(), path);
    for (QLabel* label : {form->Label_Info, form->Label_FileName, form->Label1}) {
      QCOMPARE(label->textFormat(), Qt::PlainText);
      // As rich text the tags would vanish and the line come out narrower.
      QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
               qPrintable(label->text()));
    }
  }

  void boxesShowPlainText_data() {
    QTest::addColumn<bool>("error");
    QTest::newRow("message box") << false;
    QTest::newRow("error box") << true;
  }
  void boxesShowPlainText() {
    QFETCH(bool, error);
    const QString text = "无法读取文件：/x/<b>y</b>/f.fsn";
    QString seenText;
    int seenFormat = -1;
    bool closed = false;
    // Looks at the box once it is up, then closes it.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seenText = box->text();
      for (QLabel* label : box->findChildren<QLabel*>())
        if (label->text() == text) seenFormat = label->textFormat();
      box->done(0);
      closed = true;
    });
    TQtUi ui;
    if (error)
      ui.ShowError(nullptr, text);
    else
      ui.ShowMessage(nullptr, text);
    QVERIFY(closed);
    QCOMPARE(seenText, text);
    QCOMPARE(seenFormat, int(Qt::PlainText));
  }

  // The seventh button opens any variant recognition knows, with texts that
  // name the variant it found; the grid shows the store of that variant.
  void button7OpensByRecognition_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("success");
    QTest::newRow("standard") << int(TVariant::Standard) << 1
                              << "从文件中获取标准FSN内容成功，记录数量：3";
    QTest::newRow("realtime") << int(TVariant::Realtime) << 1
                              << "从文件中获取实时FSN内容成功，记录数量：3";
    QTest::newRow("zh") << int(TVariant::Zh) << 2 << "从文件中获取中行FSN内容成功，记录数量：3";
    QTest::newRow("zx") << int(TVariant::Zx) << 3 << "从文件中获取中信银行FSN内容成功，记录数量：3";
    QTest::newRow("wrf") << int(TVariant::Wrf) << 4 << "从文件中获取农行灰度FSN内容成功，记录数量：3";
    QTest::newRow("nopic") << int(TVariant::NoPic) << 5 << "从文件中获取无图像FSN内容成功，记录数量：3";
    QTest::newRow("fsn2018") << int(TVariant::Fsn2018) << 5
                             << "从文件中获取2018版FSN内容成功，记录数量：3";
    QTest::newRow("fsn2018-nopic") << int(TVariant::Fsn2018NoPic) << 5
                                   << "从文件中获取2018版无图像FSN内容成功，记录数量：3";
  }
  void button7OpensByRecognition() {
    QFETCH(int, variant);
    QFETCH(int, mode);
    QFETCH(QString, success);
    TFakeUi ui;
    auto form = Form(ui);
    QCOMPARE(form->Button7->text(), QString("自动识别打开"));
    QCOMPARE(form->Button7->geometry(), QRect(1088, 8, 113, 25));
    QTest::mouseClick(form->Button7, Qt::LeftButton);  // cancelled
    // Record files first, then every file; OpenDialog1 keeps its designed
    // empty filter for the buttons that use it.
    QCOMPARE(ui.filters, QStringList{"记录文件 (*.fsn *.FSN *.now *.NOW);;所有文件 (*)"});
    QCOMPARE(form->OpenDialog1.Filter, QString());
    QCOMPARE(form->Label_Info->text(), QString("操作提示"));

    // Three real-time records are as long as a 49-record file without
    // pictures, which would need an FSN header.
    const int count = 3;
    const QString path = Sample("any-name", TVariant(variant), count);
    ui.nextFile = path;
    QTest::mouseClick(form->Button7, Qt::LeftButton);
    QCOMPARE(form->Label_Info->text(), success);
    QCOMPARE(DisplayMode, mode);
    QCOMPARE(form->DrawGrid1->RowCount(), count + 1);
    QCOMPARE(form->Label_FileName->text(), path);
    // The rows show the file's notes: the serial of the second one.
    const QString serial = QString::fromStdString(GeneratedNote(TVariant(variant), 1).serial);
    QCOMPARE(QString::fromStdString(CellText(mode, GlobalStores(), 2, 4)), serial);
  }

  // A file recognition cannot place is a failed load: only the status line
  // changes, and it names the candidates.
  void unrecognisedFilesFailInTheStatusLine_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("status");
    QTest::newRow("a header alone fits three variants")
        << QByteArray("header") << "无法识别文件格式，可能是：标准FSN、中行FSN、中信银行FSN";
    QTest::newRow("records of zeros, real-time or CITIC")
        << QByteArray("zeros") << "无法识别文件格式，可能是：实时FSN、中信银行FSN";
    QTest::newRow("fits none") << QByteArray("odd") << "无法识别文件格式，没有相符的格式";
    QTest::newRow("a folder") << QByteArray("folder") << "无法读取文件";
    QTest::newRow("missing") << QByteArray("missing") << "无法读取文件";
  }
  void unrecognisedFilesFailInTheStatusLine() {
    QFETCH(QByteArray, file);
    QFETCH(QString, status);
    TFakeUi ui;
    auto form = Form(ui);
    const QString good = Sample("good", TVariant::Zx, 2);
    QVERIFY(form->OpenFile(kButton6Row, good));
    QString path;
    if (file == "header") path = Sample("header", TVariant::Standard, 0);
    if (file == "zeros") path = Write("rt", std::vector<unsigned char>(76 * 1644, 0));
    if (file == "odd") path = Write("odd", std::vector<unsigned char>(100, 7));
    if (file == "folder") QVERIFY(QDir(path = dir_.path() + "/a-folder").mkpath("."));
    if (file == "missing") path = dir_.path() + "/no-such-file";
    ui.nextFile = path;
    QTest::mouseClick(form->Button7, Qt::LeftButton);
    QCOMPARE(form->Label_Info->text(), status);
    QCOMPARE(DisplayMode, 3);
    QCOMPARE(form->DrawGrid1->RowCount(), 3);
    QCOMPARE(form->Label_FileName->text(), good);
  }

  // The sixth radio button reads every dropped file as recognised, each as
  // its own variant, and the drop stops at the first that fails.
  void dropByRecognition() {
    TFakeUi ui;
    auto form = Form(ui);
    QCOMPARE(form->RadioButton6->text(), QString("自动识别"));
    QVERIFY(!form->RadioButton6->isChecked());
    QTest::mouseClick(form->RadioButton6, Qt::LeftButton);
    QVERIFY(form->RadioButton6->isChecked());
    QVERIFY(!form->RadioButton1->isChecked());
    const QString zh = Sample("a.now", TVariant::Zh, 2);
    const QString f2018 = Sample("b.fsn", TVariant::Fsn2018, 4);
    const QString odd = Write("c.fsn", std::vector<unsigned char>(100, 7));
    const QString wrf = Sample("d.fsn", TVariant::Wrf, 5);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(zh), QUrl::fromLocalFile(f2018), QUrl::fromLocalFile(odd),
                  QUrl::fromLocalFile(wrf)});
    QVERIFY(Drop(*form, mime));
    QCOMPARE(ZhRecords.size(), size_t(2));
    QCOMPARE(NoteRecords.size(), size_t(4));
    QCOMPARE(WrfRecords.size(), size_t(0));
    QCOMPARE(DisplayMode, 5);
    QCOMPARE(form->Label_FileName->text(), f2018);
    QCOMPARE(form->Label_Info->text(), QString("无法识别文件格式，没有相符的格式"));
  }

  // `quorlin FILE...`: each file opens as recognised, in turn; the first that
  // fails stops the rest, as in a drop.
  void commandLineFilesOpenInTurn_data() {
    QTest::addColumn<QStringList>("files");  // variant names, or "odd" for an unknown file
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("shown");      // the file on show in the end
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("standard");  // records of the standard store in the end
    QTest::newRow("one") << QStringList{"fsn2018"} << 5 << "fsn2018"
                         << "从文件中获取2018版FSN内容成功，记录数量：2" << 0;
    QTest::newRow("three, each its own variant")
        << QStringList{"standard", "zx", "wrf"} << 4 << "wrf"
        << "从文件中获取农行灰度FSN内容成功，记录数量：4" << 2;
    QTest::newRow("the second fails") << QStringList{"zh", "odd", "standard"} << 2 << "zh"
                                      << "无法识别文件格式，没有相符的格式" << 0;
  }
  void commandLineFilesOpenInTurn() {
    QFETCH(QStringList, files);
    QFETCH(int, mode);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    QFETCH(int, standard);
    TFakeUi ui;
    auto form = Form(ui);
    std::vector<std::string> paths;
    for (int i = 0; i < files.size(); ++i) {
      // GBK names, as files copied from Windows have: the bytes reach the loader.
      const std::string path =
          (QFile::encodeName(dir_.path()) + "/" + files[i].toLatin1() + "-\xb9\xda.fsn").toStdString();
      std::vector<unsigned char> bytes(100, 7);
      TVariant v;
      if (VariantByName(files[i].toStdString(), v)) bytes = BuildSampleFile(v, Notes(v, i + 2));
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      paths.push_back(path);
    }
    // Qt cannot remove names that are not UTF-8: they go by their bytes.
    auto cleanUp = qScopeGuard([&] {
      for (const std::string& path : paths) std::filesystem::remove(path);
    });
    form->OpenFiles(paths);
    QCOMPARE(DisplayMode, mode);
    QCOMPARE(form->Label_Info->text(), status);
    QCOMPARE(form->Label_FileName->text(), dir_.path() + "/" + shown + "-\uFFFD\uFFFD.fsn");
    QCOMPARE(StandardRecords.size(), size_t(standard));
  }

  // Every open dialog starts in the folder of the last file chosen, in
  // this window or an earlier one; a cancelled dialog changes nothing.
  void openDialogsRememberTheLastFolder() {
    QSettings().clear();
    QSettings(QStringLiteral("Quorlin"), QStringLiteral("Quorlin")).clear();
    QVERIFY(QSettings(QStringLiteral("Quorlin"), QStringLiteral("Quorlin"))
                .fileName()
                .startsWith(dir_.path()));
    TFakeUi ui;
    auto form = Form(ui);
    QVERIFY(QDir(dir_.path()).mkpath("folder-one"));
    QVERIFY(QDir(dir_.path()).mkpath("folder-two"));
    const QString first = dir_.path() + "/folder-one/a.fsn";
    const QString second = dir_.path() + "/folder-two/b.now";
    QVERIFY(QFile::copy(Sample("a", TVariant::Standard, 2), first));
    QVERIFY(QFile::copy(Sample("b", TVariant::Zh, 2), second));
    ui.nextFile = first;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    ui.nextFile.clear();
    QTest::mouseClick(form->Button7, Qt::LeftButton);  // cancelled
    ui.nextFile = second;
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    const QString one = dir_.path() + "/folder-one", two = dir_.path() + "/folder-two";
    QCOMPARE(ui.folders, QStringList({"", one, one, one, two}));
    for (const char* name : {"stand.fsn", "stand_left.fsn", "zh.fsn", "zh_left.fsn"})
      QFile::remove(QCoreApplication::applicationDirPath() + "/" + name);

    // The next run starts there, and shows what it always shows at start-up.
    form.reset();
    TFakeUi next;
    form = Form(next);
    QCOMPARE(form->Label_Info->text(), QString("操作提示"));
    QCOMPARE(form->Label_FileName->text(), QString("操作提示"));
    QVERIFY(form->RadioButton1->isChecked());
    QCOMPARE(form->DrawGrid1->RowCount(), 5);
    QCOMPARE(form->size(), QSize(1336, 642));
    QCOMPARE(form->DrawGrid1->ColWidth(5), 332);
    QVERIFY(!form->FindBar->isVisible());
    QTest::mouseClick(form->Button6, Qt::LeftButton);
    QCOMPARE(next.folders, QStringList{two});
  }

  void archivePathIsRemembered() {
    TSettings settings;
    settings.SetArchivePath(dir_.path() + "/archive.db");
    QCOMPARE(TSettings().ArchivePath(), dir_.path() + "/archive.db");
    QCOMPARE(QSettings(QStringLiteral("Quorlin"), QStringLiteral("Quorlin")).value("archive/path").toString(),
             dir_.path() + "/archive.db");
  }

  void failingPicturesGiveOneBoxPerLoad() {
    TFakeUi ui;
    auto form = Form(ui);
    form->Pictures().tmpPath = (dir_.path() + "/no-such-folder/tmp.jpg").toStdString();
    QVERIFY(form->OpenFile(kButton1Row, Sample("std", TVariant::Standard, 5)));
    GridImage(*form);
    form->DrawGrid1->Invalidate();
    GridImage(*form);
    QCoreApplication::processEvents();
    QCOMPARE(ui.errors.size(), 1);
    QVERIFY(ui.errors[0].contains("no-such-folder/tmp.jpg"));
    QVERIFY(form->OpenFile(kButton1Row, Sample("std", TVariant::Standard, 5)));
    GridImage(*form);
    QCoreApplication::processEvents();
    QCOMPARE(ui.errors.size(), 2);
  }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
