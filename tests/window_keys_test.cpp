// The grid's menu from the keyboard: Shift+F10 and the menu key open it on
// the current cell, its sort entries order the rows as the header clicks
// do; and where the picture save dialog starts.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include "CellText.h"
#include "WindowTest.h"

using namespace window_test;

namespace {

void ClickHeader(TMainForm& form, int column) {
  QHeaderView* header = form.DrawGrid1->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(x, header->height() / 2));
}

QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

QAction* Entry(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  return nullptr;
}

// Chooses an entry of the open menu by the keyboard: the entry made
// active, then Enter.
void ChooseByKey(QMenu* menu, const QString& text) {
  QVERIFY2(menu, qPrintable("no menu open for " + text));
  QAction* action = Entry(menu, text);
  QVERIFY2(action, qPrintable("no menu entry " + text));
  menu->setActiveAction(action);
  QTest::keyClick(menu, Qt::Key_Return);
  QVERIFY(!menu->isVisible());
}

// The texts of column `column` down the grid's rows.
QStringList ColumnTexts(TMainForm& form, int column) {
  QStringList texts;
  for (int r = 1; r < form.DrawGrid1->RowCount(); ++r)
    texts << QString::fromStdString(
        CellText(DisplayMode, GlobalStores(), form.DrawGrid1->RecordRow(r), column));
  return texts;
}

}  // namespace

class WindowKeysTest : public QObject {
  Q_OBJECT

  TWindowFixture fx_;

 private slots:
  void initTestCase() { CapFilesAndSettings(fx_.dir.path()); }
  void init() {
    ClearStores();
    QGuiApplication::clipboard()->clear();
  }
  void cleanup() {
    if (QMenu* menu = OpenPopup()) menu->close();
  }

