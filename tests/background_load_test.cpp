// Large files load on a worker thread: the loaders' progress and stop, the
// window during such a load (controls off, progress on, nothing else
// changed), the result taken on the window's thread, the cancel button, and
// the record-count box shown there before anything changes; and nothing
// else acting on the notes on show until the load ends.
#include <QClipboard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "ArchiveSearch.h"
#include "CellText.h"
#include "Importer.h"
#include "Settings.h"
#include "WindowTest.h"

using namespace window_test;

namespace {

// A variant's file of `records` generated notes.
QString Generated(const QString& folder, const QString& name, TVariant v, uint64_t records) {
  const QString path = folder + "/" + name;
  if (!WriteGeneratedFile(QFile::encodeName(path).toStdString(), v, records)) return {};
  return path;
}

// Records enough for a file over the background threshold.
uint64_t BigCount(TVariant v) {
  return TMainForm::kBackgroundLoadBytes / LayoutOf(v).recordSize + 100;
}

QList<QWidget*> OpenControls(TMainForm& form) {
  return {form.Button1,      form.Button2,      form.Button3,      form.Button4,
          form.Button5,      form.Button6,      form.Button7,      form.Button8,
          form.RadioButton1, form.RadioButton2, form.RadioButton3, form.RadioButton4,
          form.RadioButton5, form.RadioButton6};
}

class TQuietNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {}
};

// The controls that act on the notes on show: the find bar and the grid's
// menu.
QList<QObject*> NoteControls(TMainForm& form) {
  return {form.FindBar,    form.FindBar->ArchiveButton, form.FindBar->SerialEdit,
          form.CopyAction, form.CopySerialAction,       form.SavePictureAction};
}

bool Enabled(QObject* control) {
  if (auto* widget = qobject_cast<QWidget*>(control)) return widget->isEnabled();
  return qobject_cast<QAction*>(control)->isEnabled();
}

void ClickHeader(TMainForm& form, int column) {
  QHeaderView* header = form.DrawGrid1->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(x, header->height() / 2));
}

// Runs `check` on the window's thread from the worker, and waits for it;
// false, and nothing run, when called on the window's thread itself.
template <class F>
bool OnWindowThread(QObject* form, F check) {
  if (QThread::currentThread() == form->thread()) return false;
  QMetaObject::invokeMethod(form, check, Qt::BlockingQueuedConnection);
  return true;
}

}  // namespace

class BackgroundLoadTest : public QObject {
  Q_OBJECT

  TWindowFixture fx_;

 private slots:
  void initTestCase() { CapFilesAndSettings(fx_.dir.path()); }
  void init() { ClearStores(); }

