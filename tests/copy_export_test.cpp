// Getting notes out of the window: Ctrl+C and the grid's context menu, a
// note's picture saved, the shown rows exported to CSV and .xlsx, and the
// list printed to PDF.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "CellText.h"
#include "Fsn2Jpg.h"
#include "NoteListPrint.h"
#include "WindowTest.h"
#include "ZipEntries.h"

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
    QStringList entries;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) entries << action->text();
    QCOMPARE(entries, QStringList({"复制", "复制冠字号", "保存冠字号图像…"}));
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
             QString("CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx);;PDF 文件 (*.pdf)"));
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

  // In a workbook each picture sits in its own note's row, in the picture
  // column, and shows that note: the drawing's anchors and the pictures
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
    std::map<std::string, std::string> book;
    QVERIFY(zip_entries::ReadZip(FileBytes(ui.nextSaveFile).toStdString(), book));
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
        "<xdr:row>(\\d+)</xdr:row>");
    const QRegularExpression embed("r:embed=\"([^\"]+)\"");
    QMap<int, QString> pictureOfRow;
    for (const auto& m : anchor.globalMatch(drawing)) {
      const QRegularExpressionMatch at = corner.match(m.captured(0));
      QVERIFY2(at.hasMatch(), qPrintable(m.captured(0)));
      QCOMPARE(at.captured(1).toInt(), kImageColumn);
      const int row = at.captured(2).toInt();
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
