// The find bar driven through its widgets: Ctrl+F, typing a serial
// fragment, the result boxes, the denomination list, the time range, Esc,
// the totals line; and the grid's rows showing their own notes throughout.
#include <QBarCategoryAxis>
#include <QChart>
#include <QRegularExpression>
#include <QValueAxis>
#include <QtTest>

#include "CellPaint.h"
#include "CellText.h"
#include "Fsn2Jpg.h"
#include "NoteListPrint.h"
#include "TotalsDialog.h"
#include "WindowTest.h"

using namespace window_test;

namespace {

// The records (1-based, file order) whose serial holds the fragment, by Qt's
// own wildcard matching, any case.
QList<int> MatchingRecords(const QString& fragment) {
  const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                  fragment, QRegularExpression::UnanchoredWildcardConversion),
                              QRegularExpression::CaseInsensitiveOption);
  QList<int> rows;
  for (int i = 0; i < kCount; ++i)
    if (fragment.isEmpty() || re.match(QString::fromLatin1(kRows[i].serial)).hasMatch())
      rows << i + 1;
  return rows;
}

QList<int> AllRecords() { return MatchingRecords(QString()); }

// `records` in the order a click on the header of `column` gives, by the
// fixture's own fields; equal notes keep their order in the file.
QList<int> Sorted(QList<int> records, int column, bool descending) {
  auto key = [column](int record) -> qint64 {
    const TFixtureRow& r = kRows[record - 1];
    switch (column) {
      case 2:
        return r.value;
      case 6:
        return r.hour * 60 + r.minute;
      case 7:
        return r.authFlag <= 3 ? r.authFlag : 4;  // suspect, genuine, damaged, worn, other
    }
    return 0;
  };
  auto less = [&](int a, int b) {
    if (column == 4) return QString(kRows[a - 1].serial) < QString(kRows[b - 1].serial);
    return key(a) < key(b);
  };
  if (descending)
    std::stable_sort(records.begin(), records.end(), [&](int a, int b) { return less(b, a); });
  else
    std::stable_sort(records.begin(), records.end(), less);
  return records;
}

// Lets the layouts take a change: one inside the find bar reaches the
// window's layout a posted event later.
void SettleLayouts() {
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void ClickHeader(TMainForm& form, int column) {
  QHeaderView* header = form.DrawGrid1->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(x, header->height() / 2));
}