  // Shift+F10, the menu key, and the desktop's keyboard menu event open the
  // menu at the current cell, scrolled into view, wherever the mouse is; its
  // entries act on that cell.
  void keysOpenTheMenuAtTheCurrentCell_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Shift+F10") << "shift-f10";
    QTest::newRow("menu key") << "menu";
    QTest::newRow("keyboard menu event") << "event";
  }
  void keysOpenTheMenuAtTheCurrentCell() {
    QFETCH(QString, how);
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->resize(700, 400);
    const std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Standard, 60);
    QVERIFY(form->OpenFile(kButton1Row, fx_.Sample("many.fsn", TVariant::Standard, notes)));
    TDrawGrid* grid = form->DrawGrid1;
    grid->setFocus();
    for (int i = 0; i < 40; ++i) QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Right);
    const QModelIndex cell = grid->model()->index(40, 1);
    QCOMPARE(grid->currentIndex(), cell);
    // Scrolled away from the cell by the scroll bar, as a mouse wheel would.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QVERIFY(!grid->viewport()->rect().intersects(grid->visualRect(cell)));

    if (how == "shift-f10") {
      QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    } else if (how == "menu") {
      QTest::keyClick(grid, Qt::Key_Menu);
    } else {
      const QPoint mouse(5, 5);
      QContextMenuEvent event(QContextMenuEvent::Keyboard, mouse, grid->mapToGlobal(mouse));
      QCoreApplication::sendEvent(grid, &event);
    }
    QMenu* menu = OpenPopup();
    QVERIFY(menu);
    QCOMPARE(menu, form->GridMenu);
    const QRect shown = grid->visualRect(cell);
    QVERIFY(grid->viewport()->rect().contains(shown));
    QCOMPARE(menu->pos(), grid->viewport()->mapToGlobal(shown.center()));
    ChooseByKey(menu, "复制冠字号");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(notes[40].serial) + "\n");
    QCOMPARE(grid->currentIndex(), cell);
  }

  // Before any file the grid has no notes: the keys open nothing to act on.
  void keysOnAnEmptyGrid() {
    TFakeUi ui;
    auto form = fx_.Form(ui);
    form->DrawGrid1->setFocus();
    form->DrawGrid1->setCurrentIndex(form->DrawGrid1->model()->index(1, 4));
    QTest::keyClick(form->DrawGrid1, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = OpenPopup();
    QVERIFY(menu);
    for (const char* text : {"按此列升序排序", "按此列降序排序", "恢复文件顺序", "保存冠字号图像…"})
      QVERIFY2(!Entry(menu, text)->isEnabled(), text);
  }

  // The menu's sort entries give what the header clicks give, on the column
  // of the current cell; 恢复文件顺序 gives the file's order back. Only the
  // columns a header click sorts offer them.
  void menuSortsAsTheHeaderDoes_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QList<int>>("clicks");  // the header clicks that give the same
    QTest::newRow("面额 ascending") << 2 << false << QList<int>{2};
    QTest::newRow("面额 descending") << 2 << true << QList<int>{2, 2};
    QTest::newRow("冠字号 ascending") << 4 << false << QList<int>{4};
    QTest::newRow("冠字号 descending") << 4 << true << QList<int>{4, 4};
    QTest::newRow("点钞时间 descending") << 6 << true << QList<int>{6, 6};
    QTest::newRow("鉴别 ascending") << 7 << false << QList<int>{7};
    QTest::newRow("鉴别 descending") << 7 << true << QList<int>{7, 7};
  }
  void menuSortsAsTheHeaderDoes() {
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QList<int>, clicks);
    TFakeUi ui;
    auto clicked = fx_.Loaded(ui);
    for (int c : clicks) ClickHeader(*clicked, c);
    const QList<int> expected = ShownRecords(*clicked);
    clicked.reset();

    auto form = fx_.Loaded(ui);
    TDrawGrid* grid = form->DrawGrid1;
    // Sorted the other way first: the menu's entry says which way, it does
    // not turn the order round.
    ClickHeader(*form, column);
    if (!descending) ClickHeader(*form, column);
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    for (int i = 0; i < column; ++i) QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = OpenPopup();
    QVERIFY(menu);
    QVERIFY(Entry(menu, "按此列升序排序")->isEnabled());
    QVERIFY(Entry(menu, "按此列降序排序")->isEnabled());
    QVERIFY(Entry(menu, "恢复文件顺序")->isEnabled());
    ChooseByKey(menu, descending ? "按此列降序排序" : "按此列升序排序");
    QCOMPARE(ShownRecords(*form), expected);
    QCOMPARE(grid->SortMarkColumn(), column);
    // The current cell is at the top of the column, for the keys to go on.
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, column));
    // The texts of the column run in that order.
    const QStringList texts = ColumnTexts(*form, column);
    if (column == 4) {
      QStringList sorted = texts;
      std::sort(sorted.begin(), sorted.end());
      if (descending) std::reverse(sorted.begin(), sorted.end());
      QCOMPARE(texts, sorted);
    }
    // The same entry again keeps the order.
    QTest::keyClick(grid, Qt::Key_Menu);
    ChooseByKey(OpenPopup(), descending ? "按此列降序排序" : "按此列升序排序");
    QCOMPARE(ShownRecords(*form), expected);

    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    ChooseByKey(OpenPopup(), "恢复文件顺序");
    QCOMPARE(ShownRecords(*form), AllRecordsInFileOrder());
    QCOMPARE(grid->SortMarkColumn(), -1);
    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(!Entry(OpenPopup(), "恢复文件顺序")->isEnabled());
  }

  // The columns without an order have the sort entries off; so has 序号,
  // which is the file's own order.
  void sortEntriesOnlyForSortableColumns() {
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    TDrawGrid* grid = form->DrawGrid1;
    grid->setFocus();
    QList<int> sortable;
    for (int column = 0; column < 12; ++column) {
      grid->setCurrentIndex(grid->model()->index(2, column));
      QTest::keyClick(grid, Qt::Key_Menu);
      QMenu* menu = OpenPopup();
      QVERIFY(menu);
      const bool up = Entry(menu, "按此列升序排序")->isEnabled();
      QCOMPARE(Entry(menu, "按此列降序排序")->isEnabled(), up);
      QVERIFY(!Entry(menu, "恢复文件顺序")->isEnabled());
      if (up) sortable << column;
      menu->close();
    }
    QCOMPARE(sortable, QList<int>({2, 4, 6, 7}));
    // A right-click sorts by the column clicked, too.
    const QPoint at = grid->visualRect(grid->model()->index(3, 4)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid->viewport(), &event);
    ChooseByKey(OpenPopup(), "按此列降序排序");
    QCOMPARE(grid->SortMarkColumn(), 4);
    const QStringList texts = ColumnTexts(*form, 4);
    QVERIFY(std::is_sorted(texts.rbegin(), texts.rend()));
  }

  // The picture's save dialog starts in the folder last saved to; before
  // that, in the user's Pictures folder, or home when there is none; never
  // where the program was started.
  void savePictureStartsInTheUsersFolder_data() {
    QTest::addColumn<bool>("pictures");
    QTest::newRow("a Pictures folder") << true;
    QTest::newRow("home only") << false;
  }
  void savePictureStartsInTheUsersFolder() {
    QFETCH(bool, pictures);
    QSettings(QStringLiteral("Quorlin"), QStringLiteral("Quorlin")).clear();
    const QString home = fx_.dir.path() + (pictures ? "/home-p" : "/home-n");
    QVERIFY(QDir().mkpath(home));
    if (pictures) QVERIFY(QDir(home).mkpath("Pictures"));
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    auto restore = qScopeGuard([&] {
      qputenv("HOME", oldHome);
      if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
      else
        qputenv("XDG_CONFIG_HOME", oldConfig);
      QDir::setCurrent(oldCwd);
    });
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    TDrawGrid* grid = form->DrawGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(1, kImageColumn));
    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    const QString saved = fx_.dir.path() + "/saved/p.jpg";
    QVERIFY(QDir().mkpath(fx_.dir.path() + "/saved"));
    ui.nextSaveFile = saved;
    ChooseByKey(OpenPopup(), "保存冠字号图像…");
    QCOMPARE(ui.suggestedPaths.size(), 1);
    const QFileInfo first(ui.suggestedPaths[0]);
    QVERIFY2(first.isAbsolute(), qPrintable(first.filePath()));
    QCOMPARE(first.absolutePath(), pictures ? home + "/Pictures" : home);
    QCOMPARE(first.fileName(), QString("000002_AB12340000.jpg"));
    QVERIFY(QFile::exists(saved));
    // The next one starts where that one went, and once that folder is gone,
    // where the first one started.
    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    ui.nextSaveFile.clear();
    ChooseByKey(OpenPopup(), "保存冠字号图像…");
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(1)).absolutePath(), fx_.dir.path() + "/saved");
    QVERIFY(QDir(fx_.dir.path() + "/saved").removeRecursively());
    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    ChooseByKey(OpenPopup(), "保存冠字号图像…");
    QCOMPARE(QFileInfo(ui.suggestedPaths.value(2)).absolutePath(), first.absolutePath());
  }

 private:
  static QList<int> AllRecordsInFileOrder() {
    QList<int> rows;
    for (int i = 1; i <= kCount; ++i) rows << i;
    return rows;
  }
};

QTEST_MAIN(WindowKeysTest)
#include "window_keys_test.moc"
