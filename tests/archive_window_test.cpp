// The find bar's archive search, driven through the window: the archive is
// chosen once and remembered, the bar's pattern and filters are asked of it,
// the notes found show with their file and row, and a double-click opens the
// note's file at its row.
#include <QTableWidget>
#include <QtTest>

#include "ArchiveSearch.h"
#include "FindBar.h"
#include "Importer.h"
#include "Settings.h"
#include "WindowTest.h"

using namespace window_test;

class ArchiveWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TWindowFixture fx_;
  QString db_, first_, second_;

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
    QCOMPARE(ui.dialogs, 0);

    ui.nextFile = db_;
    QStringList rows;
    ui.onDialog = [&](QDialog& dialog) {
      auto* hits = qobject_cast<TArchiveHitsDialog*>(&dialog);
      QVERIFY(hits);
      for (int r = 0; r < hits->Table->rowCount(); ++r)
        rows << QFileInfo(hits->Table->item(r, 0)->text()).fileName() + ":" +
                    hits->Table->item(r, 1)->text() + ":" + hits->Table->item(r, 2)->text();
    };
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.dialogs, 1);
    // Ordered by time: the 2018 sample's third note was counted at 8:00:14,
    // the fixture's second at 8:30.
    QCOMPARE(rows, QStringList({"second.fsn:3:AB12777777", "first.fsn:2:AB12340000"}));
    // Remembered: the next search asks for nothing.
    ui.nextFile.clear();
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.filters.size(), 2);
    QCOMPARE(ui.dialogs, 2);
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
    int found = -1;
    QString serial;
    ui.onDialog = [&](QDialog& dialog) {
      auto* hits = qobject_cast<TArchiveHitsDialog*>(&dialog);
      found = hits->Table->rowCount();
      if (found > 0) serial = hits->Table->item(0, 2)->text();
    };
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(found, 1);
    QCOMPARE(serial, QStringLiteral("AB12340000"));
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
    QStringList found;
    ui.onDialog = [&](QDialog& dialog) {
      auto* hits = qobject_cast<TArchiveHitsDialog*>(&dialog);
      for (int r = 0; r < hits->Table->rowCount(); ++r)
        if (hits->Table->item(r, 0)->text() == first_) found << hits->Table->item(r, 2)->text();
    };
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    QCOMPARE(found, serials);
  }

  void DoubleClickOpensTheFileAtTheRow() {
    TSettings().SetArchivePath(db_);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    QTest::keyClicks(form->FindBar->SerialEdit, "AB88812388");
    ui.onDialog = [&](QDialog& dialog) {
      auto* hits = qobject_cast<TArchiveHitsDialog*>(&dialog);
      QCOMPARE(hits->Table->rowCount(), 1);
      emit hits->Table->cellDoubleClicked(0, 0);
    };
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(form->Label_FileName->text(), first_);
    QCOMPARE(form->DrawGrid1->currentIndex().row() + 1, 12);
    QCOMPARE(form->DrawGrid1->RecordRow(12), 12);
  }

  void AnArchiveThatCannotBeOpenedIsSaid() {
    TSettings().SetArchivePath(dir_.path() + "/missing.sqlite");
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.dialogs, 0);
    QCOMPARE(ui.errors.size(), 1);
    QVERIFY(ui.errors[0].startsWith(QStringLiteral("档案查询失败")));
  }
};

QTEST_MAIN(ArchiveWindowTest)
#include "archive_window_test.moc"