// Cell (column, row) as the window's draw handler draws it on white.
QImage DrawnCell(TMainForm& form, int column, int row) {
  QImage image(form.DrawGrid1->ColWidth(column), 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  form.DrawGrid1DrawCell(painter, image.rect(), column, row);
  return image;
}

// A text as a data cell draws it on white.
QImage DrawnText(TMainForm& form, int column, const QString& text) {
  QImage image(form.DrawGrid1->ColWidth(column), 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(form.DrawGrid1->font());
  painter.setPen(kDataTextColor);
  DrawCellText(painter, image.rect(), text);
  return image;
}

}  // namespace

class FindBarTest : public QObject {
  Q_OBJECT

  TWindowFixture fx_;

  std::unique_ptr<TMainForm> Loaded(TFakeUi& ui) { return fx_.Loaded(ui); }
  void CtrlF(TMainForm& form) { QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier); }

 private slots:
  void initTestCase() { CapFilesAndSettings(fx_.dir.path()); }
  void init() { ClearStores(); }

  void hiddenAtStartOpenedByCtrlF() {
    TFakeUi ui;
    auto form = Loaded(ui);
    QVERIFY(!form->FindBar->isVisible());
    QVERIFY(!form->NoteTableBuilt());
    form->DrawGrid1->setFocus();
    CtrlF(*form);
    QVERIFY(form->FindBar->isVisible());
    QVERIFY(form->NoteTableBuilt());
    QCOMPARE(QApplication::focusWidget(), form->FindBar->SerialEdit);
    // Below the grid.
    QVERIFY(form->FindBar->geometry().top() >= form->DrawGrid1->geometry().bottom());
    QStringList captions;
    for (QLabel* label : form->FindBar->findChildren<QLabel*>())
      if (label->buddy() == form->FindBar->SerialEdit) captions << label->text();
    QCOMPARE(captions, QStringList{"冠字号"});
    // The denominations of the file, ascending, after "全部".
    QStringList values;
    for (int i = 0; i < form->FindBar->ValueCombo->count(); ++i)
      values << form->FindBar->ValueCombo->itemText(i);
    QCOMPARE(values, QStringList({"全部", "1", "5", "10", "20", "50", "100"}));
    // Nothing is filtered yet.
    QCOMPARE(ShownRecords(*form), AllRecords());
  }

  // The table is built on first use after a load and dropped by the next load.
  void noteTableIsBuiltLazilyAndDroppedOnLoad() {
    TFakeUi ui;
    auto form = Loaded(ui);
    QVERIFY(!form->NoteTableBuilt());
    CtrlF(*form);
    QVERIFY(form->NoteTableBuilt());
    QCOMPARE(form->NoteTable().Size(), size_t(kCount));
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("three", TVariant::Standard,
                                                   GeneratedNotes(TVariant::Standard, 3))));
    QVERIFY(!form->NoteTableBuilt());
    // A load shows the whole file in its order, the bar closed.
    QVERIFY(!form->FindBar->isVisible());
    QCOMPARE(ShownRecords(*form), QList<int>({1, 2, 3}));
    CtrlF(*form);
    QCOMPARE(form->NoteTable().Size(), size_t(3));
  }

  // Each key narrows the grid at once to the notes whose serial holds what
  // has been typed so far.
  void typingNarrowsAsYouType_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("digits") << "1234";
    QTest::newRow("lower case") << "fz0";
    QTest::newRow("question mark") << "1?1";
    QTest::newRow("star") << "ab*8";
    QTest::newRow("stars between") << "*5*9*";
    QTest::newRow("nothing matches") << "zq";
  }
  void typingNarrowsAsYouType() {
    QFETCH(QString, typed);
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    QLineEdit* edit = form->FindBar->SerialEdit;
    for (int n = 1; n <= typed.size(); ++n) {
      QTest::keyClick(edit, typed[n - 1].toLatin1());
      const QList<int> expected = MatchingRecords(typed.left(n));
      QCOMPARE(ShownRecords(*form), expected);
      QCOMPARE(form->DrawGrid1->RowCount(), int(expected.size()) + 1);
    }
    QVERIFY(MatchingRecords(typed).size() < kCount);
    // The row-number column shows each note's row in the file.
    for (int r = 1; r < form->DrawGrid1->RowCount(); ++r) {
      const int record = form->DrawGrid1->RecordRow(r);
      QCOMPARE(DrawnCell(*form, 0, r), DrawnText(*form, 0, QString::number(record)));
      QCOMPARE(DrawnCell(*form, 4, r), DrawnText(*form, 4, kRows[record - 1].serial));
    }
  }

  // 近似 lets each character of the fragment match those sorters read for
  // it (0 O D Q, 1 I L, 2 Z, 5 S, 6 G, 8 B, U V), either way round; a
  // character simply wrong never matches in the grid. Without it, only the
  // text itself.
  void tolerantFindsConfusableCharacters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("plain");     // shown without 近似
    QTest::addColumn<QList<int>>("tolerant");  // with it
    QTest::newRow("B8O") << "B8O" << QList<int>{4} << QList<int>{1, 2, 3, 4, 7};
    QTest::newRow("880") << "880" << QList<int>{2} << QList<int>{1, 2, 3, 4, 7};
    QTest::newRow("lower case") << "b8o" << QList<int>{4} << QList<int>{1, 2, 3, 4, 7};
    QTest::newRow("wildcard") << "B?I" << QList<int>{} << QList<int>{1, 2, 3, 4, 5, 7};
    QTest::newRow("one off is no match") << "AA8B1" << QList<int>{} << QList<int>{5};
    QTest::newRow("S6") << "S6" << QList<int>{} << QList<int>{1, 6};
  }
  void tolerantFindsConfusableCharacters() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, plain);
    QFETCH(QList<int>, tolerant);
    const char* serials[] = {"AB80123456", "AA88012345", "AA8B012345", "AAB8O12345",
                             "AA88112345", "AA12345678", "aa8bo12345"};
    std::vector<TSampleNote> notes;
    for (const char* serial : serials) {
      notes.emplace_back();
      notes.back().serial = serial;
    }
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("misread.fsn", TVariant::Standard, notes)));
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    QVERIFY(!bar->TolerantBox->isChecked());
    QCOMPARE(bar->TolerantBox->text(), QString("近似"));
    QVERIFY(bar->TolerantBox->toolTip().contains("0 O D Q"));
    QTest::keyClicks(bar->SerialEdit, typed);
    QCOMPARE(ShownRecords(*form), plain);
    // The box re-runs the find at once, either way, as a key typed does.
    QTest::mouseClick(bar->TolerantBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), tolerant);
    QCOMPARE(form->DrawGrid1->RowCount(), int(tolerant.size()) + 1);
    QTest::mouseClick(bar->TolerantBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), plain);
  }

  // Toggling 近似 shows the other rows at once, counted in the count line
  // and in the status bar, which says 近似 while it works on a fragment. Esc
  // clears the fields but keeps 近似: it says how to match, not what.
  void tolerantToggledRefilters() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    // No serial of the fixture holds OI; by 近似, those holding 01 (KC00012345,
    // AB00000001, FZ00000123, EW01234560) and RD12121212, its D read as 0.
    QTest::keyClicks(bar->SerialEdit, "OI");
    QCOMPARE(ShownRecords(*form), QList<int>{});
    QCOMPARE(form->StatusFind->text(), QString("查找栏：显示 0 / 共 12"));
    QTest::mouseClick(bar->TolerantBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>({3, 6, 8, 10, 11}));
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 5 / 共 12 张，金额 241"));
    QCOMPARE(form->StatusFind->text(), QString("查找栏：近似，显示 5 / 共 12"));
    QTest::mouseClick(bar->TolerantBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>{});
    QCOMPARE(form->StatusFind->text(), QString("查找栏：显示 0 / 共 12"));
    QTest::mouseClick(bar->TolerantBox, Qt::LeftButton);
    QTest::keyClick(bar->SerialEdit, Qt::Key_Escape);
    QCOMPARE(ShownRecords(*form), AllRecords());
    CtrlF(*form);
    QCOMPARE(bar->SerialEdit->text(), QString());
    QVERIFY(bar->TolerantBox->isChecked());
    QCOMPARE(form->StatusFind->text(), QString("查找栏：打开"));
    QTest::keyClicks(bar->SerialEdit, "OI");
    QCOMPARE(ShownRecords(*form), QList<int>({3, 6, 8, 10, 11}));
  }

  void resultBoxesNarrowTheResults_data() {
    QTest::addColumn<QList<int>>("unchecked");  // indices of 真币 疑币 残币 旧币 其它
    QTest::addColumn<QList<int>>("flags");      // the auth flags still shown
    QTest::newRow("no genuine") << QList<int>{0} << QList<int>{0, 2, 3, 7};
    QTest::newRow("only suspect") << QList<int>{0, 2, 3, 4} << QList<int>{0};
    QTest::newRow("only other") << QList<int>{0, 1, 2, 3} << QList<int>{7};
    QTest::newRow("damaged and worn") << QList<int>{0, 1, 4} << QList<int>{2, 3};
    QTest::newRow("none") << QList<int>{0, 1, 2, 3, 4} << QList<int>{};
  }
  void resultBoxesNarrowTheResults() {
    QFETCH(QList<int>, unchecked);
    QFETCH(QList<int>, flags);
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    const QStringList captions = {"真币", "疑币", "残币", "旧币", "其它"};
    for (int i = 0; i < 5; ++i) QCOMPARE(form->FindBar->ResultBoxes[i]->text(), captions[i]);
    for (int i : unchecked) QTest::mouseClick(form->FindBar->ResultBoxes[i], Qt::LeftButton);
    QList<int> expected;
    for (int i = 0; i < kCount; ++i)
      if (flags.contains(kRows[i].authFlag)) expected << i + 1;
    QCOMPARE(ShownRecords(*form), expected);
  }

  // The fields combine: a fragment, a denomination and a time range.
  void denominationAndTimeRange() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    bar->ValueCombo->setCurrentIndex(bar->ValueCombo->findText("100"));
    QCOMPARE(ShownRecords(*form), QList<int>({1, 7, 8, 10, 12}));
    // The time fields start at the file's first and last time stamps.
    QCOMPARE(bar->FromEdit->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
             QString("2024-03-15 08:00:00"));
    QCOMPARE(bar->ToEdit->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
             QString("2024-03-15 13:30:00"));
    QVERIFY(!bar->FromEdit->isEnabled());
    QTest::mouseClick(bar->FromBox, Qt::LeftButton);
    QVERIFY(bar->FromEdit->isEnabled());
    bar->FromEdit->setTime(QTime(11, 0));  // both ends are included
    QCOMPARE(ShownRecords(*form), QList<int>({7, 8, 10, 12}));
    QTest::mouseClick(bar->ToBox, Qt::LeftButton);
    bar->ToEdit->setTime(QTime(12, 30));
    QCOMPARE(ShownRecords(*form), QList<int>({7, 8, 10}));
    QTest::keyClicks(bar->SerialEdit, "12");
    QCOMPARE(ShownRecords(*form), QList<int>({7, 8, 10}));
    QTest::keyClicks(bar->SerialEdit, "1");
    QCOMPARE(ShownRecords(*form), QList<int>({10}));
    // Unchecking a time box lifts its limit.
    QTest::keyClick(bar->SerialEdit, Qt::Key_Backspace);
    QTest::mouseClick(bar->FromBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>({1, 7, 8, 10}));
  }

  // Esc clears every field and closes the bar; the whole file is back.
  void escapeClearsAndCloses_data() {
    QTest::addColumn<bool>("fromCombo");
    QTest::newRow("from the serial field") << false;
    QTest::newRow("from the denomination list") << true;
  }
  void escapeClearsAndCloses() {
    QFETCH(bool, fromCombo);
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    QTest::keyClicks(bar->SerialEdit, "fz");
    QTest::mouseClick(bar->ResultBoxes[1], Qt::LeftButton);
    bar->ValueCombo->setCurrentIndex(bar->ValueCombo->findText("100"));
    QCOMPARE(ShownRecords(*form), QList<int>({1}));
    QWidget* target = fromCombo ? static_cast<QWidget*>(bar->ValueCombo) : bar->SerialEdit;
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(ShownRecords(*form), AllRecords());
    QVERIFY(!form->DrawGrid1->ShowsChosenRows());
    CtrlF(*form);
    QCOMPARE(bar->SerialEdit->text(), QString());
    QVERIFY(bar->ResultBoxes[1]->isChecked());
    QCOMPARE(bar->ValueCombo->currentIndex(), 0);
    QCOMPARE(ShownRecords(*form), AllRecords());
  }

  void totalsLineCountsWhatIsShown() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    QLabel* line = form->FindBar->TotalsLabel;
    QCOMPARE(line->text(), QString("显示 12 / 共 12 张，金额 656"));
    QTest::keyClicks(form->FindBar->SerialEdit, "fz");
    QCOMPARE(line->text(), QString("显示 3 / 共 12 张，金额 210"));
    QTest::keyClicks(form->FindBar->SerialEdit, "x");
    QCOMPARE(line->text(), QString("显示 0 / 共 12 张，金额 0"));
  }

  // A count line too long for one row with the controls (a thousand notes,
  // some counted twice), with a time message before it or not, wraps the
  // bar onto a second row: the window keeps its designed width, everything
  // in the bar (the close button too) lies inside it, the count line whole;
  // and closing the bar leaves the width as it was.
  void longCountLineWrapsAndKeepsTheWidth_data() {
    QTest::addColumn<bool>("fromPastTheEnd");
    QTest::newRow("count line") << false;
    QTest::newRow("count line after a time message") << true;
  }
  void longCountLineWrapsAndKeepsTheWidth() {
    QFETCH(bool, fromPastTheEnd);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Standard, 990);
    for (size_t i = 0; i < 10; ++i) notes.push_back(notes[i]);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("thousand.fsn", TVariant::Standard, notes)));
    QCoreApplication::processEvents();
    const int width = form->width();
    QCOMPARE(width, 1336);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    if (fromPastTheEnd) {
      QTest::mouseClick(bar->FromBox, Qt::LeftButton);
      bar->FromEdit->setDateTime(bar->ToEdit->dateTime().addSecs(3600));
      QVERIFY(bar->TotalsLabel->text().startsWith("“从”晚于本文件最后的时间"));
    }
    QVERIFY2(bar->TotalsLabel->text().contains(fromPastTheEnd ? "，重复 0 张" : "，重复 20 张"),
             qPrintable(bar->TotalsLabel->text()));
    SettleLayouts();
    // In one row the bar would not fit the window.
    QVERIFY2(bar->sizeHint().width() > width, qPrintable(QString::number(bar->sizeHint().width())));
    QCOMPARE(form->width(), width);
    QVERIFY(form->minimumSize().width() <= width);
    QVERIFY(bar->Rows() >= 2);
    const QRect inForm(bar->mapTo(form.get(), QPoint()), bar->size());
    QVERIFY(form->rect().contains(inForm));
    QVERIFY(inForm.bottom() < form->StatusBar->geometry().top());
    QVERIFY(inForm.top() >= form->DrawGrid1->geometry().bottom());
    QList<QWidget*> parts = bar->TabOrder();
    parts << bar->TotalsLabel;
    for (QWidget* part : parts) {
      const QRect r(part->mapTo(bar, QPoint()), part->size());
      QVERIFY2(part->isVisible() && bar->rect().contains(r),
               qPrintable(QString("%1 at %2,%3 %4x%5 in %6x%7")
                              .arg(part->metaObject()->className())
                              .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                              .arg(bar->width()).arg(bar->height())));
    }
    QVERIFY(bar->TotalsLabel->width() >= bar->TotalsLabel->sizeHint().width());
    QVERIFY(bar->CloseButton->width() >= bar->CloseButton->sizeHint().width());
    // Nothing in the bar lies over anything else.
    for (qsizetype i = 0; i < parts.size(); ++i)
      for (qsizetype j = i + 1; j < parts.size(); ++j) {
        const QRect a(parts[i]->mapTo(bar, QPoint()), parts[i]->size());
        const QRect b(parts[j]->mapTo(bar, QPoint()), parts[j]->size());
        QVERIFY2(!a.intersects(b), qPrintable(QString("%1 %2").arg(i).arg(j)));
      }
    QTest::keyClick(bar->SerialEdit, Qt::Key_Escape);
    SettleLayouts();
    QCOMPARE(form->width(), width);
  }

  // With room for everything (a window widened by hand), the bar keeps to
  // one row, the count line at its right end beside the close button; at
  // the designed width the count line has a row of its own below the
  // controls, still at the right.
  void wideWindowKeepsTheBarInOneRow() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    SettleLayouts();
    TFindBar* bar = form->FindBar;
    QCOMPARE(form->width(), 1336);
    QCOMPARE(bar->Rows(), 2);
    const int rowOne = bar->ArchiveButton->mapTo(bar, QPoint()).y();
    QVERIFY(bar->TotalsLabel->mapTo(bar, QPoint()).y() > rowOne + bar->ArchiveButton->height() / 2);
    QCOMPARE(bar->TotalsLabel->mapTo(bar, QPoint()).x() + bar->TotalsLabel->width(),
             bar->CloseButton->x() - 6);
    form->resize(bar->sizeHint().width(), form->height());
    SettleLayouts();
    QCOMPARE(bar->Rows(), 1);
    const QRect line(bar->TotalsLabel->mapTo(bar, QPoint()), bar->TotalsLabel->size());
    const QRect close(bar->CloseButton->mapTo(bar, QPoint()), bar->CloseButton->size());
    QVERIFY(line.right() < close.left());
    QVERIFY(close.left() - line.right() <= 12);
    QVERIFY(line.top() < close.bottom() && close.top() < line.bottom());
  }

  // Times that leave every timed note out say why, in the count line and in
  // the status bar, and the message goes with its reason; times that leave
  // notes in say nothing. The fixture's notes run from 08:00 to 13:30.
  void timesOutsideTheFileSaySo_data() {
    QTest::addColumn<QString>("from");  // "HH:mm" on the day of the notes; empty: unchecked
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("problem");  // empty for none
    QTest::addColumn<int>("shown");
    QTest::newRow("从 after 到") << "12:00"
                                 << "09:00"
                                 << "“从”晚于“到”" << 0;
    QTest::newRow("从 after the last note") << "14:00"
                                            << ""
                                            << "“从”晚于本文件最后的时间 2024-03-15 13:30:00" << 0;
    QTest::newRow("到 before the first note")
        << ""
        << "07:59"
        << "“到”早于本文件最早的时间 2024-03-15 08:00:00" << 0;
    QTest::newRow("both past the end, 从 after 到") << "23:00"
                                                    << "22:00"
                                                    << "“从”晚于“到”" << 0;
    QTest::newRow("从 at the last note") << "13:30"
                                         << ""
                                         << "" << 1;
    QTest::newRow("到 at the first note") << ""
                                          << "08:00"
                                          << "" << 1;
    QTest::newRow("before and after the file") << "07:00"
                                               << "14:00"
                                               << "" << kCount;
  }
  void timesOutsideTheFileSaySo() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, problem);
    QFETCH(int, shown);
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    const QString loaded = form->StatusBar->currentMessage();
    auto set = [](QCheckBox* box, QDateTimeEdit* edit, const QString& hhmm) {
      if (hhmm.isEmpty()) return;
      QTest::mouseClick(box, Qt::LeftButton);
      edit->setTime(QTime::fromString(hhmm, "HH:mm"));
    };
    set(bar->FromBox, bar->FromEdit, from);
    set(bar->ToBox, bar->ToEdit, to);
    QCOMPARE(ShownRecords(*form).size(), shown);
    const QString count = QString("显示 %1 / 共 12 张").arg(shown);
    if (problem.isEmpty()) {
      QVERIFY2(bar->TotalsLabel->text().startsWith(count), qPrintable(bar->TotalsLabel->text()));
      QCOMPARE(form->StatusBar->currentMessage(), loaded);
      return;
    }
    QVERIFY2(bar->TotalsLabel->text().startsWith(problem + "：" + count),
             qPrintable(bar->TotalsLabel->text()));
    QCOMPARE(form->StatusBar->currentMessage(), problem);
    // Unchecking the boxes lifts the limits, and the message goes.
    if (!from.isEmpty()) QTest::mouseClick(bar->FromBox, Qt::LeftButton);
    if (!to.isEmpty()) QTest::mouseClick(bar->ToBox, Qt::LeftButton);
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 12 / 共 12 张，金额 656"));
    QCOMPARE(form->StatusBar->currentMessage(), QString());
  }

  // An hour typed into 从 beyond the file's last note, as an operator types
  // it: the section selected, digits over it.
  void hourTypedPastTheFileSaysSo() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    QTest::mouseClick(bar->FromBox, Qt::LeftButton);
    bar->FromEdit->setFocus();
    bar->FromEdit->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(bar->FromEdit, "15");
    QCOMPARE(bar->FromEdit->time().hour(), 15);
    QCOMPARE(ShownRecords(*form), QList<int>{});
    QCOMPARE(form->StatusBar->currentMessage(),
             QString("“从”晚于本文件最后的时间 2024-03-15 13:30:00"));
    bar->FromEdit->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(bar->FromEdit, "12");
    QCOMPARE(ShownRecords(*form), QList<int>({9, 10, 11, 12}));
    QCOMPARE(form->StatusBar->currentMessage(), QString());
  }

  // The count line groups thousands the same way whatever the locale.
  void countLineGroupsThousands() {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("many.fsn", TVariant::Standard,
                                                   GeneratedNotes(TVariant::Standard, 1234))));
    CtrlF(*form);
    const QRegularExpression line("^显示 ([0-9,]+) / 共 1,234 张，金额 [0-9]{1,3}(,[0-9]{3})*$");
    QVERIFY2(line.match(form->FindBar->TotalsLabel->text()).hasMatch(),
             qPrintable(form->FindBar->TotalsLabel->text()));
    QCOMPARE(line.match(form->FindBar->TotalsLabel->text()).captured(1), QString("1,234"));
    // A fragment that leaves fewer than a thousand: no separator in that count.
    QTest::keyClicks(form->FindBar->SerialEdit, "FZ");  // one serial in eight or so
    const QString shown = line.match(form->FindBar->TotalsLabel->text()).captured(1);
    QCOMPARE(shown, QString::number(ShownRecords(*form).size()));
    QVERIFY(ShownRecords(*form).size() < 1000);
    QVERIFY(!ShownRecords(*form).isEmpty());
  }

  // The serial field's clear button is there while the field holds text,
  // and goes with the text, however it goes.
  void clearButtonGoesWithTheText() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    QLineEdit* edit = form->FindBar->SerialEdit;
    QList<QToolButton*> buttons = edit->findChildren<QToolButton*>();
    QCOMPARE(buttons.size(), 1);
    QToolButton* clear = buttons[0];
    auto shown = [clear] {
      QCoreApplication::processEvents();
      return clear->isVisible() && clear->property("opacity").toReal() > 0;
    };
    QVERIFY(!shown());
    QTest::keyClicks(edit, "fz");
    QVERIFY(shown());
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(!shown());
    QTest::keyClicks(edit, "ab");
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(ShownRecords(*form), AllRecords());
    QVERIFY(!shown());
    // Esc empties the field with the bar closed; opened again, no button.
    QTest::keyClicks(edit, "ab");
    QTest::keyClick(edit, Qt::Key_Escape);
    CtrlF(*form);
    QVERIFY(!shown());
  }

  // The status bar's find section: closed, open, and what a filter shows of
  // all; Esc closes it again.
  void statusBarTellsTheFindBarsState() {
    TFakeUi ui;
    auto form = Loaded(ui);
    QCOMPARE(form->StatusFind->text(), QString("查找栏：关闭"));
    CtrlF(*form);
    QCOMPARE(form->StatusFind->text(), QString("查找栏：打开"));
    QTest::keyClicks(form->FindBar->SerialEdit, "fz");
    QCOMPARE(form->StatusFind->text(), QString("查找栏：显示 3 / 共 12"));
    ClickHeader(*form, 4);  // a sort keeps the count
    QCOMPARE(form->StatusFind->text(), QString("查找栏：显示 3 / 共 12"));
    QTest::mouseClick(form->FindBar->ResultBoxes[0], Qt::LeftButton);  // 真币 out
    QCOMPARE(form->StatusFind->text(), QString("查找栏：显示 2 / 共 12"));
    QTest::keyClick(form->FindBar->SerialEdit, Qt::Key_Escape);
    QCOMPARE(form->StatusFind->text(), QString("查找栏：关闭"));
    // A new file closes the bar, and the section says so.
    CtrlF(*form);
    QVERIFY(
        form->OpenFile(kButton1Row, fx_.Sample("again.fsn", TVariant::Standard, FixtureNotes())));
    QCOMPARE(form->StatusFind->text(), QString("查找栏：关闭"));
  }

  void amountsGroupThousands_data() {
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0ull << "0";
    QTest::newRow("999") << 999ull << "999";
    QTest::newRow("5200") << 5200ull << "5,200";
    QTest::newRow("1000000") << 1000000ull << "1,000,000";
    QTest::newRow("largest") << 18446744073709551615ull << "18,446,744,073,709,551,615";
  }
  void amountsGroupThousands() {
    QFETCH(qulonglong, value);
    QFETCH(QString, text);
    QCOMPARE(GroupedNumber(value), text);
  }

  // Ctrl+T counts the notes on show: by currency and denomination, by
  // result, the first and last serial, and a bar per denomination.
  void totalsDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("sortedBy");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QList<qreal>>("bars");
    QTest::newRow("whole file") << QString() << -1 << "显示 12 / 共 12 张，金额 656"
                                << QStringList{"CNY|1|1|1",      "CNY|5|1|5",    "CNY|10|1|10",
                                               "CNY|20|2|40",    "CNY|50|2|100", "CNY|100|5|500",
                                               "CNY|合计|12|656"}
                                << QStringList{"疑币|2|150", "真币|6|371", "残币|2|120",
                                               "旧币|1|10", "其它|1|5", "合计|12|656"}
                                << "首张冠字号：FZ12345678"
                                << "末张冠字号：AB88812388"
                                << QStringList{"1", "5", "10", "20", "50", "100"}
                                << QList<qreal>{1, 1, 1, 2, 2, 5};
    QTest::newRow("filtered") << "fz" << -1 << "显示 3 / 共 12 张，金额 210"
                              << QStringList{"CNY|10|1|10", "CNY|100|2|200", "CNY|合计|3|210"}
                              << QStringList{"疑币|1|100", "真币|1|100", "旧币|1|10",
                                             "合计|3|210"}
                              << "首张冠字号：FZ12345678"
                              << "末张冠字号：FZ00000123" << QStringList{"10", "100"}
                              << QList<qreal>{1, 2};
    // The first and last serial are those of the rows as ordered.
    QTest::newRow("sorted by serial")
        << "fz" << 4 << "显示 3 / 共 12 张，金额 210"
        << QStringList{"CNY|10|1|10", "CNY|100|2|200", "CNY|合计|3|210"}
        << QStringList{"疑币|1|100", "真币|1|100", "旧币|1|10", "合计|3|210"}
        << "首张冠字号：FZ00000123"
        << "末张冠字号：FZ55512399" << QStringList{"10", "100"} << QList<qreal>{1, 2};
  }
  void totalsDialog() {
    QFETCH(QString, typed);
    QFETCH(int, sortedBy);
    QFETCH(QString, summary);
    QFETCH(QStringList, values);
    QFETCH(QStringList, results);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QStringList, categories);
    QFETCH(QList<qreal>, bars);
    TFakeUi ui;
    auto form = Loaded(ui);
    TypeInFindBar(*form, typed);
    if (sortedBy >= 0) ClickHeader(*form, sortedBy);
    bool seen = false;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      seen = true;
      QCOMPARE(totals->windowTitle(), QString("统计"));
      QCOMPARE(totals->SummaryLabel->text(), summary);
      QCOMPARE(TableLines(totals->ValueTable), values);
      QCOMPARE(TableLines(totals->ResultTable), results);
      QCOMPARE(totals->FirstSerialLabel->text(), first);
      QCOMPARE(totals->LastSerialLabel->text(), last);
      QList<qreal> counts;
      for (int i = 0; i < totals->Bars->count(); ++i) counts << totals->Bars->at(i);
      QCOMPARE(counts, bars);
      auto* axis =
          qobject_cast<QBarCategoryAxis*>(totals->Chart->chart()->axes(Qt::Vertical).value(0));
      QVERIFY(axis);
      QCOMPARE(axis->categories(), categories);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(ui.dialogs, 1);
    QVERIFY(seen);
  }

  // The totals name currencies and results as the grid does: the first
  // three characters of the currency ("ABC" for "ABCD"), 疑币 for a suspect
  // note, and 假疑币 for one of a grayscale file; the find bar's box too,
  // and back to 疑币 with the next file of another kind.
  void totalsNameAsTheGridDoes_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("suspect");
    QTest::newRow("standard") << int(TVariant::Standard) << "疑币";
    QTest::newRow("grayscale") << int(TVariant::Wrf) << "假疑币";
    QTest::newRow("2018") << int(TVariant::Fsn2018) << "疑币";
  }
  void totalsNameAsTheGridDoes() {
    QFETCH(int, variant);
    QFETCH(QString, suspect);
    const TVariant v = TVariant(variant);
    // Suspect, genuine, suspect, genuine: the grayscale layout codes them
    // the other way round.
    std::vector<TSampleNote> notes(4);
    for (size_t i = 0; i < notes.size(); ++i) {
      notes[i].serial = "AB1234567" + std::to_string(i);
      notes[i].currency = i < 2 ? "ABCD" : "CNY";
      notes[i].authFlag = (i % 2 == 0) == (v == TVariant::Wrf) ? 1 : 0;
    }
    TFakeUi ui;
    auto form = fx_.Form(ui);
    // Before any file, as for most files.
    QCOMPARE(form->FindBar->ResultBoxes[1]->text(), QString("疑币"));
    QVERIFY(form->OpenRecognisedFile(
        QFile::encodeName(fx_.Sample("names.fsn", v, notes)).toStdString()));
    QStringList gridCurrencies, gridResults;
    for (int r = 1; r <= 4; ++r) {
      gridCurrencies << QString::fromStdString(CellText(DisplayMode, GlobalStores(), r, 1));
      gridResults << QString::fromStdString(CellText(DisplayMode, GlobalStores(), r, 7));
    }
    QCOMPARE(gridCurrencies, QStringList({"ABC", "ABC", "CNY", "CNY"}));
    QCOMPARE(gridResults, QStringList({suspect, "真币", suspect, "真币"}));
    CtrlF(*form);
    QCOMPARE(form->FindBar->ResultBoxes[1]->text(), suspect);
    QStringList values, results;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      values = TableLines(totals->ValueTable);
      results = TableLines(totals->ResultTable);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(values,
             QStringList({"ABC|100|2|200", "ABC|合计|2|200", "CNY|100|2|200", "CNY|合计|2|200"}));
    QCOMPARE(results, QStringList({suspect + "|2|200", "真币|2|200", "合计|4|400"}));
    // The next file names its results its own way.
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("standard.fsn", TVariant::Standard, notes)));
    CtrlF(*form);
    QCOMPARE(form->FindBar->ResultBoxes[1]->text(), QString("疑币"));
  }

  // Amounts are summed whole, however large: never wrapped, never capped at
  // the largest 64-bit number.
  void amountsNeverWrap_data() {
    QTest::addColumn<QList<qulonglong>>("values");
    QTest::addColumn<QString>("amount");
    const qulonglong half = 1ull << 63, largest = ~0ull;
    QTest::newRow("2^63 twice") << QList<qulonglong>{half, half} << "18,446,744,073,709,551,616";
    QTest::newRow("2^63 and 2^63 - 1")
        << QList<qulonglong>{half, half - 1} << "18,446,744,073,709,551,615";
    QTest::newRow("the largest three times")
        << QList<qulonglong>{largest, largest, largest} << "55,340,232,221,128,654,845";
  }
  void amountsNeverWrap() {
    QFETCH(QList<qulonglong>, values);
    QFETCH(QString, amount);
    std::vector<TSampleNote> notes(values.size());
    for (int i = 0; i < values.size(); ++i) {
      notes[i].denomination = values[i];
      // Serials of their own: notes counted twice would have the count line
      // say so.
      notes[i].serial = "FZ1234567" + std::to_string(i);
    }
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenRecognisedFile(
        QFile::encodeName(fx_.Sample("large.fsn", TVariant::Fsn2018, notes)).toStdString()));
    CtrlF(*form);
    const QString summary = QString("显示 %1 / 共 %1 张，金额 %2").arg(values.size()).arg(amount);
    QCOMPARE(form->FindBar->TotalsLabel->text(), summary);
    // Narrowed and back: the sum of the rows shown as well as of the file.
    QTest::keyClicks(form->FindBar->SerialEdit, "FZ");
    QCOMPARE(form->FindBar->TotalsLabel->text(), summary);
    QStringList lines, results;
    QString shown;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      shown = totals->SummaryLabel->text();
      lines = TableLines(totals->ValueTable);
      results = TableLines(totals->ResultTable);
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(shown, summary);
    QCOMPARE(lines.last(), QString("CNY|合计|%1|%2").arg(values.size()).arg(amount));
    QCOMPARE(results, QStringList({QString("真币|%1|%2").arg(values.size()).arg(amount),
                                   QString("合计|%1|%2").arg(values.size()).arg(amount)}));
  }

  // The chart's count axis labels whole numbers, each once, from 0 to past
  // the longest bar, far enough for the count written after it to fit.
  void chartCountsFit_data() {
    QTest::addColumn<qulonglong>("most");
    for (qulonglong most :
         {1ull, 2ull, 3ull, 5ull, 7ull, 10ull, 12ull, 999ull, 1000000ull, 1048575ull})
      QTest::newRow(qPrintable(QString::number(most))) << most;
  }
  void chartCountsFit() {
    QFETCH(qulonglong, most);
    TNoteTotals totals;
    totals.count = most + 1;
    totals.countByValue = {{1, 1}, {100, most}};
    TTotalsDialog dialog(totals, totals.count, false);
    dialog.show();
    QCoreApplication::processEvents();
    QChart* chart = dialog.Chart->chart();
    auto* axis = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->min(), 0.0);
    const int ticks = axis->tickCount();
    QVERIFY(ticks >= 2 && ticks <= 6);
    // Every tick a whole number, each label its own.
    QStringList labels;
    for (int i = 0; i < ticks; ++i) {
      const qreal at = axis->max() * i / (ticks - 1);
      QCOMPARE(at, std::round(at));
      labels << QString::asprintf(qPrintable(axis->labelFormat()), at);
    }
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), ticks);
    // The room past the longest bar holds its count, thousands grouped, in
    // the dialog as it opens and made as small as it goes.
    for (int shrunk = 0; shrunk < 2; ++shrunk) {
      if (shrunk) dialog.resize(dialog.minimumSizeHint());
      QCoreApplication::processEvents();
      const qreal room = chart->plotArea().width() * (axis->max() - qreal(most)) / axis->max();
      const qreal text =
          QFontMetricsF(dialog.Bars->labelFont()).horizontalAdvance(GroupedNumber(most));
      QVERIFY2(text + 4 < room, qPrintable(QString("%1 pixels for %2").arg(room).arg(text)));
    }
    QCOMPARE(dialog.Bars->at(1), qreal(most));
    auto* values = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(values);
    QCOMPARE(values->titleText(), QString("面额"));
    QCOMPARE(axis->titleText(), QString("张数"));
    // The count is drawn after the longest bar, dark on the chart's ground.
    const QImage shot = dialog.Chart->grab().toImage();
    const QPoint end = dialog.Chart->mapFromScene(
        chart->mapToPosition(QPointF(qreal(most), 1), chart->series().value(0)));
    int dark = 0;
    for (int y = end.y() - 6; y <= end.y() + 6; ++y)
      for (int x = end.x() + 1; x < end.x() + 40; ++x) dark += qGray(shot.pixel(x, y)) < 128;
    QVERIFY2(dark > 5, qPrintable(QString("%1 dark pixels").arg(dark)));
  }

  // A file of a single note sorts (the mark shows); an empty one does not.
  void sortsAFileOfOneNote_data() {
    QTest::addColumn<int>("notes");
    QTest::addColumn<int>("mark");
    QTest::newRow("one note") << 1 << 4;
    QTest::newRow("no note") << 0 << -1;
  }
  void sortsAFileOfOneNote() {
    QFETCH(int, notes);
    QFETCH(int, mark);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("few.fsn", TVariant::Standard,
                                                   GeneratedNotes(TVariant::Standard, notes))));
    ClickHeader(*form, 4);
    QCOMPARE(form->DrawGrid1->SortMarkColumn(), mark);
  }

  // A file's edge cases for the keys: a serial stored in lower case, a note
  // stamped exactly 00:00:00 (a time, not none), serials that differ only
  // in their last characters.
  void edgeKeys_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<bool>("fromMidnight");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("lower case found by upper case")
        << "FZ" << QList<int>{} << false << QList<int>{2};
    QTest::newRow("lower case sorted as upper case")
        << QString() << QList<int>{4} << false << QList<int>{6, 4, 3, 5, 2, 1};
    QTest::newRow("characters 9 to 12 order too")
        << "ABCDEFGH" << QList<int>{4} << false << QList<int>{4, 3};
    QTest::newRow("characters 9 to 12, reversed")
        << "ABCDEFGH" << QList<int>{4, 4} << false << QList<int>{3, 4};
    QTest::newRow("midnight kept from that second")
        << QString() << QList<int>{} << true << QList<int>{1, 2, 3, 4, 6};
    QTest::newRow("midnight sorted among the times")
        << QString() << QList<int>{6} << false << QList<int>{5, 4, 6, 1, 2, 3};
  }
  void edgeKeys() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, clicks);
    QFETCH(bool, fromMidnight);
    QFETCH(QList<int>, shown);
    struct {
      const char* serial;
      int year, month, day, hour;
    } const rows[] = {
        {"QT12399999", 2024, 3, 15, 8},  {"fz12345678", 2024, 3, 15, 9},
        {"ABCDEFGH02", 2024, 3, 15, 10}, {"ABCDEFGH01", 2024, 3, 15, 0},
        {"CC00000000", 1980, 0, 0, 0},  // date and time words 0: no time
        {"AB12345678", 2024, 3, 15, 7},
    };
    std::vector<TSampleNote> notes;
    for (const auto& r : rows) {
      TSampleNote n;
      n.serial = r.serial;
      n.year = r.year, n.month = r.month, n.day = r.day;
      n.hour = r.hour, n.minute = 0, n.second = 0;
      notes.push_back(n);
    }
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("edges.fsn", TVariant::Standard, notes)));
    QCOMPARE(QString::fromStdString(CellText(1, GlobalStores(), 4, 6)),
             QString("2024-03-15 00:00:00"));
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    // The first time stamp of the file is midnight's.
    QCOMPARE(bar->FromEdit->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
             QString("2024-03-15 00:00:00"));
    QTest::keyClicks(bar->SerialEdit, typed);
    if (fromMidnight) {
      QTest::mouseClick(bar->FromBox, Qt::LeftButton);
      bar->FromEdit->setDateTime(QDateTime(QDate(2024, 3, 15), QTime(0, 0, 0), Qt::UTC));
    }
    for (int c : clicks) ClickHeader(*form, c);
    QCOMPARE(ShownRecords(*form), shown);
  }

  // A click on a header orders the rows by that column, a second click the
  // other way round, and 序号 brings back the file's order. Equal notes
  // keep their order in the file, and every row its own row number.
  void sortByClickingHeaders_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("column");  // the order in the end; -1 the file's
    QTest::addColumn<bool>("descending");
    QTest::newRow("serial") << QList<int>{4} << QString() << 4 << false;
    QTest::newRow("serial twice") << QList<int>{4, 4} << QString() << 4 << true;
    QTest::newRow("serial three times") << QList<int>{4, 4, 4} << QString() << 4 << false;
    QTest::newRow("time, then reversed") << QList<int>{6, 6} << QString() << 6 << true;
    QTest::newRow("denomination") << QList<int>{2} << QString() << 2 << false;
    QTest::newRow("denomination twice") << QList<int>{2, 2} << QString() << 2 << true;
    QTest::newRow("result") << QList<int>{7} << QString() << 7 << false;
    QTest::newRow("result twice") << QList<int>{7, 7} << QString() << 7 << true;
    QTest::newRow("another column starts ascending")
        << QList<int>{2, 2, 4} << QString() << 4 << false;
    QTest::newRow("序号 returns to the file's order")
        << QList<int>{2, 2, 0} << QString() << -1 << false;
    QTest::newRow("a column without an order") << QList<int>{8} << QString() << -1 << false;
    QTest::newRow("filtered, then sorted") << QList<int>{2, 2} << "0" << 2 << true;
  }
  void sortByClickingHeaders() {
    QFETCH(QList<int>, clicks);
    QFETCH(QString, typed);
    QFETCH(int, column);
    QFETCH(bool, descending);
    TFakeUi ui;
    auto form = Loaded(ui);
    TypeInFindBar(*form, typed);
    for (int c : clicks) ClickHeader(*form, c);
    const QList<int> filtered = MatchingRecords(typed);
    const QList<int> expected = column < 0 ? filtered : Sorted(filtered, column, descending);
    QCOMPARE(ShownRecords(*form), expected);
    QCOMPARE(form->DrawGrid1->SortMarkColumn(), column);
    // No column is selected by a header click: at most the cell a load
    // makes current stays selected.
    const QModelIndexList selected = form->DrawGrid1->selectionModel()->selectedIndexes();
    QVERIFY(selected.isEmpty() ||
            selected == QModelIndexList{form->DrawGrid1->model()->index(0, 0)});
    for (int r = 1; r < form->DrawGrid1->RowCount(); ++r)
      QCOMPARE(DrawnCell(*form, 0, r), DrawnText(*form, 0, QString::number(expected[r - 1])));
    // A typed filter follows the order.
    if (column >= 0 && typed.isEmpty()) {
      CtrlF(*form);
      QTest::keyClicks(form->FindBar->SerialEdit, "1");
      QCOMPARE(ShownRecords(*form), Sorted(MatchingRecords("1"), column, descending));
    }
  }

  // The header cell of the order shows a mark at its right end, another
  // one each way; the other cells and the unsorted grid show none.
  void sortMarkInTheHeader() {
    TFakeUi ui;
    auto form = Loaded(ui);
    auto markPixels = [&](int column) {
      const QImage grid = GridImage(*form);
      const QRect cell = CellRect(*form, column, 0);
      const QRect end(cell.right() - 14, cell.top(), 14, cell.height());
      QList<QRgb> dark;
      for (int y = end.top(); y <= end.bottom(); ++y)
        for (int x = end.left(); x <= end.right(); ++x)
          if (qGray(grid.pixel(x, y)) < 100) dark << QRgb((x - end.left()) << 8 | (y - end.top()));
      return dark;
    };
    QVERIFY(markPixels(4).isEmpty());
    ClickHeader(*form, 4);
    const QList<QRgb> up = markPixels(4);
    QVERIFY(up.size() > 10);
    QVERIFY(markPixels(6).isEmpty());
    ClickHeader(*form, 4);
    const QList<QRgb> down = markPixels(4);
    QCOMPARE(down.size(), up.size());
    QVERIFY(down != up);
    ClickHeader(*form, 0);
    QVERIFY(markPixels(4).isEmpty());
  }

  // Each row of a filtered or sorted grid draws its own note's picture: the
  // grab of the cell is the picture made from that note's record.
  void rowsDrawTheirOwnPictures_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("clicks");
    QTest::newRow("filtered") << "0" << QList<int>{};
    QTest::newRow("sorted") << QString() << QList<int>{4, 4};
    QTest::newRow("filtered and sorted") << "1" << QList<int>{6, 6};
  }
  void rowsDrawTheirOwnPictures() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, clicks);
    TFakeUi ui;
    auto form = Loaded(ui);
    TypeInFindBar(*form, typed);
    for (int c : clicks) ClickHeader(*form, c);
    QList<int> shown = ShownRecords(*form);
    QVERIFY(shown.size() >= 3 && shown.first() != 1);
    // The grid shows as many rows as fit: those are compared.
    while (CellRect(*form, kImageColumn, int(shown.size())).bottom() >=
           form->DrawGrid1->viewport()->geometry().bottom())
      shown.removeLast();
    const QImage grid = GridImage(*form);
    const QColor ground = form->DrawGrid1->palette().color(QPalette::Base);
    TPictureCellState state;
    state.tmpPath = (fx_.dir.path() + "/expected.jpg").toStdString();
    QImage previous;
    for (int r = 1; r <= shown.size(); ++r) {
      const TDetailFSNFileRecord record = MakeStandardRecord(FixtureNotes()[shown[r - 1] - 1]);
      const QRect cell = CellRect(*form, kImageColumn, r);
      state.ResetAfterLoad();  // `record` lies at the same address each time round
      QImage expected(cell.size(), QImage::Format_RGB32);
      expected.fill(ground);
      {
        QPainter painter(&expected);
        DrawSerialImageCell(painter, expected.rect(),
                            {record.SerialImage, MyConvert2Jpeg, FsnPicture}, state);
      }
      QCOMPARE(grid.copy(cell), expected);
      QVERIFY(expected != previous);  // the notes' pictures differ from row to row
      previous = expected;
    }
  }

  // 重复 keeps the notes counted twice in the file: the same currency,
  // denomination and serial as another, in any case; a serial the sorter
  // could not read never is one. It narrows with the other fields, the count
  // line and the totals say how many notes counted twice are shown, and Esc
  // clears it.
  void duplicatesBoxShowsNotesCountedTwice() {
    const struct {
      const char* serial;
      uint64_t value;
    } rows[] = {{"AB12345678", 100}, {"CD11111111", 100}, {"ab12345678", 100}, {"AB12345678", 50},
                {"AB1234**", 100},   {"AB1234**", 100},   {"CD11111111", 100}, {"EF22222222", 20}};
    std::vector<TSampleNote> notes;
    for (const auto& r : rows) {
      notes.emplace_back();
      notes.back().serial = r.serial;
      notes.back().denomination = r.value;
    }
    TFakeUi ui;
    auto form = fx_.Form(ui);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("dups.fsn", TVariant::Standard, notes)));
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    QCOMPARE(bar->DuplicatesBox->text(), QString("重复"));
    QVERIFY(!bar->DuplicatesBox->isChecked());
    // After the time range, before 档案查询, for Tab as for the eye.
    const QList<QWidget*> order = bar->TabOrder();
    QCOMPARE(order.indexOf(bar->DuplicatesBox), order.indexOf(bar->ToEdit) + 1);
    QCOMPARE(order.indexOf(bar->WatchBox), order.indexOf(bar->DuplicatesBox) + 1);
    QCOMPARE(order.indexOf(bar->ArchiveButton), order.indexOf(bar->WatchBox) + 1);
    // Within the bar, in its first row.
    auto at = [bar](QWidget* w) { return w->mapTo(bar, QPoint()); };
    QVERIFY(at(bar->DuplicatesBox).x() > at(bar->ToEdit).x());
    QVERIFY(at(bar->DuplicatesBox).x() < at(bar->WatchBox).x());
    QVERIFY(at(bar->WatchBox).x() < at(bar->ArchiveButton).x());
    QVERIFY(at(bar->ArchiveButton).y() < bar->SerialEdit->height());

    QCOMPARE(ShownRecords(*form), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 8 / 共 8 张，金额 670，重复 4 张"));
    QTest::mouseClick(bar->DuplicatesBox, Qt::LeftButton);
    QVERIFY(bar->DuplicatesBox->isChecked());
    QCOMPARE(ShownRecords(*form), QList<int>({1, 2, 3, 7}));
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 4 / 共 8 张，金额 400，重复 4 张"));
    QCOMPARE(form->StatusFind->text(), QString("查找栏：显示 4 / 共 8"));
    TypeInFindBar(*form, "ab");
    QCOMPARE(ShownRecords(*form), QList<int>({1, 3}));
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 2 / 共 8 张，金额 200，重复 2 张"));
    QCOMPARE(FilterText(bar->Filter(), false), QString("冠字号 ab，重复"));

    bool seen = false;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      seen = true;
      QVERIFY(!totals->DuplicatesLabel->isHidden());
      QCOMPARE(totals->DuplicatesLabel->text(), QString("重复：2 张，1 组"));
      QVERIFY(totals->TotalsText().endsWith("重复张数\t2\n重复组数\t1\n"));
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(seen);

    // Unticked, the serial field alone; Esc clears the box too.
    QTest::mouseClick(bar->DuplicatesBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>({1, 3, 4, 5, 6}));
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 5 / 共 8 张，金额 450，重复 2 张"));
    QTest::mouseClick(bar->DuplicatesBox, Qt::LeftButton);
    QTest::keyClick(bar->SerialEdit, Qt::Key_Escape);
    CtrlF(*form);
    QVERIFY(!bar->DuplicatesBox->isChecked());
    QCOMPARE(ShownRecords(*form), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
  }

  // A file without notes counted twice: the count line says nothing of them
  // until 重复 is ticked, and then that there are none; the totals leave
  // them out.
  void duplicatesBoxOnAFileWithoutAny() {
    TFakeUi ui;
    auto form = Loaded(ui);
    CtrlF(*form);
    TFindBar* bar = form->FindBar;
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 12 / 共 12 张，金额 656"));
    QTest::mouseClick(bar->DuplicatesBox, Qt::LeftButton);
    QCOMPARE(ShownRecords(*form), QList<int>());
    QCOMPARE(bar->TotalsLabel->text(), QString("显示 0 / 共 12 张，金额 0，重复 0 张"));
    bool seen = false;
    ui.onDialog = [&](QDialog& dialog) {
      auto* totals = qobject_cast<TTotalsDialog*>(&dialog);
      QVERIFY(totals);
      seen = true;
      QVERIFY(totals->DuplicatesLabel->isHidden());
      QVERIFY(!totals->TotalsText().contains("重复"));
    };
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(seen);
  }
};

QTEST_MAIN(FindBarTest)
#include "find_bar_test.moc"
