// The find bar's archive search, driven through the window: the archive is
// chosen once and remembered, the bar's pattern and filters are asked of it,
// the notes found show in a list beside the window with their file, row and
// picture; Enter or a double-click opens a note's file with its row in the
// middle of the grid, selected, and the list stays open; the list exports.
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QtTest>
#include <climits>
#include <map>

#include "ArchiveSearch.h"
#include "ExportKind.h"
#include "FindBar.h"
#include "Importer.h"
#include "JpegFile.h"
#include "SerialPicture.h"
#include "Settings.h"
#include "WindowTest.h"
#include "WorkbookXml.h"

using namespace window_test;

namespace {

// The list the last search showed.
TArchiveHitsDialog* ShownList(const TFakeUi& ui) {
  return ui.shownDialogs.isEmpty() ? nullptr
                                   : qobject_cast<TArchiveHitsDialog*>(ui.shownDialogs.last());
}

QString Cell(const TArchiveHitsDialog& list, int row, int column) {
  return list.Table->model()->index(row, column).data().toString();
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The dark pixels of `image` within `rect`, placed from the top left corner
// of their bounding box: the ink of a serial picture wherever it was drawn.
QSet<QPoint> Ink(const QImage& image, const QRect& rect) {
  QList<QPoint> dark;
  int left = INT_MAX, top = INT_MAX;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (qGray(image.pixel(x, y)) < 96) {
        dark << QPoint(x, y);
        left = std::min(left, x);
        top = std::min(top, y);
      }
  QSet<QPoint> ink;
  for (const QPoint& p : dark) ink.insert(p - QPoint(left, top));
  return ink;
}

// How far two inks agree: what they share of all they cover.
double Agreement(const QSet<QPoint>& a, const QSet<QPoint>& b) {
  const QSet<QPoint> both = QSet<QPoint>(a).intersect(b);
  const QSet<QPoint> either = QSet<QPoint>(a).unite(b);
  return either.isEmpty() ? 1.0 : double(both.size()) / double(either.size());
}

// The picture the grid shows of a note: its bytes through the converter.
QImage ConvertedPicture(const TFoundNote& note, const QString& folder) {
  const TSerialPictureRef ref = PictureOfBytes(static_cast<TVariant>(note.variant), note.picture);
  const std::string path = (folder + "/expected.jpg").toStdString();
  TDecodedImage decoded;
  if (!ref.image || ref.convert(path.c_str(), ref.image) != 0 ||
      DecodeJpegFile(path, decoded) != TJpegResult::Ok)
    return {};
  QImage image(decoded.width, decoded.height, QImage::Format_RGB32);
  const uint8_t* p = decoded.rgb.data();
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x, p += 3) image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
  return image;
}

// Grid row `row` (1-based) as the operator sees it: where it lies against
// the middle of the viewport, and which of its cells are not drawn selected.
struct TShownRow {
  int offset = 0;  // its middle's distance from the viewport's middle, in pixels
  int rowHeight = 0;
  bool visible = false;
  QList<int> unmarked;  // of columns 0-8, the current one left out
};

TShownRow ShownRow(TMainForm& form, int row) {
  TDrawGrid* grid = form.DrawGrid1;
  QCoreApplication::processEvents();
  TShownRow shown;
  const QRect rect = grid->visualRect(grid->model()->index(row - 1, 0));
  const int height = grid->viewport()->height();
  shown.rowHeight = grid->rowHeight(row - 1);
  shown.visible = rect.top() >= 0 && rect.bottom() < height;
  shown.offset = rect.center().y() - height / 2;
  const QImage image = GridImage(form);
  const QColor highlight = grid->palette().color(QPalette::Active, QPalette::Highlight);
  for (int c = 0; c <= 8; ++c) {
    if (c == grid->currentIndex().column()) continue;
    const QRect cell = CellRect(form, c, row);
    if (!shown.visible || image.pixelColor(cell.right() - 1, cell.bottom() - 1) != highlight)
      shown.unmarked << c;
  }
  return shown;
}

// Notes of one file, counted at `hour`, whose serials a sorter may have
// misread for TL88001234: the notes more like it counted later, so that the
// order by how they match is not the order by time.
struct TTolerantRow {
  const char* serial;
  int hour;
};
constexpr TTolerantRow kTolerantRows[] = {
    {"TL88001235", 7},   // one other character: 差一位
    {"TLBB0O1234", 8},   // confusable characters only: 易混
    {"TL88001255", 9},   // two other characters: no match
    {"TL8B0O1234", 10},  // 易混
    {"AB12345678", 11},  // nothing like it
    {"TL88001234", 12},  // the serial itself: 完全
};

}  // namespace

class ArchiveWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TWindowFixture fx_;
  QString db_, first_, second_;
  // A second archive: notes with and without pictures, grayscale ones, and
  // a file of a thousand notes whose row 553 holds ZZ55300553.
  QString pictureDb_, thousand_, other_;
  // A third: serials a sorter may have misread for TL88001234 (kTolerantRows).
  QString tolerantDb_;

  static std::vector<TSampleNote> Named(TVariant v, const QStringList& serials) {
    std::vector<TSampleNote> notes = GeneratedNotes(v, static_cast<size_t>(serials.size()));
    for (size_t i = 0; i < notes.size(); ++i) {
      notes[i].serial = serials[static_cast<int>(i)].toStdString();
      notes[i].picture = v != TVariant::NoPic;
    }
    return notes;
  }

  // Searches the archive `db` for `pattern` through the bar, 近似 ticked or
  // not; the list shown.
  TArchiveHitsDialog* Search(TFakeUi& ui, TMainForm& form, const QString& db,
                             const QString& pattern, bool tolerant = false) {
    TSettings().SetArchivePath(db);
    form.OpenFindBar();
    form.FindBar->SerialEdit->setText(pattern);
    form.FindBar->TolerantBox->setChecked(tolerant);
    QTest::mouseClick(form.FindBar->ArchiveButton, Qt::LeftButton);
    return ShownList(ui);
  }

  // The list's row of the note of file `name` at `row`; -1 when not listed.
  static int ListRow(const TArchiveHitsDialog& list, const QString& name, int row) {
    for (size_t r = 0; r < list.Hits().size(); ++r)
      if (QFileInfo(QString::fromStdString(list.Hits()[r].path)).fileName() == name &&
          list.Hits()[r].row == static_cast<uint64_t>(row))
        return static_cast<int>(r);
    return -1;
  }

 private slots:
  void initTestCase() {
    // A zone eight hours from UTC: the bar's times are wall-clock times, and
    // one read as UTC would miss by eight hours.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    CapFilesAndSettings(dir_.path());
    // Two files in one archive: the fixture, and three notes of a 2018 file.
    first_ = fx_.Sample("first.fsn", TVariant::Standard, FixtureNotes());
    std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Fsn2018, 3);
    notes[2].serial = "AB12777777";
    second_ = fx_.Sample("second.fsn", TVariant::Fsn2018, notes);
    db_ = dir_.path() + "/notes.sqlite";
    std::string error;
    auto archive = OpenArchive(db_.toStdString(), TOpenMode::Create, error);
    QVERIFY2(archive, error.c_str());
    TImportOptions options;
    options.takeFresh = true;
    for (const QString& f : {first_, second_})
      QCOMPARE(ImportFile(*archive, f.toStdString(), options).status, TImportStatus::Imported);

    fx_.Sample("pictures.fsn", TVariant::Standard,
               Named(TVariant::Standard, {"PX10000001", "PX27182818", "PX31415926"}));
    fx_.Sample("gray.fsn", TVariant::Wrf, Named(TVariant::Wrf, {"PX44444444", "PX55555555"}));
    fx_.Sample("nopic.fsn", TVariant::NoPic, Named(TVariant::NoPic, {"PX66666666"}));
    std::vector<TSampleNote> thousand = GeneratedNotes(TVariant::NoPic, 1000);
    for (TSampleNote& n : thousand) n.serial = "AA" + n.serial.substr(2);
    thousand[552].serial = "ZZ55300553";
    thousand_ = fx_.Sample("thousand.fsn", TVariant::NoPic, thousand);
    other_ = fx_.Sample("other.fsn", TVariant::Standard, GeneratedNotes(TVariant::Standard, 300));
    pictureDb_ = dir_.path() + "/pictures.sqlite";
    auto pictures = OpenArchive(pictureDb_.toStdString(), TOpenMode::Create, error);
    QVERIFY2(pictures, error.c_str());
    for (const char* f : {"pictures.fsn", "gray.fsn", "nopic.fsn", "thousand.fsn"})
      QCOMPARE(ImportFile(*pictures, (fx_.dir.path() + "/" + f).toStdString(), options).status,
               TImportStatus::Imported);

    std::vector<TSampleNote> misread;
    for (const TTolerantRow& r : kTolerantRows) {
      misread.emplace_back();
      misread.back().serial = r.serial;
      misread.back().hour = r.hour;
    }
    tolerantDb_ = dir_.path() + "/misread.sqlite";
    auto tolerant = OpenArchive(tolerantDb_.toStdString(), TOpenMode::Create, error);
    QVERIFY2(tolerant, error.c_str());
    QCOMPARE(ImportFile(*tolerant,
                        fx_.Sample("misread.fsn", TVariant::Standard, misread).toStdString(),
                        options)
                 .status,
             TImportStatus::Imported);
  }

  void init() {
    ClearStores();
    TSettings().SetArchivePath(QString());
  }

  void ChoosesTheArchiveOnceAndShowsWhatItFinds() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    QTest::keyClicks(form->FindBar->SerialEdit, "ab12*");
    // No archive yet: the dialog asks for one, and a cancel searches nothing.
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.filters.size(), 1);
    QCOMPARE(ui.shownDialogs.size(), 0);

    ui.nextFile = db_;
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    TArchiveHitsDialog* hits = ShownList(ui);
    QVERIFY(hits);
    QStringList rows;
    for (int r = 0; r < hits->Table->model()->rowCount(); ++r)
      rows << QFileInfo(Cell(*hits, r, 0)).fileName() + ":" + Cell(*hits, r, 1) + ":" +
                  Cell(*hits, r, 2);
    // Ordered by time: the 2018 sample's third note was counted at 8:00:14,
    // the fixture's second at 8:30.
    QCOMPARE(rows, QStringList({"second.fsn:3:AB12777777", "first.fsn:2:AB12340000"}));
    QCOMPARE(hits->SummaryLabel->text(), QStringLiteral("找到 2 张"));
    // Remembered: the next search asks for nothing, and shows its notes in
    // the list already open.
    ui.nextFile.clear();
    form->FindBar->SerialEdit->setText("AB12777777");
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.filters.size(), 2);
    QCOMPARE(ui.shownDialogs.size(), 2);
    QCOMPARE(ShownList(ui), hits);
    QCOMPARE(form->findChildren<TArchiveHitsDialog*>().size(), 1);
    QCOMPARE(hits->Table->model()->rowCount(), 1);
    QCOMPARE(Cell(*hits, 0, 2), QStringLiteral("AB12777777"));
    QCOMPARE(ui.dialogs, 0);
    QCOMPARE(TSettings().ArchivePath(), db_);
  }

  void TheBarsFiltersNarrowTheSearch() {
    TSettings().SetArchivePath(db_);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    // Only suspect notes (假疑币 is the second box): AB12340000 of the fixture.
    for (int i = 0; i < 5; ++i) form->FindBar->ResultBoxes[i]->setChecked(i == 1);
    QTest::keyClicks(form->FindBar->SerialEdit, "AB*");
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    TArchiveHitsDialog* hits = ShownList(ui);
    QVERIFY(hits);
    QCOMPARE(hits->Table->model()->rowCount(), 1);
    QCOMPARE(Cell(*hits, 0, 2), QStringLiteral("AB12340000"));
  }

  // The bar's time range and any set of ticked results narrow the search as
  // they narrow the grid; the fixture's notes were counted on 2024-03-15,
  // from 8:00 every half hour.
  void TheBarsTimesAndResultsNarrowTheSearch_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QList<int>>("boxes");  // ticked, of 真币, 疑币, 残币, 旧币, 其它
    QTest::addColumn<QStringList>("serials");
    const QList<int> all = {0, 1, 2, 3, 4};
    QTest::newRow("from") << "2024-03-15 12:00:00"
                          << "" << all
                          << QStringList{"LM77777777", "RD12121212", "EW01234560", "AB88812388"};
    QTest::newRow("to") << ""
                        << "2024-03-15 09:00:00" << all
                        << QStringList{"FZ12345678", "AB12340000", "KC00012345"};
    QTest::newRow("from and to") << "2024-03-15 10:30:00"
                                 << "2024-03-15 11:30:00" << all
                                 << QStringList{"AB00000001", "HX31234567", "FZ00000123"};
    QTest::newRow("damaged or worn")
        << ""
        << "" << QList<int>{2, 3} << QStringList{"KC00012345", "FZ55512399", "RD12121212"};
    QTest::newRow("suspect, other, before 10:30")
        << ""
        << "2024-03-15 10:29:59" << QList<int>{1, 4} << QStringList{"AB12340000", "QT12399999"};
    QTest::newRow("no result ticked") << ""
                                      << "" << QList<int>{} << QStringList{};
  }
  void TheBarsTimesAndResultsNarrowTheSearch() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QList<int>, boxes);
    QFETCH(QStringList, serials);
    TSettings().SetArchivePath(db_);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    TFindBar& bar = *form->FindBar;
    for (int i = 0; i < 5; ++i) bar.ResultBoxes[i]->setChecked(boxes.contains(i));
    const auto set = [](QCheckBox* box, QDateTimeEdit* edit, const QString& text) {
      box->setChecked(!text.isEmpty());
      if (text.isEmpty()) return;
      QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
      t.setTimeSpec(edit->timeSpec());
      edit->setDateTime(t);
    };
    set(bar.FromBox, bar.FromEdit, from);
    set(bar.ToBox, bar.ToEdit, to);
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    TArchiveHitsDialog* hits = ShownList(ui);
    QVERIFY(hits);
    QStringList found;
    for (int r = 0; r < hits->Table->model()->rowCount(); ++r)
      if (Cell(*hits, r, 0) == first_) found << Cell(*hits, r, 2);
    QCOMPARE(found, serials);
  }

  // 近似 makes the archive search tolerant: the list then ends in a column
  // 匹配 saying how each note matched, the notes the serial itself first,
  // then those with confusable characters, then those one other character
  // off, each group in time order; two characters off is no match. Its CSV
  // is what `quorlin-cli archive find --tolerant` writes. Without 近似 the
  // same list shows the notes of the pattern alone, and no 匹配.
  void ATolerantSearchListsHowEachNoteMatched() {
    TSettings().SetArchivePath(tolerantDb_);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    TFindBar& bar = *form->FindBar;
    QTest::keyClicks(bar.SerialEdit, "TL88001234");
    QVERIFY(!ArchiveQueryOf(bar).tolerant);
    QTest::mouseClick(bar.TolerantBox, Qt::LeftButton);
    QVERIFY(ArchiveQueryOf(bar).tolerant);
    QCOMPARE(ArchiveQueryOf(bar).pattern.text, std::string("TL88001234"));
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    TArchiveHitsDialog* list = ShownList(ui);
    QVERIFY(list);
    QVERIFY(list->Tolerant());
    QAbstractItemModel* model = list->Table->model();
    const int match = model->columnCount() - 1;
    QCOMPARE(model->columnCount(), int(ArchiveHitsTable(true).captions.size()));
    QCOMPARE(model->headerData(match, Qt::Horizontal).toString(), QStringLiteral("匹配"));
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r)
      rows << Cell(*list, r, 2) + "|" + Cell(*list, r, match);
    QCOMPARE(rows, QStringList({"TL88001234|完全", "TLBB0O1234|易混", "TL8B0O1234|易混",
                                "TL88001235|差一位"}));

    // Exported, byte for byte the command line's.
    QTemporaryDir out(dir_.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/misread.csv";
    QApplication::setActiveWindow(list);
    list->Table->setFocus();
    QTest::keyClick(list->Table, Qt::Key_E, Qt::ControlModifier);
    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join('\n')));
    QProcess cli;
    cli.start(QUORLIN_CLI_PATH, {"archive", "find", "--db", tolerantDb_, "--tolerant", "TL88001234"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray expected = cli.readAllStandardOutput();
    QCOMPARE(expected.count('\n'), 5);
    QCOMPARE(FileBytes(out.path() + "/misread.csv"), expected);

    // 近似 off: the serial alone, in the list already open, without 匹配.
    QTest::mouseClick(bar.TolerantBox, Qt::LeftButton);
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    QCOMPARE(ShownList(ui), list);
    QVERIFY(!list->Tolerant());
    QCOMPARE(model->columnCount(), int(ArchiveHitsTable(false).captions.size()));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(Cell(*list, 0, 2), QStringLiteral("TL88001234"));
    for (int c = 0; c < model->columnCount(); ++c)
      QVERIFY(model->headerData(c, Qt::Horizontal).toString() != QStringLiteral("匹配"));
  }

  // Enter or a double-click on a note opens its file at its row; the list
  // stays open with all its notes, and opens the next note chosen in turn.
  void AChosenNoteOpensAndTheListStaysOpen_data() {
    QTest::addColumn<bool>("enter");
    QTest::newRow("Enter") << true;
    QTest::newRow("double-click") << false;
  }
  void AChosenNoteOpensAndTheListStaysOpen() {
    QFETCH(bool, enter);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    TArchiveHitsDialog* list = Search(ui, *form, db_, "*");
    QVERIFY(list);
    const int count = list->Table->model()->rowCount();
    QCOMPARE(count, kCount + 3);
    QVERIFY(list->isVisible());
    QVERIFY(!list->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    const auto choose = [&](const QString& name, int row) {
      const int r = ListRow(*list, name, row);
      QVERIFY(r >= 0);
      QApplication::setActiveWindow(list);
      list->Table->setFocus();
      const QModelIndex index = list->Table->model()->index(r, 2);
      list->Table->scrollTo(index);
      if (enter) {
        list->Table->setCurrentIndex(index);
        QTest::keyClick(list->Table, Qt::Key_Return);
      } else {
        const QPoint at = list->Table->visualRect(index).center();
        QTest::mouseClick(list->Table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->Table->viewport(), Qt::LeftButton, {}, at);
      }
      QCoreApplication::processEvents();
    };
    choose("first.fsn", 12);
    QCOMPARE(form->Label_FileName->text(), first_);
    QCOMPARE(form->DrawGrid1->currentIndex().row() + 1, 12);
    QCOMPARE(form->DrawGrid1->RecordRow(12), 12);
    QCOMPARE(ShownList(ui), list);
    QVERIFY(list->isVisible());
    QCOMPARE(list->Table->model()->rowCount(), count);
    // Enter went to the note, not to the export button.
    QVERIFY(ui.saveTitles.isEmpty());
    choose("second.fsn", 3);
    QCOMPARE(form->Label_FileName->text(), second_);
    QCOMPARE(form->DrawGrid1->currentIndex().row() + 1, 3);
    QVERIFY(list->isVisible());
    QCOMPARE(list->Table->model()->rowCount(), count);
  }

  // Closed (its close button or Esc), the list is gone; the next search
  // makes a new one.
  void AClosedListIsDeleted_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("closed") << false;
    QTest::newRow("Esc") << true;
  }
  void AClosedListIsDeleted() {
    QFETCH(bool, escape);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QPointer<TArchiveHitsDialog> list = Search(ui, *form, db_, "AB*");
    QVERIFY(list);
    QApplication::setActiveWindow(list);
    list->Table->setFocus();
    if (escape)
      QTest::keyClick(list->Table, Qt::Key_Escape);
    else
      list->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(list.isNull());
    QVERIFY(form->findChildren<TArchiveHitsDialog*>().isEmpty());
    TArchiveHitsDialog* next = Search(ui, *form, db_, "AB*");
    QVERIFY(next);
    QVERIFY(next->isVisible());
    QVERIFY(next->Table->model()->rowCount() > 0);
  }

  // Every note shows its own picture as the grid draws it (the converter's
  // picture, whole and unscaled), grayscale ones included; a note stored
  // without one shows none.
  void EachNoteShowsItsPicture() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    TArchiveHitsDialog* list = Search(ui, *form, pictureDb_, "PX*");
    QVERIFY(list);
    QCOMPARE(list->Table->model()->rowCount(), 6);
    QCOMPARE(list->Table->model()->headerData(TArchiveHitsDialog::kPictureColumn, Qt::Horizontal)
                 .toString(),
             QStringLiteral("冠字号图像"));
    list->resize(1600, 700);
    list->Table->clearSelection();
    QCoreApplication::processEvents();
    const QImage shot = list->Table->viewport()->grab().toImage();
    QList<QSet<QPoint>> shown, expected;
    for (int r = 0; r < 6; ++r) {
      const TFoundNote& hit = list->Hits()[static_cast<size_t>(r)];
      const QRect cell = list->Table->visualRect(
          list->Table->model()->index(r, TArchiveHitsDialog::kPictureColumn));
      QVERIFY(shot.rect().contains(cell));
      QVERIFY(cell.width() >= 384 && cell.height() >= 32);
      shown << Ink(shot, cell);
      const bool stored = QFileInfo(QString::fromStdString(hit.path)).fileName() != "nopic.fsn";
      QCOMPARE(!hit.picture.empty(), stored);
      const QImage picture = ConvertedPicture(hit, dir_.path());
      QCOMPARE(picture.isNull(), !stored);
      expected << (stored ? Ink(picture, picture.rect()) : QSet<QPoint>());
      if (!stored) QVERIFY2(shown.last().isEmpty(), qPrintable(QString::number(r)));
    }
    for (int r = 0; r < 6; ++r) {
      if (expected[r].isEmpty()) continue;
      QVERIFY2(Agreement(shown[r], expected[r]) > 0.95,
               qPrintable(QString("row %1: %2").arg(r).arg(Agreement(shown[r], expected[r]))));
      for (int o = 0; o < 6; ++o)
        if (o != r && !expected[o].isEmpty())
          QVERIFY2(Agreement(shown[r], expected[o]) < 0.8,
                   qPrintable(QString("row %1 looks like row %2").arg(r).arg(o)));
    }
  }

  // A selected note's picture multiplies into the highlight, as the grid's
  // do: no pixel of its cell is lighter than the highlight (no white
  // speckles from the JPEG's edges), and the ink is there; grayscale
  // pictures too.
  void ASelectedNotesPictureIsCleanOnTheHighlight() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    TArchiveHitsDialog* list = Search(ui, *form, pictureDb_, "PX*");
    QVERIFY(list);
    list->resize(1600, 700);
    QApplication::setActiveWindow(list);
    list->Table->setFocus();
    int checked = 0;
    for (int r = 0; r < list->Table->model()->rowCount(); ++r) {
      if (list->Hits()[static_cast<size_t>(r)].picture.empty()) continue;
      list->Table->setCurrentIndex(list->Table->model()->index(r, 0));
      QCoreApplication::processEvents();
      const QImage shot = list->Table->viewport()->grab().toImage();
      const QRect cell =
          list->Table
              ->visualRect(list->Table->model()->index(r, TArchiveHitsDialog::kPictureColumn))
              .adjusted(0, 0, -1, -1);
      // The highlight, where the row's 币种 cell has no text.
      const QRect beside = list->Table->visualRect(
          list->Table->model()->index(r, TArchiveHitsDialog::kPictureColumn + 2));
      const QRgb h = shot.pixel(beside.right() - 2, beside.bottom() - 2);
      QVERIFY(qGray(h) < 200);
      int lighter = 0, ink = 0;
      for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
          const QRgb c = shot.pixel(x, y);
          lighter += qRed(c) > qRed(h) || qGreen(c) > qGreen(h) || qBlue(c) > qBlue(h);
          ink += qGray(c) < 40;
        }
      QVERIFY2(lighter == 0, qPrintable(QString("row %1: %2 pixels lighter").arg(r).arg(lighter)));
      QVERIFY2(ink > 50, qPrintable(QString("row %1: no ink").arg(r)));
      ++checked;
    }
    QCOMPARE(checked, 5);
  }

  // A note opened from the list is in the middle of the grid, every cell of
  // its row drawn selected, the keyboard in the grid, the view at its first
  // column: whatever the grid showed before and wherever it was scrolled,
  // in a thousand notes and in a million.
  void TheOpenedRowIsCentredSelectedAndFocused_data() {
    QTest::addColumn<QString>("before");  // "", "other" or "same": a file scrolled to its end
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("million");
    QTest::newRow("553, nothing before") << "" << 553 << false;
    QTest::newRow("553, after another file's end") << "other" << 553 << false;
    QTest::newRow("553, after its own end") << "same" << 553 << false;
    QTest::newRow("first row") << "other" << 1 << false;
    QTest::newRow("last row") << "other" << 1000 << false;
    QTest::newRow("553 of a million") << "other" << 553 << true;
    QTest::newRow("553 of a million, after its own end") << "same" << 553 << true;
    QTest::newRow("1000 of a million") << "" << 1000 << true;
  }
  void TheOpenedRowIsCentredSelectedAndFocused() {
    QFETCH(QString, before);
    QFETCH(int, row);
    QFETCH(bool, million);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    // The million-note file: the thousand notes read, then repeated.
    const TMainForm::TLoader load = form->Loader();
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      const int status = load(v, p, stores, notice, progress);
      if (million && status == kLoadOk && p == thousand_.toStdString()) {
        std::vector<unsigned char>& body = stores.notes.body;
        const size_t one = body.size();
        body.resize(one * 1000);
        for (size_t k = 1; k < 1000; ++k) std::copy_n(body.data(), one, body.data() + k * one);
      }
      return status;
    };
    const int count = million ? 1000000 : 1000;
    if (!before.isEmpty()) {
      QVERIFY(form->OpenRecognisedFile((before == "same" ? thousand_ : other_).toStdString()));
      form->DrawGrid1->setFocus();
      QTest::keyClick(form->DrawGrid1, Qt::Key_End, Qt::ControlModifier);
      QCOMPARE(form->DrawGrid1->currentIndex().row() + 2, form->DrawGrid1->RowCount());
    }
    TArchiveHitsDialog* list = Search(ui, *form, pictureDb_, row == 553 ? "ZZ*" : "AA*");
    QVERIFY(list);
    const int r = ListRow(*list, "thousand.fsn", row);
    QVERIFY(r >= 0);
    QApplication::setActiveWindow(list);
    list->Table->setFocus();
    list->Table->setCurrentIndex(list->Table->model()->index(r, 0));
    QTest::keyClick(list->Table, Qt::Key_Return);
    QCoreApplication::processEvents();

    TDrawGrid* grid = form->DrawGrid1;
    QCOMPARE(form->Label_FileName->text(), thousand_);
    QCOMPARE(grid->RowCount(), count + 1);
    QCOMPARE(grid->currentIndex().row() + 1, row);
    QVERIFY(grid->selectionModel()->isRowSelected(row - 1, {}));
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), grid->model()->columnCount());
    QVERIFY(grid->hasFocus());
    QCOMPARE(grid->horizontalScrollBar()->value(), 0);
    const TShownRow shown = ShownRow(*form, row);
    QVERIFY(shown.visible);
    QStringList unmarked;
    for (int c : shown.unmarked) unmarked << QString::number(c);
    QVERIFY2(unmarked.isEmpty(), qPrintable("not drawn selected: " + unmarked.join(", ")));
    // In the middle, as near as whole rows allow; a row near an end as near
    // as the view can come.
    const int half = grid->viewport()->height() / shown.rowHeight / 2 + 1;
    if (row > half && count - row > half)
      QVERIFY2(std::abs(shown.offset) <= shown.rowHeight / 2 + 1,
               qPrintable(QString("%1 pixels off the middle").arg(shown.offset)));
    else if (row <= half)
      QCOMPARE(grid->verticalScrollBar()->value(), 0);
    else
      QCOMPARE(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum());
  }

  // The list's notes exported as the grid's are, through the same save
  // dialog: the CSV is what `quorlin-cli archive find` writes for the same
  // search (behind a byte-order mark for a spreadsheet); the workbook holds
  // every text, 序号, 面额 and 版别 as numbers, 点钞时间 as a time, columns as
  // wide as their texts, the caption row frozen and filtered, and each note's
  // picture inside its own row. The status bar says where the file went, and
  // a file that cannot be written is said. After a search with 近似 both end
  // in 匹配, as the command line's --tolerant does.
  void TheListExports_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");  // "" when the export must fail
    QTest::addColumn<bool>("mark");        // a CSV behind a byte-order mark
    QTest::addColumn<bool>("tolerant");    // 近似
    QTest::newRow("CSV") << "hits.csv" << "" << "hits.csv" << false << false;
    QTest::newRow("CSV for a spreadsheet")
        << "hits" << kCsvBomFilter << "hits.csv" << true << false;
    QTest::newRow("workbook") << "hits.xlsx" << "" << "hits.xlsx" << false << false;
    QTest::newRow("workbook by its filter")
        << "hits" << kXlsxFilter << "hits.xlsx" << false << false;
    QTest::newRow("no such folder") << "missing/hits.csv" << "" << "" << false << false;
    QTest::newRow("CSV, 近似") << "hits.csv" << "" << "hits.csv" << false << true;
    QTest::newRow("CSV for a spreadsheet, 近似")
        << "hits" << kCsvBomFilter << "hits.csv" << true << true;
    QTest::newRow("workbook, 近似") << "hits.xlsx" << "" << "hits.xlsx" << false << true;
  }
  void TheListExports() {
    using namespace workbook_xml;
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(bool, mark);
    QFETCH(bool, tolerant);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    TArchiveHitsDialog* list = Search(ui, *form, pictureDb_, "PX*", tolerant);
    QVERIFY(list);
    QTemporaryDir out(dir_.path() + "/out-XXXXXX");
    ui.nextSaveFile = out.path() + "/" + name;
    ui.nextSaveFilter = filter;
    QApplication::setActiveWindow(list);
    list->Table->setFocus();
    QTest::keyClick(list->Table, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(ui.saveTitles, QStringList{"导出"});
    QCOMPARE(ui.saveFilters, QStringList{ExportFilters(false)});
    QVERIFY(ui.suggestedPaths[0].endsWith(".csv"));
    if (written.isEmpty()) {
      QCOMPARE(ui.errors.size(), 1);
      QVERIFY(ui.errors[0].startsWith(QStringLiteral("导出失败")));
      QCOMPARE(form->StatusBar->currentMessage(), ui.errors[0]);
      return;
    }
    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join('\n')));
    const QString path = out.path() + "/" + written;
    QVERIFY(form->StatusBar->currentMessage().contains(QDir::toNativeSeparators(path)));
    const QByteArray bytes = FileBytes(path);
    if (written.endsWith(".csv")) {
      QProcess cli;
      QStringList arguments = {"archive", "find", "--db", pictureDb_, "PX*"};
      if (tolerant) arguments << "--tolerant";
      cli.start(QUORLIN_CLI_PATH, arguments);
      QVERIFY(cli.waitForFinished(60000));
      QCOMPARE(cli.exitCode(), 0);
      const QByteArray byteOrderMark = mark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
      QCOMPARE(bytes, byteOrderMark + cli.readAllStandardOutput());
      return;
    }
    TBook book = BookOf(bytes.toStdString());
    QVERIFY(!book.empty());
    const std::string& sheet = book["xl/worksheets/sheet1.xml"];
    const std::string& styles = book["xl/styles.xml"];
    const std::vector<std::string> captions = ArchiveHitsTable(tolerant).captions;
    const size_t columns = captions.size();
    QCOMPARE(columns, size_t(tolerant ? 11 : 10));
    if (tolerant) QCOMPARE(captions.back(), std::string("匹配"));
    for (size_t c = 0; c < columns; ++c)
      QCOMPARE(CellValue(CellXml(sheet, ColumnLetter(int(c)) + "1"), book), captions[c]);
    // Each note's row: 文件, 序号, 冠字号, the picture, 面额, 币种, 版别,
    // 点钞时间, 鉴别, 设备编码, and 匹配 after a search with 近似.
    QSet<int> withPictures;
    std::vector<size_t> longest(columns, 0);
    for (size_t i = 0; i < list->Hits().size(); ++i) {
      const TFoundNote& hit = list->Hits()[i];
      const std::string row = std::to_string(i + 2);
      const auto cell = [&](const char* letter) { return CellXml(sheet, letter + row); };
      QCOMPARE(CellValue(cell("A"), book),
               QString::fromStdString(hit.path).toHtmlEscaped().toStdString());
      QCOMPARE(CellValue(cell("C"), book), hit.serial);
      QCOMPARE(CellValue(cell("F"), book), hit.currency);
      QCOMPARE(CellValue(cell("I"), book), hit.resultText);
      QCOMPARE(CellValue(cell("J"), book), hit.machine);
      QVERIFY(CellXml(sheet, "D" + row).empty() || CellValue(cell("D"), book).empty());
      const std::pair<const char*, std::string> numbers[] = {
          {"B", std::to_string(hit.row)}, {"E", std::to_string(hit.value)}, {"G", hit.edition}};
      for (const auto& [letter, value] : numbers) {
        QVERIFY2(IsNumberCell(cell(letter)), cell(letter).c_str());
        QCOMPARE(Inner(cell(letter), "v"), value);
      }
      QVERIFY2(Attribute(cell("H"), "t").empty(), cell("H").c_str());
      QVERIFY(std::abs(std::stod(Inner(cell("H"), "v")) - SerialOf(hit.timeText)) < 0.5 / 86400);
      QCOMPARE(FormatCodeOfStyle(styles, Attribute(cell("H"), "s")),
               std::string("yyyy-mm-dd hh:mm:ss"));
      std::vector<std::string> texts = {hit.path,     std::to_string(hit.row),
                                        hit.serial,   "",
                                        std::to_string(hit.value), hit.currency,
                                        hit.edition,  hit.timeText,
                                        hit.resultText, hit.machine};
      if (tolerant) {
        QCOMPARE(CellValue(cell("K"), book), std::string(MatchText(hit.match)));
        texts.push_back(MatchText(hit.match));
      } else {
        QVERIFY(CellXml(sheet, "K" + row).empty());
      }
      for (size_t c = 0; c < columns; ++c) longest[c] = std::max(longest[c], WidthOf(texts[c]));
      if (!hit.picture.empty()) withPictures << static_cast<int>(i) + 1;
    }
    QCOMPARE(withPictures.size(), 5);
    // Frozen below the captions, filtered over every note, columns as wide as
    // their longest texts.
    const std::vector<std::string> panes = Elements(sheet, "pane");
    QCOMPARE(panes.size(), size_t(1));
    QCOMPARE(Attribute(panes[0], "state"), std::string("frozen"));
    QCOMPARE(Attribute(panes[0], "topLeftCell"), std::string("A2"));
    const std::vector<std::string> filters = Elements(sheet, "autoFilter");
    QCOMPARE(filters.size(), size_t(1));
    QCOMPARE(Attribute(filters[0], "ref"),
             "A1:" + ColumnLetter(int(columns) - 1) + std::to_string(list->Hits().size() + 1));
    std::map<int, double> widths;
    for (const std::string& col : Elements(sheet, "col"))
      for (int c = std::stoi(Attribute(col, "min")); c <= std::stoi(Attribute(col, "max")); ++c)
        widths[c - 1] = std::stod(Attribute(col, "width"));
    for (size_t c = 0; c < columns; ++c)
      QVERIFY2(widths[int(c)] >= double(std::max(longest[c], WidthOf(captions[c]))),
               captions[c].c_str());
    // Each picture inside the picture column and its own note's row.
    const QString drawing = QString::fromStdString(book["xl/drawings/drawing1.xml"]);
    const QRegularExpression anchor(
        "<xdr:from><xdr:col>(\\d+)</xdr:col><xdr:colOff>\\d+</xdr:colOff>"
        "<xdr:row>(\\d+)</xdr:row><xdr:rowOff>\\d+</xdr:rowOff></xdr:from>"
        "<xdr:to><xdr:col>(\\d+)</xdr:col><xdr:colOff>\\d+</xdr:colOff><xdr:row>(\\d+)</xdr:row>");
    QSet<int> anchored;
    for (const auto& m : anchor.globalMatch(drawing)) {
      QCOMPARE(m.captured(1).toInt(), TArchiveHitsDialog::kPictureColumn);
      QCOMPARE(m.captured(3).toInt(), TArchiveHitsDialog::kPictureColumn);
      QCOMPARE(m.captured(4), m.captured(2));
      anchored << m.captured(2).toInt();
    }
    QCOMPARE(anchored, withPictures);
  }

  // Where the list goes beside the window.
  void TheListGoesBesideTheWindow_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("room on the right") << QRect(100, 100, 800, 600) << QPoint(900, 100);
    QTest::newRow("room on the left") << QRect(1000, 100, 800, 600) << QPoint(200, 100);
    QTest::newRow("low on the screen") << QRect(100, 900, 800, 100) << QPoint(900, 680);
    QTest::newRow("no room") << QRect(0, 0, 1920, 1040) << QPoint(1120, 680);
  }
  void TheListGoesBesideTheWindow() {
    QFETCH(QRect, window);
    QFETCH(QPoint, at);
    QCOMPARE(BesideWindow(window, QSize(800, 400), QRect(0, 0, 1920, 1080)), at);
  }

  // An archive imported in Berlin, searched here eight hours ahead: the bar's
  // 从 and 到 are the notes' own readings, and a note stamped in the hour
  // Berlin skipped (2015-03-29 02:00 to 03:00) keeps its reading.
  void TheBarsTimesAreTheReadingsWhereverTheArchiveWasImported() {
    std::vector<TSampleNote> notes(3);
    const int hours[] = {1, 2, 3};
    for (size_t i = 0; i < notes.size(); ++i) {
      notes[i].serial = "DS" + std::to_string(1000000 + i);
      notes[i].year = 2015;
      notes[i].day = 29;
      notes[i].hour = hours[i];
    }
    const QString berlinDb = dir_.path() + "/berlin.sqlite";
    qputenv("TZ", "Europe/Berlin");
    tzset();
    {
      std::string error;
      auto archive = OpenArchive(berlinDb.toStdString(), TOpenMode::Create, error);
      QVERIFY2(archive, error.c_str());
      TImportOptions options;
      options.takeFresh = true;
      QCOMPARE(ImportFile(*archive, fx_.Sample("gap.fsn", TVariant::Standard, notes).toStdString(),
                          options)
                   .status,
               TImportStatus::Imported);
    }
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    TSettings().SetArchivePath(berlinDb);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    TFindBar& bar = *form->FindBar;
    const auto reading = [&](QDateTimeEdit* edit, const char* text) {
      QDateTime t = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
      t.setTimeSpec(edit->timeSpec());
      edit->setDateTime(t);
    };
    bar.FromBox->setChecked(true);
    bar.ToBox->setChecked(true);
    reading(bar.FromEdit, "2015-03-29 02:30:00");
    reading(bar.ToEdit, "2015-03-29 02:30:00");
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    TArchiveHitsDialog* hits = ShownList(ui);
    QVERIFY(hits);
    int timeColumn = -1;
    const QAbstractItemModel* model = hits->Table->model();
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->headerData(c, Qt::Horizontal).toString() == QStringLiteral("点钞时间")) timeColumn = c;
    QVERIFY(timeColumn >= 0);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(Cell(*hits, 0, 2), QStringLiteral("DS1000001"));
    QCOMPARE(Cell(*hits, 0, timeColumn), QStringLiteral("2015-03-29 02:30:00"));
    // The hour it is in and the one after, each note at its own reading.
    reading(bar.FromEdit, "2015-03-29 02:00:00");
    reading(bar.ToEdit, "2015-03-29 03:30:00");
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    QCOMPARE(ShownList(ui), hits);
    QCOMPARE(hits->Table->model()->rowCount(), 2);
    QCOMPARE(Cell(*hits, 0, 2), QStringLiteral("DS1000001"));
    QCOMPARE(Cell(*hits, 0, timeColumn), QStringLiteral("2015-03-29 02:30:00"));
    QCOMPARE(Cell(*hits, 1, timeColumn), QStringLiteral("2015-03-29 03:30:00"));
  }

  void AnArchiveThatCannotBeOpenedIsSaid() {
    TSettings().SetArchivePath(dir_.path() + "/missing.sqlite");
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.shownDialogs.size(), 0);
    QCOMPARE(ui.errors.size(), 1);
    QVERIFY(ui.errors[0].startsWith(QStringLiteral("档案查询失败")));
  }
};

QTEST_MAIN(ArchiveWindowTest)
#include "archive_window_test.moc"
