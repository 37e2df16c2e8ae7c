// Getting notes out of the window: Ctrl+C and the grid's context menu, a
// note's picture saved, the shown rows exported to CSV and .xlsx, and the
// list printed to PDF.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QtTest>

#include "CellText.h"
#include "Fsn2Jpg.h"
#include "WindowTest.h"

using namespace window_test;

namespace {

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The JPEG the converter makes of a fixture note's picture.
QByteArray PictureOf(int record, const QString& scratch) {
  const TDetailFSNFileRecord r = MakeStandardRecord(FixtureNotes()[record - 1]);
  const QString path = scratch + "/expected-picture.jpg";
  if (MyConvert2Jpeg(QFile::encodeName(path).constData(), r.SerialImage) != 0) return {};
  return FileBytes(path);
}

}  // namespace

class CopyExportTest : public QObject {
  Q_OBJECT

  TWindowFixture fx_;

  // Selects grid cells from (column, row) to (column, row), rows from 1 for
  // the first data row, with a click and a shift-click.
  void Select(TMainForm& form, QPoint from, QPoint to) {
    TDrawGrid* grid = form.DrawGrid1;
    auto centre = [grid](QPoint cell) {
      return grid->visualRect(grid->model()->index(cell.y() - 1, cell.x())).center();
    };
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre(from));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(to));
  }
  // Right-clicks grid cell (column, row) and returns the menu that came up.
  QMenu* ContextMenu(TMainForm& form, QPoint cell) {
    TDrawGrid* grid = form.DrawGrid1;
    const QPoint at = grid->visualRect(grid->model()->index(cell.y() - 1, cell.x())).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid->viewport(), &event);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  void Choose(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
      if (action->text() != text) continue;
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                        menu->actionGeometry(action).center());
      return;
    }
    QFAIL(qPrintable("no menu entry " + text));
  }

 private slots:
  void initTestCase() { CapFilesAndSettings(fx_.dir.path()); }
  void init() {
    ClearStores();
    QGuiApplication::clipboard()->clear();
  }

  // Ctrl+C puts the selected cells on the clipboard as tab-separated lines,
  // the picture column as the serial; a filtered grid gives its own rows.
  void ctrlCCopiesTheSelectedRange_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("text");
    QTest::newRow("two rows, five columns")
        << QString() << QPoint(0, 1) << QPoint(4, 2)
        << "1\tCNY\t100\t2015\tFZ12345678\n2\tCNY\t50\t9999\tAB12340000\n";
    QTest::newRow("the picture column gives the serial")
        << QString() << QPoint(5, 3) << QPoint(5, 3) << "KC00012345\n";
    QTest::newRow("selected bottom-up, right to left")
        << QString() << QPoint(8, 5) << QPoint(6, 4)
        << "2024-03-15 09:30:00\t旧币\tQL-SORTER-01\n2024-03-15 10:00:00\t其它\tQL-SORTER-01\n";
    QTest::newRow("blank columns stay as empty fields")
        << QString() << QPoint(8, 1) << QPoint(11, 1) << "QL-SORTER-01\t\t\t\n";
    QTest::newRow("a filtered grid") << "fz" << QPoint(0, 2) << QPoint(5, 3)
                                     << "4\tCNY\t10\t2015\tFZ55512399\tFZ55512399\n"
                                        "8\tCNY\t100\t9999\tFZ00000123\tFZ00000123\n";
  }
  void ctrlCCopiesTheSelectedRange() {
    QFETCH(QString, typed);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, text);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    if (!typed.isEmpty()) {
      QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
      QTest::keyClicks(form->FindBar->SerialEdit, typed);
    }
    Select(*form, from, to);
    QTest::keyClick(form->DrawGrid1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
  }

  // The context menu holds the three entries; copying from it copies the
  // selection, or the cell clicked when that lies outside it.
  void contextMenuCopies_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QPoint>("clicked");
    QTest::addColumn<QString>("text");
    QTest::newRow("复制 within the selection")
        << "复制" << QPoint(4, 2) << "FZ12345678\nAB12340000\nKC00012345\n";
    QTest::newRow("复制 outside it") << "复制" << QPoint(2, 7) << "100\n";
    QTest::newRow("复制冠字号 within the selection")
        << "复制冠字号" << QPoint(4, 3) << "FZ12345678\nAB12340000\nKC00012345\n";
    QTest::newRow("复制冠字号 outside it") << "复制冠字号" << QPoint(0, 9) << "LM77777777\n";
  }
  void contextMenuCopies() {
    QFETCH(QString, entry);
    QFETCH(QPoint, clicked);
    QFETCH(QString, text);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    Select(*form, QPoint(4, 1), QPoint(4, 3));
    QMenu* menu = ContextMenu(*form, clicked);
    QVERIFY(menu);
    QStringList entries;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) entries << action->text();
    QCOMPARE(entries, QStringList({"复制", "复制冠字号", "保存冠字号图像…"}));
    Choose(menu, entry);
    QVERIFY(!menu->isVisible());
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
  }

  // 保存冠字号图像… writes the JPEG of the note clicked, named by its row in
  // the file and its serial, through the save dialog; in a filtered grid
  // too.
  void savePictureOfTheNoteClicked() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(form->FindBar->SerialEdit, "fz");
    const QString target = fx_.dir.path() + "/chosen.jpg";
    ui.nextSaveFile = target;
    QMenu* menu = ContextMenu(*form, QPoint(6, 3));
    QVERIFY(menu);
    Choose(menu, "保存冠字号图像…");
    QCOMPARE(ui.saveTitles, QStringList{"保存冠字号图像"});
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(0)).fileName(), QString("000008_FZ00000123.jpg"));
    QVERIFY(ui.errors.isEmpty());
    const QByteArray saved = FileBytes(target);
    QVERIFY(saved.startsWith("\xFF\xD8"));
    QCOMPARE(saved, PictureOf(8, fx_.dir.path()));
    QVERIFY(saved != PictureOf(4, fx_.dir.path()));
    // The next dialog starts in the folder used.
    ui.nextSaveFile.clear();
    Choose(ContextMenu(*form, QPoint(0, 1)), "保存冠字号图像…");
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(1)).absolutePath(), fx_.dir.path());
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(1)).fileName(), QString("000001_FZ12345678.jpg"));
  }

  void savePictureIsOffForNotesWithout() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenRecognisedFile(QFile::encodeName(fx_.Sample(
        "nopic.fsn", TVariant::NoPic, GeneratedNotes(TVariant::NoPic, 3))).toStdString()));
    QMenu* menu = ContextMenu(*form, QPoint(1, 2));
    QVERIFY(menu);
    QVERIFY(!form->SavePictureAction->isEnabled());
    QVERIFY(form->CopySerialAction->isEnabled());
    menu->close();
  }
};

QTEST_MAIN(CopyExportTest)
#include "copy_export_test.moc"