  // Every loader tells the callback of the body read, block by block, up to
  // the whole; a callback that says stop ends the load with the store as it
  // was.
  void loadersReportProgressAndStop_data() {
    QTest::addColumn<int>("variant");
    for (TVariant v : kAllVariants) QTest::newRow(LayoutOf(v).name) << int(v);
  }
  void loadersReportProgressAndStop() {
    QFETCH(int, variant);
    const TVariant v = TVariant(variant);
    const TVariantLayout& layout = LayoutOf(v);
    // Two blocks of 4 MB and some.
    const uint64_t records = (uint64_t{8} << 20) / layout.recordSize + 3;
    const QString path = Generated(fx_.dir.path(), "progress.fsn", v, records);
    QVERIFY(!path.isEmpty());
    const uint64_t body = records * layout.recordSize;
    TQuietNotice notice;
    TRecordSet set;
    QList<uint64_t> seen;
    const int status =
        LoadVariant(v, path.toStdString(), set.Refs(), notice, [&](uint64_t read, uint64_t total) {
          if (total != body) seen << 0;  // marks a wrong total
          seen << read;
          return true;
        });
    QCOMPARE(status, kLoadOk);
    QCOMPARE(ModeRecordCount(DisplayModeOf(v), set.View()), int(records));
    QVERIFY(seen.size() >= 3);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()) && seen.first() > 0);
    QCOMPARE(seen.last(), body);

    // Stopped at the second block: kLoadCancelled, the store as it was.
    TRecordSet kept;
    QVERIFY(LoadVariant(v, Generated(fx_.dir.path(), "small.fsn", v, 2).toStdString(), kept.Refs(),
                        notice) == kLoadOk);
    int calls = 0;
    QCOMPARE(LoadVariant(v, path.toStdString(), kept.Refs(), notice,
                         [&](uint64_t, uint64_t) { return ++calls < 2; }),
             kLoadCancelled);
    QCOMPARE(calls, 2);
    QCOMPARE(ModeRecordCount(DisplayModeOf(v), kept.View()), 2);
    QCOMPARE(QString(LoadStatusText(kLoadCancelled)), QString("the load was stopped"));
  }

  void progressAndCancelHiddenAtStart() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(!form->LoadProgress->isVisible());
    QVERIFY(!form->CancelLoadButton->isVisible());
    for (QWidget* w : OpenControls(*form)) QVERIFY(w->isEnabled());
  }

  // A small file loads on the window's thread, as ever; one over 8 MB on a
  // worker, while the window shows the earlier file, takes no other, and
  // shows its progress. The result comes in on the window's thread.
  void largeFileLoadsOnAWorker_data() {
    QTest::addColumn<bool>("large");
    QTest::newRow("small") << false;
    QTest::newRow("large") << true;
  }
  void largeFileLoadsOnAWorker() {
    QFETCH(bool, large);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    const QString before = form->Label_Info->text();
    const uint64_t records = large ? BigCount(TVariant::Zx) : 1000;
    const QString path = Generated(fx_.dir.path(), "zx.fsn", TVariant::Zx, records);
    QSignalSpy bar(form->LoadProgress, &QProgressBar::valueChanged);
    QThread* loaderThread = nullptr;
    bool checked = false;
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      loaderThread = QThread::currentThread();
      if (large)
        OnWindowThread(form.get(), [&] {
          for (QWidget* w : OpenControls(*form)) QVERIFY(!w->isEnabled());
          QVERIFY(!form->acceptDrops());
          QVERIFY(form->LoadProgress->isVisible());
          QVERIFY(form->CancelLoadButton->isVisible() && form->CancelLoadButton->isEnabled());
          // Nothing of the new file yet; the grid still paints the old one.
          QCOMPARE(form->Label_Info->text(), before);
          QCOMPARE(DisplayMode, 1);
          QCOMPARE(form->DrawGrid1->RowCount(), kCount + 1);
          QVERIFY(ZxRecords.empty());
          const QImage grid = GridImage(*form);
          QVERIFY(grid.copy(CellRect(*form, 4, 1)) != grid.copy(CellRect(*form, 4, 2)));
          checked = true;
        });
      return LoadVariant(v, p, stores, notice, progress);
    };
    QVERIFY(form->OpenFile(kButton6Row, path));
    QCOMPARE(loaderThread != QThread::currentThread(), large);
    QCOMPARE(checked, large);
    QCOMPARE(form->Label_Info->text(),
             QString("从文件中获取标准FSN内容成功，记录数量：%1").arg(records));
    QCOMPARE(DisplayMode, 3);
    QCOMPARE(form->DrawGrid1->RowCount(), int(records) + 1);
    QCOMPARE(form->Label_FileName->text(), path);
    QCOMPARE(ZxRecords.size(), size_t(records));
    QCOMPARE(QString::fromStdString(CellText(3, GlobalStores(), int(records), 4)),
             QString::fromStdString(GeneratedNote(TVariant::Zx, records - 1).serial));
    for (QWidget* w : OpenControls(*form)) QVERIFY(w->isEnabled());
    QVERIFY(form->acceptDrops());
    QVERIFY(!form->LoadProgress->isVisible());
    QVERIFY(!form->CancelLoadButton->isVisible());
    // The bar went up to the end, by steps.
    int most = 0, between = 0;
    for (const QList<QVariant>& value : bar) {
      most = std::max(most, value[0].toInt());
      between += value[0].toInt() > 0 && value[0].toInt() < 1000;
    }
    QCOMPARE(most, large ? 1000 : 0);
    QVERIFY(large ? between > 0 : between == 0);
  }

  // The cancel button, or closing the window, stops the load: the status
  // line says so, and nothing else changes.
  void cancelChangesOnlyTheStatusLine_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("cancel button") << false;
    QTest::newRow("window closed") << true;
  }
  void cancelChangesOnlyTheStatusLine() {
    QFETCH(bool, close);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    const QString path =
        Generated(fx_.dir.path(), "big.fsn", TVariant::Standard, BigCount(TVariant::Standard));
    int blocks = 0;
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      return LoadVariant(v, p, stores, notice, [&](uint64_t read, uint64_t total) {
        if (++blocks == 1)
          OnWindowThread(form.get(), [&] {
            if (close)
              form->close();
            else
              QTest::mouseClick(form->CancelLoadButton, Qt::LeftButton);
          });
        return progress(read, total);
      });
    };
    QVERIFY(!form->OpenFile(kButton1Row, path));
    QCOMPARE(blocks, 1);
    QCOMPARE(form->Label_Info->text(), QString("已取消加载"));
    QCOMPARE(StandardRecords.size(), size_t(kCount));
    QCOMPARE(DisplayMode, 1);
    QCOMPARE(form->DrawGrid1->RowCount(), kCount + 1);
    QCOMPARE(form->Label_FileName->text(), fx_.dir.path() + "/notes.fsn");
    for (QWidget* w : OpenControls(*form)) QVERIFY(w->isEnabled());
    QVERIFY(!form->LoadProgress->isVisible());
  }

  void failureChangesOnlyTheStatusLine() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    const QString path =
        Generated(fx_.dir.path(), "odd.fsn", TVariant::Standard, BigCount(TVariant::Standard));
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::Append));
      f.write("tail");
    }
    QThread* loaderThread = nullptr;
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      loaderThread = QThread::currentThread();
      return LoadVariant(v, p, stores, notice, progress);
    };
    QVERIFY(!form->OpenFile(kButton1Row, path));
    QVERIFY(loaderThread != QThread::currentThread());
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容失败，错误码：-2"));
    QCOMPARE(StandardRecords.size(), size_t(kCount));
    QCOMPARE(form->DrawGrid1->RowCount(), kCount + 1);
    QCOMPARE(form->Label_FileName->text(), fx_.dir.path() + "/notes.fsn");
  }

  // A header count that disagrees brings up the box on the window's thread
  // while the worker waits, before anything changes; the load then goes on,
  // or fails, by the variant's rule.
  void countBoxComesFirstOnTheWindowThread_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("status");
    QTest::newRow("standard: loads")
        << int(TVariant::Standard) << "从文件中获取标准FSN内容成功，记录数量：%1";
    QTest::newRow("grayscale: fails")
        << int(TVariant::Wrf) << "从文件中获取标准FSN内容失败，错误码：-1";
  }
  void countBoxComesFirstOnTheWindowThread() {
    QFETCH(int, variant);
    QFETCH(QString, status);
    const TVariant v = TVariant(variant);
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    const uint64_t records = BigCount(v);
    const QString path = Generated(fx_.dir.path(), "count.fsn", v, records);
    {
      // The header's count, one too many.
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.seek(LayoutOf(v).countOffset));
      const uint32_t wrong = uint32_t(records) + 1;
      f.write(reinterpret_cast<const char*>(&wrong), sizeof wrong);
    }
    std::atomic<bool> readAfterBox{false}, boxUp{false};
    form->Loader() = [&](TVariant lv, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      return LoadVariant(lv, p, stores, notice, [&](uint64_t read, uint64_t total) {
        readAfterBox = readAfterBox || (boxUp && read > 0);
        return progress(read, total);
      });
    };
    int boxes = 0;
    ui.onMessage = [&] {
      ++boxes;
      boxUp = true;
      QVERIFY(QThread::currentThread() == qApp->thread());
      QVERIFY(!readAfterBox);
      QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容成功，记录数量：12"));
      QCOMPARE(StandardRecords.size(), size_t(kCount));
      QVERIFY(WrfRecords.empty());
      QCOMPARE(DisplayMode, 1);
    };
    const bool loads = v != TVariant::Wrf;
    QCOMPARE(form->OpenFile(v == TVariant::Wrf ? kButton8Row : kButton1Row, path), loads);
    QCOMPARE(boxes, 1);
    QCOMPARE(ui.messages, QStringList{"FSN头填写的记录数量和实际文件尺寸不符合"});
    QCOMPARE(form->Label_Info->text(), loads ? status.arg(records) : status);
    QCOMPARE(form->DrawGrid1->RowCount(), loads ? int(records) + 1 : kCount + 1);
    QCOMPARE(readAfterBox.load(), loads);
  }

  // While a file loads, nothing acts on the notes on show, which the load
  // is about to replace, and nothing starts another load: the find bar and
  // the grid's menu are off, Ctrl+F, Ctrl+T, Ctrl+E, Ctrl+P and Ctrl+C do
  // nothing, nor does a header click, and every way in refuses. However
  // the load ends, all of it comes back.
  void nothingElseActsDuringALoad_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("barOpen");
    QTest::newRow("loads, the bar closed") << "loads" << false;
    QTest::newRow("loads, the bar open") << "loads" << true;
    QTest::newRow("fails, the bar open") << "fails" << true;
    QTest::newRow("cancelled, the bar closed") << "cancelled" << false;
    QTest::newRow("cancelled, the bar open") << "cancelled" << true;
  }
  void nothingElseActsDuringALoad() {
    QFETCH(QString, ending);
    QFETCH(bool, barOpen);
    TFakeUi ui;
    TSettings().SetArchivePath(QString());
    auto form = fx_.Loaded(ui);
    const QString fixture = form->Label_FileName->text();
    // Every file on a worker: the window's side is the same at any size.
    form->SetBackgroundLoadBytes(0);
    const QString path =
        fx_.Sample("next.fsn", TVariant::Standard, GeneratedNotes(TVariant::Standard, 5));
    if (ending == "fails") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::Append));
      f.write("tail");
    }
    if (barOpen) QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(form->FindBar->isVisible(), barOpen);
    form->DrawGrid1->setFocus();
    form->DrawGrid1->setCurrentIndex(form->DrawGrid1->model()->index(0, 4));
    QGuiApplication::clipboard()->setText("before");
    int loads = 0;
    bool held = false;
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      if (loads++ == 0)
        OnWindowThread(form.get(), [&] {
          held = true;
          for (QObject* control : NoteControls(*form))
            QVERIFY2(!Enabled(control),
                     qPrintable(control->objectName() + " " + control->metaObject()->className()));
          for (Qt::Key key : {Qt::Key_F, Qt::Key_T, Qt::Key_E, Qt::Key_P})
            QTest::keyClick(form.get(), key, Qt::ControlModifier);
          QTest::keyClick(form->DrawGrid1, Qt::Key_C, Qt::ControlModifier);
          ClickHeader(*form, 4);
          if (barOpen) {
            QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
            QTest::keyClicks(form->FindBar->SerialEdit, "fz");
          }
          // Called all the same, each refuses.
          form->OpenFindBar();
          form->ShowTotals();
          form->ExportShown();
          form->PrintShown();
          form->SearchArchive();
          form->CopySerials();
          form->SavePicture(1);
          form->SortByColumn(2);
          QVERIFY(!form->OpenFile(kButton1Row, fixture));
          QVERIFY(!form->OpenRecognisedFile(QFile::encodeName(fixture).toStdString()));
          QCOMPARE(form->FindBar->isVisible(), barOpen);
          QCOMPARE(form->FindBar->SerialEdit->text(), QString());
          QCOMPARE(ui.dialogs, 0);
          QCOMPARE(ui.saveTitles, QStringList());
          QCOMPARE(ui.printDialogs, 0);
          QCOMPARE(ui.filters, QStringList());
          QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
          QCOMPARE(ShownRecords(*form), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
          QCOMPARE(form->DrawGrid1->SortMarkColumn(), -1);
          if (ending == "cancelled") QTest::mouseClick(form->CancelLoadButton, Qt::LeftButton);
        });
      return LoadVariant(v, p, stores, notice, progress);
    };
    QCOMPARE(form->OpenFile(kButton1Row, path), ending == "loads");
    QVERIFY(held);
    QCOMPARE(loads, 1);
    QCOMPARE(form->Label_FileName->text(), ending == "loads" ? path : fixture);
    QCOMPARE(form->FindBar->isVisible(), barOpen && ending != "loads");

    // All back: the keys, the menu, the bar, the header.
    for (QObject* control : NoteControls(*form)) QVERIFY(Enabled(control));
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->FindBar->isVisible());
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(ui.dialogs, 1);
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(ui.saveTitles, QStringList{"导出"});
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(ui.printDialogs, 1);
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.filters.size(), 1);
    form->DrawGrid1->setFocus();
    form->DrawGrid1->setCurrentIndex(form->DrawGrid1->model()->index(0, 4));
    QTest::keyClick(form->DrawGrid1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             ending == "loads"
                 ? QString::fromStdString(GeneratedNote(TVariant::Standard, 0).serial) + "\n"
                 : QString("FZ12345678\n"));
    ClickHeader(*form, 4);
    QCOMPARE(form->DrawGrid1->SortMarkColumn(), 4);
  }

  // A hit of the archive's list opens its file in the background; a second
  // hit chosen meanwhile does not start a load inside that one.
  void anArchiveHitWaitsForTheLoadUnderWay() {
    const QString first = fx_.Sample("hit-first.fsn", TVariant::Standard, FixtureNotes());
    std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Standard, 3);
    notes[2].serial = "AB12777777";
    const QString second = fx_.Sample("hit-second.fsn", TVariant::Standard, notes);
    const QString db = fx_.dir.path() + "/hits.sqlite";
    {
      std::string error;
      auto archive = OpenArchive(db.toStdString(), TOpenMode::Create, error);
      QVERIFY2(archive, error.c_str());
      TImportOptions options;
      options.takeFresh = true;
      for (const QString& f : {first, second})
        QCOMPARE(ImportFile(*archive, f.toStdString(), options).status, TImportStatus::Imported);
    }
    TSettings().SetArchivePath(db);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->SetBackgroundLoadBytes(0);
    QStringList loaded;
    int held = 0;
    TArchiveHitsDialog* hits = nullptr;
    int firstHit = -1, secondHit = -1;
    // Enter on a hit of the list, as the operator chooses one.
    const auto choose = [&](int row) {
      hits->Table->setCurrentIndex(hits->Table->model()->index(row, 0));
      QTest::keyClick(hits->Table, Qt::Key_Return);
    };
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      loaded << QFileInfo(QString::fromStdString(p)).fileName();
      if (loaded.size() == 1)
        OnWindowThread(form.get(), [&] {
          ++held;
          choose(firstHit);
          QCoreApplication::processEvents();
        });
      return LoadVariant(v, p, stores, notice, progress);
    };
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(form->FindBar->SerialEdit, "AB12*");
    QTest::mouseClick(form->FindBar->ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.shownDialogs.size(), 1);
    hits = qobject_cast<TArchiveHitsDialog*>(ui.shownDialogs[0].data());
    QVERIFY(hits);
    const QAbstractItemModel* list = hits->Table->model();
    QCOMPARE(list->rowCount(), 2);
    for (int r = 0; r < 2; ++r)
      (QFileInfo(list->index(r, 0).data().toString()).fileName() == "hit-second.fsn" ? secondHit
                                                                                     : firstHit) =
          r;
    QVERIFY(firstHit >= 0 && secondHit >= 0);
    choose(secondHit);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(held, 1);
    QCOMPARE(loaded, QStringList{"hit-second.fsn"});
    QCOMPARE(form->Label_FileName->text(), second);
    QCOMPARE(StandardRecords.size(), size_t(3));
    QCOMPARE(form->DrawGrid1->currentIndex().row() + 1, 3);
  }

  // A drop that comes in while a large file loads (queued just before the
  // controls went off) waits for the load's end, then opens.
  void dropDuringALoadWaitsForItsEnd() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    const QString big = Generated(fx_.dir.path(), "big.fsn", TVariant::Standard,
                                  BigCount(TVariant::Standard));
    const QString small = Generated(fx_.dir.path(), "small.fsn", TVariant::Standard, 3);
    bool waited = false;
    form->Loader() = [&](TVariant v, const std::string& p, const TStoreRefs& stores,
                         TLoadNotice& notice, const TLoadProgress& progress) {
      if (p == big.toStdString())
        OnWindowThread(form.get(), [&] {
          form->WMDropFiles({small.toStdString()});
          waited = StandardRecords.empty() && form->Label_Info->text() == "操作提示";
        });
      return LoadVariant(v, p, stores, notice, progress);
    };
    QVERIFY(form->OpenFile(kButton1Row, big));
    QVERIFY(waited);
    QCOMPARE(form->Label_FileName->text(), big);
    QCoreApplication::processEvents();
    QCOMPARE(form->Label_FileName->text(), small);
    QCOMPARE(StandardRecords.size(), size_t(3));
  }

  // A drop goes on after a large file as after a small one, and stops at the
  // first that fails.
  void dropGoesOnAfterALargeFile() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    const QString small = Generated(fx_.dir.path(), "a.fsn", TVariant::Standard, 3);
    const QString big =
        Generated(fx_.dir.path(), "b.fsn", TVariant::Standard, BigCount(TVariant::Standard));
    const QString small2 = Generated(fx_.dir.path(), "c.fsn", TVariant::Standard, 5);
    const QString bad = fx_.Write("d.fsn", std::vector<unsigned char>(40, 1));
    form->WMDropFiles({small.toStdString(), big.toStdString(), small2.toStdString(),
                       bad.toStdString(), small.toStdString()});
    QCOMPARE(form->Label_Info->text(), QString("从文件中获取标准FSN内容失败，错误码：-2"));
    QCOMPARE(form->Label_FileName->text(), small2);
    QCOMPARE(StandardRecords.size(), size_t(5));
    form->WMDropFiles({small.toStdString(), big.toStdString()});
    QCOMPARE(form->Label_FileName->text(), big);
    QCOMPARE(StandardRecords.size(), size_t(BigCount(TVariant::Standard)));
  }
};

QTEST_MAIN(BackgroundLoadTest)
#include "background_load_test.moc"
