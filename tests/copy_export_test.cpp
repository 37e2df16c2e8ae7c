// Getting notes out of the window: Ctrl+C and the grid's context menu, a
// note's picture saved, the shown rows exported to CSV (plain or for a
// spreadsheet) and .xlsx, the list printed to PDF, and the totals (Ctrl+T)
// copied, printed and exported.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "CellText.h"
#include "Fsn2Jpg.h"
#include "NoteListPrint.h"
#include "TotalsDialog.h"
#include "WindowTest.h"
#include "WorkbookXml.h"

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

// What `quorlin-cli dump` writes for a file.
QByteArray Dump(const QString& file) {
  QProcess cli;
  cli.start(QUORLIN_CLI_PATH, {"dump", file});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {};
  return cli.readAllStandardOutput();
}

// What `quorlin-cli dump --format xlsx` writes for a file, read back.
workbook_xml::TBook DumpWorkbook(const QString& file, const QString& out) {
  QProcess cli;
  cli.start(QUORLIN_CLI_PATH, {"dump", "--format", "xlsx", "--out", out, file});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {};
  return workbook_xml::BookAt(QFile::encodeName(out).toStdString());
}

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

int Count(const QByteArray& bytes, const QByteArray& what) {
  int n = 0;
  for (qsizetype at = bytes.indexOf(what); at >= 0; at = bytes.indexOf(what, at + 1)) ++n;
  return n;
}

