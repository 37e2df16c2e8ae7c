// The watch list in the window: with an archive chosen, the notes of the
// file on show that are on its list have their serials drawn in red, and
// the status bar counts them; the check runs off the window's thread and
// its marks go with the file they were made for.
#include <QDeadlineTimer>
#include <QtTest>

#include "Archive.h"
#include "FindBar.h"
#include "Importer.h"
#include "Settings.h"
#include "TotalsDialog.h"
#include "WatchList.h"
#include "WatchListDialog.h"
#include "WindowTest.h"

using namespace window_test;

Q_DECLARE_METATYPE(std::vector<TWatchEntry>)

namespace {

TWatchEntry Entry(const char* pattern, std::optional<std::string> currency = {},
                  std::optional<uint64_t> denomination = {}) {
  TWatchEntry entry;
  entry.pattern = pattern;
  entry.currency = std::move(currency);
  entry.denomination = denomination;
  entry.reason = "test";
  return entry;
}

// Waits for the marking under way, if any, to be shown; false when it is
// still running after a long while.
bool MarkingDone(TMainForm& form) {
  QDeadlineTimer deadline(20000);
  while (form.MarkingWatched() && !deadline.hasExpired()) QTest::qWait(5);
  QCoreApplication::processEvents();
  return !form.MarkingWatched();
}

// The pixels of a cell drawn red (the serial of a note on the list).
int RedPixels(const QImage& image, const QRect& rect) {
  int red = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 160 && c.green() < 90 && c.blue() < 90;
    }
  return red;
}

// The rows (1-based) whose serial the grid draws red, of the fixture's.
QList<int> RedRows(TMainForm& form) {
  const QImage image = GridImage(form);
  QList<int> rows;
  for (int row = 1; row <= kCount; ++row)
    if (RedPixels(image, CellRect(form, 4, row)) > 0) rows << row;
  return rows;
}

}  // namespace

class WatchWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TWindowFixture fx_;
  int archives_ = 0;

  // A new archive holding `entries`; its path.
  QString ArchiveWith(std::vector<TWatchEntry> entries) {
    const QString db = dir_.path() + QStringLiteral("/watch%1.sqlite").arg(++archives_);
    std::string error;
    auto archive = OpenArchive(db.toStdString(), TOpenMode::Create, error);
    if (!archive) qFatal("%s", error.c_str());
    uint64_t matched = 0;
    if (!entries.empty() && !archive->AddWatchEntries(entries, matched))
      qFatal("%s", archive->Error().c_str());
    return db;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    CapFilesAndSettings(dir_.path());
  }

  void init() {
    ClearStores();
    TSettings().SetArchivePath(QString());
  }

  // Exact serials, prefixes and any-position patterns, held to a currency
  // or a denomination or not: the rows marked are those an import finds.
  void TheNotesOnTheListAreRed_data() {
    QTest::addColumn<std::vector<TWatchEntry>>("entries");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("exact serial, any case") << std::vector{Entry("ab12340000")} << QList<int>{2};
    QTest::newRow("anywhere, 100s only")
        << std::vector{Entry("*123*", {}, 100)} << QList<int>{1, 7, 8, 12};
    QTest::newRow("anywhere") << std::vector{Entry("*777*")} << QList<int>{9};
    QTest::newRow("two entries on one note, and another")
        << std::vector{Entry("AB888*"), Entry("*12388"), Entry("?X3123456?")}
        << QList<int>{7, 12};
    QTest::newRow("another currency") << std::vector{Entry("*0000*", std::string("USD"))}
                                      << QList<int>{};
    QTest::newRow("the file's currency")
        << std::vector{Entry("*0000*", std::string("cny"))} << QList<int>{2, 6, 8};
    QTest::newRow("an empty list") << std::vector<TWatchEntry>{} << QList<int>{};
  }
  void TheNotesOnTheListAreRed() {
    QFETCH(std::vector<TWatchEntry>, entries);
    QFETCH(QList<int>, rows);
    TSettings().SetArchivePath(ArchiveWith(entries));
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(MarkingDone(*form));
    QVERIFY(form->StatusWatch->isVisible());
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 %1 张").arg(rows.size()));
    QCOMPARE(form->WatchedCount(), static_cast<size_t>(rows.size()));
    QList<int> marked;
    for (int row = 1; row <= kCount; ++row)
      if (form->Watched(static_cast<size_t>(row) - 1)) marked << row;
    QCOMPARE(marked, rows);
    // The current cell is row 1's first: no serial is on the highlight.
    QCOMPARE(RedRows(*form), rows);
  }

  void WithoutAnArchiveNothingIsMarked() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(MarkingDone(*form));
    QVERIFY(!form->StatusWatch->isVisible());
    QCOMPARE(form->WatchedCount(), size_t{0});
    QCOMPARE(RedRows(*form), QList<int>{});
  }

  void AnArchiveThatCannotBeReadIsSaid() {
    TSettings().SetArchivePath(dir_.path() + "/missing.sqlite");
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(MarkingDone(*form));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单：无法读取档案"));
    QVERIFY(!form->StatusWatch->toolTip().isEmpty());
    QCOMPARE(RedRows(*form), QList<int>{});
    QCOMPARE(ui.errors, QStringList{});  // said in the status bar, not in a box
  }

  // The marks are the file's: the next file is checked afresh, even one
  // loaded while the last check runs.
  void TheMarksGoWithTheirFile() {
    TSettings().SetArchivePath(ArchiveWith({Entry("LM777*"), Entry("TW9*")}));
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    std::vector<TSampleNote> others = GeneratedNotes(TVariant::Standard, 20);
    others[3].serial = "TW90000004";
    others[17].serial = "TW91234567";
    const QString other = fx_.Sample("other.fsn", TVariant::Standard, others);
    QVERIFY(form->OpenFile(kButton1Row, other));
    QVERIFY(MarkingDone(*form));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 2 张"));
    QVERIFY(form->Watched(3));
    QVERIFY(form->Watched(17));
    QVERIFY(!form->Watched(8));  // LM77777777's row in the first file
    QVERIFY(form->OpenFile(kButton1Row, fx_.dir.path() + "/notes.fsn"));
    QVERIFY(MarkingDone(*form));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 1 张"));
    QCOMPARE(RedRows(*form), QList<int>{9});
  }

  // Closing the window stops a check under way: no thread is left reading
  // the archive for a window that is gone.
  void ClosingTheWindowStopsTheCheck() {
    TSettings().SetArchivePath(ArchiveWith({Entry("LM777*")}));
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(form->MarkingWatched());  // its answer waits for the event loop
    form->close();
    QVERIFY(!form->MarkingWatched());
    QCOMPARE(form->WatchedCount(), size_t{0});
  }

  // Choosing the archive for 档案查询 checks the file on show against it.
  void ChoosingAnArchiveMarksTheFileOnShow() {
    const QString db = ArchiveWith({Entry("QT123*")});
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(MarkingDone(*form));
    QVERIFY(!form->StatusWatch->isVisible());
    form->OpenFindBar();
    form->FindBar->SerialEdit->setText("QT*");
    ui.nextFile = db;
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QVERIFY(MarkingDone(*form));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 1 张"));
    QVERIFY(form->Watched(4));
  }

  // 名单 in the find bar: only the notes on the list, with the other fields;
  // the count line and the totals say how many of those shown are on it.
  void TheFindBarsBoxShowsTheNotesOnTheList() {
    TSettings().SetArchivePath(ArchiveWith({Entry("*123*", {}, 100)}));
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(MarkingDone(*form));
    TFindBar* bar = form->FindBar;
    QCOMPARE(bar->WatchBox->text(), QStringLiteral("名单"));
    QCOMPARE(bar->TotalsLabel->text(), QStringLiteral("显示 12 / 共 12 张，金额 656，名单 4 张"));
    QTest::mouseClick(bar->WatchBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>({1, 7, 8, 12}));
    QCOMPARE(bar->TotalsLabel->text(), QStringLiteral("显示 4 / 共 12 张，金额 400，名单 4 张"));
    QTest::keyClicks(bar->SerialEdit, "fz");
    QCOMPARE(ShownRecords(*form), QList<int>({1, 8}));
    QCOMPARE(bar->TotalsLabel->text(), QStringLiteral("显示 2 / 共 12 张，金额 200，名单 2 张"));
    bool seen = false;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      seen = true;
      QVERIFY(!totals->WatchedLabel->isHidden());
      QCOMPARE(totals->WatchedLabel->text(), QStringLiteral("名单：2 张"));
      QVERIFY(totals->TotalsText().endsWith(QStringLiteral("名单张数\t2\n")));
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(seen);
    // Esc clears it with the rest.
    QTest::keyClick(bar->SerialEdit, Qt::Key_Escape);
    QVERIFY(!bar->WatchBox->isChecked());
    QCOMPARE(ShownRecords(*form).size(), kCount);
  }

  // The box shows the marks whenever they come: those found before the
  // find bar was first opened, and new ones while it is ticked.
  void TheBoxFollowsTheMarks() {
    TSettings().SetArchivePath(ArchiveWith({Entry("*123*", {}, 100)}));
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(MarkingDone(*form));
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::mouseClick(form->FindBar->WatchBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>({1, 7, 8, 12}));
    // As when the list changes in the Ctrl+L dialog: the old marks go at
    // once, before the new ones come (their answer waits for the event loop).
    TSettings().SetArchivePath(ArchiveWith({Entry("*777*")}));
    form->MarkWatched();
    QCOMPARE(ShownRecords(*form), QList<int>{});
    QVERIFY(MarkingDone(*form));
    QVERIFY(form->FindBar->WatchBox->isChecked());
    QCOMPARE(ShownRecords(*form), QList<int>{9});
  }

  // Without a list the box shows nothing, and says so; a file without notes
  // on the list says nothing of it until the box is ticked.
  void TheBoxWithoutNotesOnTheList() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(MarkingDone(*form));
    TFindBar* bar = form->FindBar;
    QCOMPARE(bar->TotalsLabel->text(), QStringLiteral("显示 12 / 共 12 张，金额 656"));
    QTest::mouseClick(bar->WatchBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>{});
    QCOMPARE(bar->TotalsLabel->text(), QStringLiteral("显示 0 / 共 12 张，金额 0，名单 0 张"));
  }

  // Ctrl+L: the entries as `archive watchlist list` has them; a pattern
  // with too few known characters refused, saying why; an entry added finds
  // the archive's notes at once (a hit), and the file on show is marked
  // again when the dialog closes; the selected entries removed; a CSV
  // imported whole, or not at all when a line is bad.
  void TheListDialogChangesTheList() {
    const QString notes = fx_.Sample("archived.fsn", TVariant::Standard, FixtureNotes());
    const QString db = ArchiveWith({Entry("HX3123*", {}, {})});
    {
      std::string error;
      auto archive = OpenArchive(db.toStdString(), TOpenMode::Existing, error);
      QVERIFY2(archive, error.c_str());
      TImportOptions options;
      options.takeFresh = true;
      QCOMPARE(ImportFile(*archive, notes.toStdString(), options).status,
               TImportStatus::Imported);
    }
    TSettings().SetArchivePath(db);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(MarkingDone(*form));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 1 张"));
    const QString good = dir_.path() + "/good.csv", bad = dir_.path() + "/bad.csv";
    {
      QFile f(good);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("\xEF\xBB\xBF冠字号,面额,原因\nRD121*,100,挂失\nEW0123*,,\n");
      QFile g(bad);
      QVERIFY(g.open(QIODevice::WriteOnly));
      g.write("冠字号\nKC000*\nK*\n");
    }
    bool seen = false;
    ui.onDialog = [&](QDialog& dialog) {
      auto* list = qobject_cast<TWatchListDialog*>(&dialog);
      QVERIFY(list);
      seen = true;
      QStringList captions;
      for (int c = 0; c < list->EntryTable->columnCount(); ++c)
        captions << list->EntryTable->horizontalHeaderItem(c)->text();
      QCOMPARE(captions.join(","), QStringLiteral("编号,冠字号,币种,面额,原因,添加时间,添加人"));
      QCOMPARE(list->EntryTable->rowCount(), 1);
      QCOMPARE(list->EntryTable->item(0, 1)->text(), QStringLiteral("HX3123*"));
      QCOMPARE(list->HitTable->rowCount(), 1);  // found when the file was imported
      QCOMPARE(list->HitTable->horizontalHeaderItem(5)->text(), QStringLiteral("冠字号"));
      QCOMPARE(list->HitTable->item(0, 5)->text(), QStringLiteral("HX31234567"));

      list->PatternEdit->setText("L*7");
      QVERIFY(!list->AddEntry());
      QCOMPARE(ui.errors.size(), 1);
      QCOMPARE(list->EntryTable->rowCount(), 1);

      list->PatternEdit->setText("lm777*");
      list->ValueEdit->setText("50");
      list->ReasonEdit->setText("挂失");
      QTest::mouseClick(list->AddButton, Qt::LeftButton);
      QCOMPARE(list->EntryTable->rowCount(), 2);
      QCOMPARE(list->EntryTable->item(1, 1)->text(), QStringLiteral("LM777*"));
      QCOMPARE(list->EntryTable->item(1, 3)->text(), QStringLiteral("50"));
      QCOMPARE(list->EntryTable->item(1, 4)->text(), QStringLiteral("挂失"));
      QCOMPARE(list->HitTable->rowCount(), 2);
      QVERIFY(list->StateLabel->text().contains(QStringLiteral("1 张")));

      // The first entry removed, its hit with it.
      list->EntryTable->selectRow(0);
      QTest::mouseClick(list->RemoveButton, Qt::LeftButton);
      QCOMPARE(list->EntryTable->rowCount(), 1);
      QCOMPARE(list->EntryTable->item(0, 1)->text(), QStringLiteral("LM777*"));
      QCOMPARE(list->HitTable->rowCount(), 1);

      QVERIFY(!list->ImportCsv(bad));
      QCOMPARE(ui.errors.size(), 2);
      QVERIFY2(ui.errors.last().contains("line 3"), qPrintable(ui.errors.last()));
      QCOMPARE(list->EntryTable->rowCount(), 1);
      ui.nextFile = good;
      QTest::mouseClick(list->ImportButton, Qt::LeftButton);
      QCOMPARE(list->EntryTable->rowCount(), 3);
      QCOMPARE(list->HitTable->rowCount(), 3);
      QVERIFY(list->Changed());
    };
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(seen);
    QVERIFY(MarkingDone(*form));
    // LM77777777, RD12121212 and EW01234560 now; HX31234567 no longer.
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 3 张"));
    QCOMPARE(RedRows(*form), QList<int>({9, 10, 11}));
  }

  // With no archive chosen yet, Ctrl+L asks for one first, and a cancel
  // shows nothing.
  void TheListDialogAsksForTheArchive() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(ui.filters.size(), 1);
    QCOMPARE(ui.dialogs, 0);
    ui.nextFile = ArchiveWith({Entry("AB1234*")});
    int entries = -1;
    ui.onDialog = [&](QDialog& dialog) {
      if (auto* list = qobject_cast<TWatchListDialog*>(&dialog))
        entries = list->EntryTable->rowCount();
    };
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(entries, 1);
    QVERIFY(MarkingDone(*form));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单 1 张"));
  }
};

QTEST_MAIN(WatchWindowTest)
#include "watch_window_test.moc"