// The files in a folder, but for those the fixture itself makes.
QStringList Written(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  names.removeIf([](const QString& n) { return n.endsWith(".fsn") || n.endsWith(".jpg"); });
  return names;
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
  void ClickHeader(TMainForm& form, int column) {
    QHeaderView* header = form.DrawGrid1->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, header->height() / 2));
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
    TypeInFindBar(*form, typed);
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
    // The entries in their groups: copying, the picture, the order ("-" a
    // separator).
    QStringList entries;
    for (QAction* action : menu->actions())
      entries << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(entries, QStringList({"复制", "复制冠字号", "-", "保存冠字号图像…", "-", "按此列升序排序",
                                   "按此列降序排序", "恢复文件顺序"}));
    Choose(menu, entry);
    QVERIFY(!menu->isVisible());
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
  }

  // 复制冠字号 in a filtered or sorted grid copies the serials of the rows
  // selected, whichever columns are, not those of the file's rows at the
  // same places.
  void copySerialsFollowsTheGrid_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("text");
    QTest::newRow("filtered") << "fz" << QList<int>{} << 2 << 3 << "FZ55512399\nFZ00000123\n";
    QTest::newRow("sorted") << QString() << QList<int>{4} << 1 << 3
                            << "AB00000001\nAB12340000\nAB88812388\n";
    QTest::newRow("filtered and sorted the other way")
        << "fz" << QList<int>{4, 4} << 1 << 2 << "FZ55512399\nFZ12345678\n";
    QTest::newRow("sorted by time, bottom-up")
        << QString() << QList<int>{6, 6} << 3 << 1 << "AB88812388\nEW01234560\nRD12121212\n";
  }
  void copySerialsFollowsTheGrid() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, clicks);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, text);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    TypeInFindBar(*form, typed);
    for (int c : clicks) ClickHeader(*form, c);
    Select(*form, QPoint(0, from), QPoint(2, to));
    QMenu* menu = ContextMenu(*form, QPoint(1, from));
    QVERIFY(menu);
    Choose(menu, "复制冠字号");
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

  // Ctrl+E to CSV writes what `quorlin-cli dump` writes for the same file,
  // for every kind of grid.
  void exportCsvIsTheCommandLinesDump_data() {
    QTest::addColumn<int>("variant");
    QTest::newRow("standard") << int(TVariant::Standard);
    QTest::newRow("CITIC") << int(TVariant::Zx);
    QTest::newRow("grayscale") << int(TVariant::Wrf);
    QTest::newRow("2018") << int(TVariant::Fsn2018);
  }
  void exportCsvIsTheCommandLinesDump() {
    QFETCH(int, variant);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    const QString file =
        fx_.Sample("dump.fsn", TVariant(variant), GeneratedNotes(TVariant(variant), 30));
    QVERIFY(form->OpenRecognisedFile(QFile::encodeName(file).toStdString()));
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/notes.csv";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(ui.saveTitles, QStringList{"导出"});
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(0)).fileName(), QString("dump.csv"));
    QVERIFY(ui.errors.isEmpty());
    const QByteArray dump = Dump(file);
    QVERIFY(dump.count('\n') == 31);
    QCOMPARE(FileBytes(out.path() + "/notes.csv"), dump);
    QCOMPARE(Written(out.path()), QStringList{"notes.csv"});
  }

  // The export holds the notes on show, in the grid's order.
  void exportFollowsTheGrid() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(form->FindBar->SerialEdit, "0");
    // 面额, twice: the largest first.
    QHeaderView* header = form->DrawGrid1->horizontalHeader();
    const QPoint denomination(header->sectionViewportPosition(2) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, denomination);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, denomination);
    const QList<int> shown = ShownRecords(*form);
    QCOMPARE(shown, QList<int>({8, 2, 3, 11, 6}));
    ui.nextSaveFile = fx_.dir.path() + "/shown.csv";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    const QList<QByteArray> all = Dump(fx_.dir.path() + "/notes.fsn").split('\n');
    QByteArray expected = all[0] + '\n';
    for (int record : shown) expected += all[record] + '\n';
    QCOMPARE(FileBytes(ui.nextSaveFile), expected);
  }

  // A file of a single note exports and prints as any other.
  void aFileOfOneNoteExportsAndPrints() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    const QString file =
        fx_.Sample("one.fsn", TVariant::Standard, GeneratedNotes(TVariant::Standard, 1));
    QVERIFY(form->OpenFile(kButton1Row, file));
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/one.csv";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(FileBytes(ui.nextSaveFile), Dump(file));
    ui.printTo = out.path() + "/one.pdf";
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(ui.printDialogs, 1);
    QVERIFY(FileBytes(ui.printTo).startsWith("%PDF"));
  }

  // The suffix of the name says the kind; a name without one takes the
  // filter's, and its suffix.
  void exportKindFromSuffixOrFilter_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow(".xlsx under the CSV filter") << "a.xlsx"
                                                << "CSV 文件 (*.csv)"
                                                << "a.xlsx" << QByteArray("PK\x03\x04");
    QTest::newRow("no suffix, workbook filter") << "b"
                                                << "Excel 工作簿 (*.xlsx)"
                                                << "b.xlsx" << QByteArray("PK\x03\x04");
    QTest::newRow("no suffix, PDF filter") << "c"
                                           << "PDF 文件 (*.pdf)"
                                           << "c.pdf" << QByteArray("%PDF");
    QTest::newRow("no suffix, CSV filter") << "d"
                                           << "CSV 文件 (*.csv)"
                                           << "d.csv" << QByteArray("序号,");
    QTest::newRow("upper-case suffix") << "e.CSV"
                                       << "PDF 文件 (*.pdf)"
                                       << "e.CSV" << QByteArray("序号,");
    QTest::newRow(".pdf") << "f.pdf"
                          << "CSV 文件 (*.csv)"
                          << "f.pdf" << QByteArray("%PDF");
  }
  void exportKindFromSuffixOrFilter() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(QByteArray, start);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/" + name;
    ui.nextSaveFilter = filter;
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(ui.saveFilters.value(0),
             QString("CSV 文件 (*.csv);;CSV（Excel，带BOM） (*.csv);;Excel 工作簿 (*.xlsx);;"
                     "PDF 文件 (*.pdf)"));
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(Written(out.path()), QStringList{written});
    QVERIFY(FileBytes(out.path() + "/" + written).startsWith(start));
  }

  // A workbook carries a picture per note on show.
  void workbookHoldsThePictures() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(form->FindBar->SerialEdit, "fz");
    ui.nextSaveFile = fx_.dir.path() + "/fz.xlsx";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    const QByteArray book = FileBytes(ui.nextSaveFile);
    QSet<QString> pictures;
    const QRegularExpression name("xl/media/image(\\d+)\\.jpeg");
    for (const auto& m : name.globalMatch(QString::fromLatin1(book))) pictures << m.captured(1);
    QCOMPARE(pictures.size(), 3);
  }

  // In a workbook each picture sits inside its own note's row, in the
  // picture column, and shows that note: the drawing's anchors and the pictures
  // they name, read back from the workbook, against the JPEG the converter
  // makes of each note on show.
  void workbookPicturesSitInTheirNotesRows_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("filtered") << "fz" << QList<int>{} << QList<int>{1, 4, 8};
    QTest::newRow("sorted") << QString() << QList<int>{4, 4}
                            << QList<int>{10, 5, 9, 3, 7, 4, 1, 8, 11, 12, 2, 6};
    QTest::newRow("filtered and sorted")
        << "12" << QList<int>{6, 6} << QList<int>{12, 11, 10, 8, 7, 5, 4, 3, 2, 1};
  }
  void workbookPicturesSitInTheirNotesRows() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, shown);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    TypeInFindBar(*form, typed);
    for (int c : clicks) ClickHeader(*form, c);
    QCOMPARE(ShownRecords(*form), shown);
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/shown.xlsx";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY(ui.errors.isEmpty());
    workbook_xml::TBook book = workbook_xml::BookOf(FileBytes(ui.nextSaveFile).toStdString());
    QVERIFY(!book.empty());
    const QString drawing = QString::fromStdString(book["xl/drawings/drawing1.xml"]);
    const QString links = QString::fromStdString(book["xl/drawings/_rels/drawing1.xml.rels"]);
    // The pictures the drawing's links name.
    QMap<QString, QString> targets;
    const QRegularExpression link("<Relationship ([^>]*)/>");
    const QRegularExpression id("Id=\"([^\"]+)\""), target("Target=\"\\.\\./([^\"]+)\"");
    for (const auto& m : link.globalMatch(links))
      targets[id.match(m.captured(1)).captured(1)] = target.match(m.captured(1)).captured(1);
    // Each anchor: the cell of its top left corner and the picture it shows.
    const QRegularExpression anchor("<xdr:twoCellAnchor.*?</xdr:twoCellAnchor>",
                                    QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression corner(
        "<xdr:from><xdr:col>(\\d+)</xdr:col><xdr:colOff>\\d+</xdr:colOff>"
        "<xdr:row>(\\d+)</xdr:row>.*<xdr:to><xdr:col>(\\d+)</xdr:col><xdr:colOff>\\d+</xdr:colOff>"
        "<xdr:row>(\\d+)</xdr:row>");
    const QRegularExpression embed("r:embed=\"([^\"]+)\"");
    QMap<int, QString> pictureOfRow;
    for (const auto& m : anchor.globalMatch(drawing)) {
      const QRegularExpressionMatch at = corner.match(m.captured(0));
      QVERIFY2(at.hasMatch(), qPrintable(m.captured(0)));
      QCOMPARE(at.captured(1).toInt(), kImageColumn);
      const int row = at.captured(2).toInt();
      // ... and its bottom right corner in the same cell.
      QCOMPARE(at.captured(3).toInt(), kImageColumn);
      QCOMPARE(at.captured(4).toInt(), row);
      QVERIFY2(!pictureOfRow.contains(row), qPrintable(QString("two pictures in row %1").arg(row)));
      pictureOfRow[row] = targets.value(embed.match(m.captured(0)).captured(1));
    }
    QCOMPARE(pictureOfRow.size(), shown.size());
    // Row 0 holds the captions; note i of the grid is in row i + 1.
    for (int i = 0; i < shown.size(); ++i) {
      const std::string picture = ("xl/" + pictureOfRow.value(i + 1)).toStdString();
      QVERIFY2(book.count(picture), picture.c_str());
      QCOMPARE(QByteArray::fromStdString(book[picture]), PictureOf(shown[i], fx_.dir.path()));
    }
  }

  // Stopped through the progress box, an export leaves no file, and an
  // earlier file at the same name as it was.
  void stoppedExportLeavesNoFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("earlier");
    QTest::newRow("CSV") << "x.csv" << false;
    QTest::newRow("workbook") << "x.xlsx" << false;
    QTest::newRow("PDF") << "x.pdf" << false;
    QTest::newRow("CSV over an earlier file") << "x.csv" << true;
    QTest::newRow("PDF over an earlier file") << "x.pdf" << true;
  }
  void stoppedExportLeavesNoFile() {
    QFETCH(QString, name);
    QFETCH(bool, earlier);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("many.fsn", TVariant::Standard,
                                                   GeneratedNotes(TVariant::Standard, 200))));
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    const QString path = out.path() + "/" + name;
    if (earlier) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("earlier");
    }
    ui.nextSaveFile = path;
    ui.cancelAt = 64;
    bool partWritten = false;  // the work was under way when it was stopped
    ui.onProgress = [&](qint64 done) {
      if (done >= 64) partWritten = Written(out.path()).size() > (earlier ? 1 : 0);
    };
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(ui.progressTotals, QList<qint64>{200});
    QVERIFY(partWritten);
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(Written(out.path()), earlier ? QStringList{name} : QStringList{});
    if (earlier) QCOMPARE(FileBytes(path), QByteArray("earlier"));
  }

  // A workbook that will take long (here by its time, some 20 s for 4,600
  // notes with pictures) is asked about first, with the estimate; declined,
  // nothing is written and the status bar says so; accepted, the export
  // runs with its progress and can still be stopped. A short one, a CSV or
  // notes without pictures are written without a word.
  void largeWorkbookIsAskedAboutFirst_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("question");  // empty: none asked
    const QString large = "工作簿将有 4,600 条记录及其冠字号图像，预计需要约 20 秒，占用内存约 32 MB。";
    QTest::newRow("large, declined") << int(TVariant::Standard) << 4600 << "a.xlsx" << false << large;
    QTest::newRow("large, accepted") << int(TVariant::Standard) << 4600 << "b.xlsx" << true << large;
    QTest::newRow("large as CSV") << int(TVariant::Standard) << 4600 << "c.csv" << true << "";
    QTest::newRow("small") << int(TVariant::Standard) << 200 << "d.xlsx" << true << "";
    QTest::newRow("large without pictures") << int(TVariant::NoPic) << 4600 << "e.xlsx" << true << "";
  }
  void largeWorkbookIsAskedAboutFirst() {
    QFETCH(int, variant);
    QFETCH(int, notes);
    QFETCH(QString, name);
    QFETCH(bool, confirm);
    QFETCH(QString, question);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(RecognisedRow(TVariant(variant)),
                           fx_.Sample("large.fsn", TVariant(variant),
                                      GeneratedNotes(TVariant(variant), size_t(notes)))));
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/" + name;
    ui.confirm = confirm;
    ui.cancelAt = 64;  // what is written is stopped early: the test stays short
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    if (question.isEmpty()) {
      QCOMPARE(ui.questions, QStringList{});
    } else {
      QCOMPARE(ui.questions.size(), 1);
      QVERIFY2(ui.questions.first().startsWith(question), qPrintable(ui.questions.first()));
      QCOMPARE(ui.proceedButtons, QStringList{"继续导出"});
    }
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(Written(out.path()), QStringList{});
    QCOMPARE(form->StatusBar->currentMessage(), QString("导出已取消，未写入文件"));
    // Declined, the export never began; otherwise it ran to its stop.
    QCOMPARE(ui.progressTotals, confirm ? QList<qint64>{notes} : QList<qint64>{});
    QCOMPARE(ui.progressSteps.isEmpty() ? -1 : ui.progressSteps.last(), confirm ? 64 : -1);
  }

  // Ctrl+P prints the list with pictures, a page per so many notes; here to
  // a PDF file, as the print dialog can.
  void printToPdf_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("notes");
    QTest::newRow("every note") << QString() << 40;
    QTest::newRow("filtered") << "fz" << 0;
  }
  void printToPdf() {
    QFETCH(QString, typed);
    QFETCH(int, notes);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("forty.fsn", TVariant::Standard,
                                                   GeneratedNotes(TVariant::Standard, 40))));
    if (!typed.isEmpty()) {
      TypeInFindBar(*form, typed);
      notes = form->DrawGrid1->RowCount() - 1;
      QVERIFY(notes > 0 && notes < 18);
    }
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.printTo = out.path() + "/list.pdf";
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(ui.printDialogs, 1);
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(Written(out.path()), QStringList{"list.pdf"});
    const QByteArray pdf = FileBytes(ui.printTo);
    QVERIFY(pdf.startsWith("%PDF"));
    // 18 notes to a landscape A4 page.
    QCOMPARE(Count(pdf, "/Type /Page\n"), (notes + 17) / 18);
    // A picture for each note, each with the mask of its white.
    QCOMPARE(Count(pdf, "/Subtype /Image"), 2 * notes);
  }

  // A page of the list shows each note's own picture, in the order given.
  void printedRowsShowTheirOwnPictures() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    const std::vector<uint32_t> rows = {7, 2, 10};  // records 8, 3, 11
    const TNoteListPrint list(1, GlobalStores(), rows, {"list"}, form->Panel1->font());
    const QSize page(1080, 700);
    QImage image(page, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      list.PaintPage(painter, page, 0);
    }
    int x = 0;
    for (const auto& c : TNoteListPrint::Columns()) {
      if (c.column == kImageColumn) break;
      x += c.width;
    }
    for (int i = 0; i < 3; ++i) {
      const QRect cell(x + 4, TNoteListPrint::kHeadingHeight + 36 * (i + 1) + 2, 384, 32);
      const TDetailFSNFileRecord record = MakeStandardRecord(FixtureNotes()[rows[i]]);
      QImage expected(cell.size(), QImage::Format_RGB32);
      expected.fill(Qt::white);
      TPictureCellState fresh;
      fresh.tmpPath = (fx_.dir.path() + "/expected.jpg").toStdString();
      {
        QPainter painter(&expected);
        DrawSerialImageCell(painter, expected.rect(),
                            {record.SerialImage, MyConvert2Jpeg, FsnPicture}, fresh);
      }
      QCOMPARE(image.copy(cell), expected);
    }
  }

  // The CSV for a spreadsheet is the command line's CSV behind UTF-8's
  // byte-order mark, chosen by its filter, with or without a suffix; the
  // plain CSV has none.
  void exportCsvForASpreadsheet_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("mark");
    QTest::newRow("for a spreadsheet") << "a.csv" << "CSV（Excel，带BOM） (*.csv)" << "a.csv" << true;
    QTest::newRow("for a spreadsheet, no suffix")
        << "b" << "CSV（Excel，带BOM） (*.csv)" << "b.csv" << true;
    QTest::newRow("plain") << "c.csv" << "CSV 文件 (*.csv)" << "c.csv" << false;
  }
  void exportCsvForASpreadsheet() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(bool, mark);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/" + name;
    ui.nextSaveFilter = filter;
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(Written(out.path()), QStringList{written});
    const QByteArray dump = Dump(fx_.dir.path() + "/notes.fsn");
    QVERIFY(dump.startsWith("序号,"));
    QCOMPARE(FileBytes(out.path() + "/" + written), mark ? kByteOrderMark + dump : dump);
  }

  // A finished export says in the status bar how many notes went where,
  // thousands grouped; a stopped one that nothing was written.
  void exportSaysWhereItWent_data() {
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("cancelAt");
    QTest::addColumn<QString>("message");
    QTest::newRow("CSV") << 12 << "a.csv" << qint64(-1) << "已导出 12 条记录到 %1";
    QTest::newRow("workbook") << 12 << "b.xlsx" << qint64(-1) << "已导出 12 条记录到 %1";
    QTest::newRow("PDF") << 12 << "c.pdf" << qint64(-1) << "已导出 12 条记录到 %1";
    QTest::newRow("thousands") << 1234 << "d.csv" << qint64(-1) << "已导出 1,234 条记录到 %1";
    QTest::newRow("stopped") << 1234 << "e.csv" << qint64(64) << "导出已取消，未写入文件";
    // A failure is said in the status bar as well as in its box.
    QTest::newRow("failed") << 12 << "missing/f.csv" << qint64(-1) << "导出失败：";
  }
  void exportSaysWhereItWent() {
    QFETCH(int, notes);
    QFETCH(QString, name);
    QFETCH(qint64, cancelAt);
    QFETCH(QString, message);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("said.fsn", TVariant::Standard,
                                                   GeneratedNotes(TVariant::Standard, notes))));
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/" + name;
    ui.cancelAt = cancelAt;
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    if (message.endsWith("：")) {
      QCOMPARE(ui.errors.size(), 1);
      QVERIFY(form->StatusBar->currentMessage().startsWith(message));
      QCOMPARE(form->StatusBar->currentMessage(), ui.errors.first());
      return;
    }
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(form->StatusBar->currentMessage(),
             message.contains("%1") ? message.arg(QDir::toNativeSeparators(ui.nextSaveFile))
                                    : message);
  }

  // Ctrl+E to a workbook writes what `quorlin-cli dump --format xlsx` writes
  // for the same file: the same sheet, the same drawing, the same pictures.
  void workbookIsTheCommandLinesDump_data() {
    QTest::addColumn<int>("variant");
    QTest::newRow("standard") << int(TVariant::Standard);
    QTest::newRow("CITIC") << int(TVariant::Zx);
    QTest::newRow("grayscale") << int(TVariant::Wrf);
    QTest::newRow("2018") << int(TVariant::Fsn2018);
    QTest::newRow("2018 without pictures") << int(TVariant::Fsn2018NoPic);
  }
  void workbookIsTheCommandLinesDump() {
    QFETCH(int, variant);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    const QString file =
        fx_.Sample("book.fsn", TVariant(variant), GeneratedNotes(TVariant(variant), 20));
    QVERIFY(form->OpenRecognisedFile(QFile::encodeName(file).toStdString()));
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/window.xlsx";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY(ui.errors.isEmpty());
    workbook_xml::TBook window = workbook_xml::BookAt(QFile::encodeName(ui.nextSaveFile).toStdString());
    workbook_xml::TBook cli = DumpWorkbook(file, out.path() + "/cli.xlsx");
    QVERIFY(!cli.empty());
    QCOMPARE(workbook_xml::Elements(window["xl/worksheets/sheet1.xml"], "row").size(), size_t(21));
    int compared = 0;
    for (const auto& [name, bytes] : cli) {
      if (name.rfind("docProps/", 0) == 0) continue;  // when it was made
      QVERIFY2(window.count(name), name.c_str());
      QVERIFY2(window[name] == bytes, name.c_str());
      ++compared;
    }
    QCOMPARE(window.size(), cli.size());
    QVERIFY(compared >= 6);
  }

  // Ctrl+T: a total line under the results, thousands grouped in every
  // count and amount, the summary's counts included.
  void totalsGroupThousandsAndTotalTheResults() {
    std::vector<TSampleNote> notes(1500);
    for (int i = 0; i < 10; ++i) notes[i].authFlag = 0;  // suspect
    for (int i = 10; i < 15; ++i) notes[i].denomination = 50;
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("many.fsn", TVariant::Standard, notes)));
    QString summary;
    QStringList values, results;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      summary = totals->SummaryLabel->text();
      values = TableLines(totals->ValueTable);
      results = TableLines(totals->ResultTable);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(summary, QString("显示 1,500 / 共 1,500 张，金额 149,750"));
    QCOMPARE(values, QStringList({"CNY|50|5|250", "CNY|100|1,495|149,500", "CNY|合计|1,500|149,750"}));
    QCOMPARE(results, QStringList({"疑币|10|1,000", "真币|1,490|148,750", "合计|1,500|149,750"}));
  }

  // 复制 puts the whole totals on the clipboard as tab-separated lines, as
  // shown; Ctrl+C in a table copies the cells selected there, elsewhere the
  // whole totals.
  void totalsCopy_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    const QString all =
        "显示 12 / 共 12 张，金额 656\n"
        "\n"
        "币种\t面额\t张数\t金额\n"
        "CNY\t1\t1\t1\nCNY\t5\t1\t5\nCNY\t10\t1\t10\nCNY\t20\t2\t40\nCNY\t50\t2\t100\n"
        "CNY\t100\t5\t500\nCNY\t合计\t12\t656\n"
        "\n"
        "鉴别\t张数\t金额\n"
        "疑币\t2\t150\n真币\t6\t371\n残币\t2\t120\n旧币\t1\t10\n其它\t1\t5\n合计\t12\t656\n"
        "\n"
        "首张冠字号\tFZ12345678\n"
        "末张冠字号\tAB88812388\n";
    QTest::newRow("复制") << "button" << all;
    QTest::newRow("Ctrl+C without a table") << "key" << all;
    QTest::newRow("Ctrl+C in the results") << "results" << "真币\t6\t371\n残币\t2\t120\n";
    QTest::newRow("Ctrl+C in the values") << "values" << "12\t656\n";
  }
  void totalsCopy() {
    QFETCH(QString, how);
    QFETCH(QString, text);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      dialog.show();
      QApplication::setActiveWindow(&dialog);
      if (how == "button") {
        QTest::mouseClick(totals->CopyButton, Qt::LeftButton);
        return;
      }
      QWidget* target = totals->CopyButton;
      if (how == "results") {
        target = totals->ResultTable;
        totals->ResultTable->setRangeSelected(QTableWidgetSelectionRange(1, 0, 2, 2), true);
      } else if (how == "values") {
        target = totals->ValueTable;
        totals->ValueTable->setRangeSelected(QTableWidgetSelectionRange(6, 2, 6, 3), true);
      }
      target->setFocus();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(ui.dialogs, 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
  }

  // 导出… writes the totals where the save dialog says: CSV with plain
  // numbers (for a spreadsheet behind a byte-order mark), or a workbook with
  // counts and amounts as numbers; the status bar says where they went.
  void totalsExport_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");
    QTest::newRow("CSV") << "t.csv" << "CSV 文件 (*.csv)" << "t.csv";
    QTest::newRow("CSV for a spreadsheet") << "u" << "CSV（Excel，带BOM） (*.csv)" << "u.csv";
    QTest::newRow("workbook") << "v" << "Excel 工作簿 (*.xlsx)" << "v.xlsx";
    // No PDF is offered here: a name typed with its suffix is not one.
    QTest::newRow("a PDF's name") << "w.pdf" << "Excel 工作簿 (*.xlsx)" << "w.pdf.xlsx";
  }
  void totalsExport() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    TypeInFindBar(*form, "fz");
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/" + name;
    ui.nextSaveFilter = filter;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      QTest::mouseClick(totals->ExportButton, Qt::LeftButton);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(ui.saveTitles, QStringList{"导出统计"});
    QCOMPARE(ui.saveFilters.value(0),
             QString("CSV 文件 (*.csv);;CSV（Excel，带BOM） (*.csv);;Excel 工作簿 (*.xlsx)"));
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(0)).fileName(), QString("notes-统计.csv"));
    QCOMPARE(Written(out.path()), QStringList{written});
    const QString path = out.path() + "/" + written;
    QCOMPARE(form->StatusBar->currentMessage(),
             QString("已导出统计到 %1").arg(QDir::toNativeSeparators(path)));
    const QString source = fx_.dir.path() + "/notes.fsn";
    if (written.endsWith(".csv")) {
      const QByteArray csv = ("统计  " + source + "\n"
                              "\n"
                              "显示 3 / 共 12 张，金额 210\n"
                              "\n"
                              "币种,面额,张数,金额\n"
                              "CNY,10,1,10\nCNY,100,2,200\nCNY,合计,3,210\n"
                              "\n"
                              "鉴别,张数,金额\n"
                              "疑币,1,100\n真币,1,100\n旧币,1,10\n合计,3,210\n"
                              "\n"
                              "首张冠字号,FZ12345678\n"
                              "末张冠字号,FZ00000123\n")
                                 .toUtf8();
      QCOMPARE(FileBytes(path), filter.contains("BOM") ? kByteOrderMark + csv : csv);
      return;
    }
    using namespace workbook_xml;
    TBook book = BookAt(QFile::encodeName(path).toStdString());
    const std::string& sheet = book["xl/worksheets/sheet1.xml"];
    const std::string& styles = book["xl/styles.xml"];
    // Row 5 holds the value table's captions, row 8 its total.
    QCOMPARE(CellValue(CellXml(sheet, "A5"), book), std::string("币种"));
    QVERIFY(StyleIsBold(styles, Attribute(CellXml(sheet, "A5"), "s")));
    QCOMPARE(CellValue(CellXml(sheet, "B8"), book), std::string("合计"));
    for (const char* ref : {"C8", "D8", "B14", "C14"}) {
      const std::string cell = CellXml(sheet, ref);
      QVERIFY2(IsNumberCell(cell), cell.c_str());
      QCOMPARE(FormatCodeOfStyle(styles, Attribute(cell, "s")), std::string("#,##0"));
    }
    QCOMPARE(Inner(CellXml(sheet, "D8"), "v"), std::string("210"));
    QCOMPARE(CellValue(CellXml(sheet, "A14"), book), std::string("合计"));
    QCOMPARE(Inner(CellXml(sheet, "B14"), "v"), std::string("3"));
    QVERIFY(IsNumberCell(CellXml(sheet, "B6")));  // a denomination, ungrouped
    QCOMPARE(FormatCodeOfStyle(styles, Attribute(CellXml(sheet, "B6"), "s")),
             std::string("built-in 0"));
  }

  // 打印… prints the totals through the print dialog, here to a PDF file.
  void totalsPrint() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.printTo = out.path() + "/totals.pdf";
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      QTest::mouseClick(totals->PrintButton, Qt::LeftButton);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(ui.printDialogs, 1);
    QVERIFY(ui.errors.isEmpty());
    QCOMPARE(Written(out.path()), QStringList{"totals.pdf"});
    const QByteArray pdf = FileBytes(ui.printTo);
    QVERIFY(pdf.startsWith("%PDF"));
    QCOMPARE(Count(pdf, "/Type /Page\n"), 1);
  }

  void savePictureIsOffForNotesWithout() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(
        form->OpenRecognisedFile(QFile::encodeName(fx_.Sample("nopic.fsn", TVariant::NoPic,
                                                              GeneratedNotes(TVariant::NoPic, 3)))
                                     .toStdString()));
    QMenu* menu = ContextMenu(*form, QPoint(1, 2));
    QVERIFY(menu);
    QVERIFY(!form->SavePictureAction->isEnabled());
    QVERIFY(form->CopySerialAction->isEnabled());
    menu->close();
  }
};

QTEST_MAIN(CopyExportTest)
#include "copy_export_test.moc"
