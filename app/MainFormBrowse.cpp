// The window's find bar, sort and totals: which of the shown file's notes
// the grid lists, and in which order.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <numeric>

#include "CellText.h"
#include "MainForm.h"
#include "Stores.h"
#include "TotalsDialog.h"

namespace {

// Counted from the stores at each call, so it follows DisplayMode and doesn't need the note table
// built.
int ShownFileCount() { return ModeRecordCount(DisplayMode, GlobalStores()); }

// The file's rows in its own order.
std::vector<uint32_t> AllRows(size_t count) {
  std::vector<uint32_t> rows(count);
  // Rows in these lists count from 0: three notes give 0, 1, 2. NoteOfRow counts from 1, so its
  // callers add one.
  std::iota(rows.begin(), rows.end(), 0u);
  return rows;
}

}  // namespace

// The table is built at the first call and reused until ResetView drops it. Building reads every
// record of the file, hence the wait cursor and the delay until something needs the table.
const TNoteTable& TMainForm::NoteTable() {
  if (!tableBuilt_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const int mode = DisplayMode;
    const TRecordStores stores = GlobalStores();
    table_.Build(static_cast<size_t>(ModeRecordCount(mode, stores)),
                 [mode, &stores](size_t i, TNoteView& note) {
                   NoteOfRow(mode, stores, static_cast<int>(i) + 1, note);
                 });
    // The watch list goes in before the table is marked as built, so callers get a table whose
    // watched notes can already be counted.
    table_.SetWatched(watched_);
    tableBuilt_ = true;
    QGuiApplication::restoreOverrideCursor();
  }
  return table_;
}

// Puts the view back to file order with an empty, closed find bar. The table must go too: while
// tableBuilt_ stays true, NoteTable would keep handing out the notes of the file shown before.
void TMainForm::ResetView() {
  table_.Clear();
  tableBuilt_ = false;
  sortKey_ = TSortKey::Row;
  sortDescending_ = false;
  DrawGrid1->SetSortMark(-1, false);
  FindBar->Clear();
  FindBar->SetGrayscale(DisplayMode == kModeWrf);
  // Hidden before UpdateFindState, which reads the bar's visibility to choose its text.
  FindBar->hide();
  UpdateFindState();
}

// Opening fills the bar with the values and the time span of the whole file, whatever the grid
// lists just now. If the bar is already open, its contents stay and only the focus moves to the
// serial field.
void TMainForm::OpenFindBar() {
  if (Loading()) return;
  if (!FindBar->isVisible()) {
    const TNoteTable& table = NoteTable();
    std::vector<uint64_t> values;
    uint64_t first = 0, last = 0;
    for (size_t i = 0; i < table.Size(); ++i) {
      const TNoteKey& key = table.Key(i);
      // Keeps each value once: notes of 100, 50, 100 leave two entries. The search is linear, so
      // its cost grows with the number of different values.
      if (std::find(values.begin(), values.end(), key.value) == values.end())
        values.push_back(key.value);
      // A clock of 0 means no time and must not become the earliest. Clocks 0, 500, 300 give first
      // 300 and last 500; a file without times gives 0 and 0.
      if (key.clock && (!first || key.clock < first)) first = key.clock;
      last = std::max(last, key.clock);
    }
    std::sort(values.begin(), values.end());
    FindBar->SetFileValues(values, first, last);
    FindBar->show();
    // Has to follow show(): with the bar hidden, UpdateTotalsLine returns at once.
    UpdateTotalsLine();
    UpdateFindState();
  }
  FindBar->SerialEdit->setFocus(Qt::ShortcutFocusReason);
  FindBar->SerialEdit->selectAll();
}

// Hiding the bar before ApplyView is what lifts the filter, since ApplyView reads the filter only
// from a visible bar. A sort stays in force; ShowFileRow therefore resets the sort key before
// calling this.
void TMainForm::CloseFindBar() {
  if (Loading()) return;
  FindBar->Clear();
  FindBar->hide();
  ApplyView();
  DrawGrid1->setFocus(Qt::OtherFocusReason);
}

// Brings the grid in line with the filter and the sort: either the plain file, or a list of chosen
// rows. The totals and the status text come last because they read the rows the grid then holds.
void TMainForm::ApplyView() {
  // Before any file, or with an empty one, the grid keeps the rows it has.
  const int count = ShownFileCount();
  if (count > 0) {
    const TNoteFilter filter = FindBar->isVisible() ? FindBar->Filter() : TNoteFilter{};
    if (filter.Empty() && sortKey_ == TSortKey::Row) {
      // A grid already showing the plain file is left alone and so keeps its scroll position.
      if (DrawGrid1->ShowsChosenRows()) {
        // One more than the notes, for the heading row: 3 notes make 4 rows.
        DrawGrid1->SetRowCount(count + 1);
        DrawGrid1->scrollToTop();
        DrawGrid1->Invalidate();
      }
    } else {
      const TNoteTable& table = NoteTable();
      // Filtered first, so only the remaining rows are sorted. An empty filter gets here too, when
      // just a sort is set.
      std::vector<uint32_t> rows = FilterRows(table, filter);
      if (sortKey_ != TSortKey::Row) SortRows(table, rows, sortKey_, sortDescending_);
      DrawGrid1->SetShownRows(std::move(rows));
    }
  }
  UpdateTotalsLine();
  UpdateFindState();
}

// Describes the rows the grid lists now, so it must run after they are set. Without a chosen list,
// the table's figures for the whole file are used.
void TMainForm::UpdateTotalsLine() {
  if (!FindBar->isVisible()) return;
  const TNoteTable& table = NoteTable();
  const bool chosen = DrawGrid1->ShowsChosenRows();
  const size_t shown = chosen ? DrawGrid1->ShownRows().size() : table.Size();
  const TAmount amount = chosen ? AmountOf(table, DrawGrid1->ShownRows()) : AmountOfAll(table);
  // With 12 of 300 notes listed, this shows 12, 300 and the amount of those 12.
  QString line = QStringLiteral("显示 %1 / 共 %2 张，金额 %3")
                     .arg(GroupedNumber(shown), GroupedNumber(table.Size()), GroupedNumber(amount));
  // The notes counted twice among those shown, in a file that has any, or
  // while 重复 asks for them.
  if (table.DuplicateGroups() > 0 || FindBar->DuplicatesBox->isChecked())
    line += QStringLiteral("，重复 %1 张")
                .arg(GroupedNumber(chosen ? DuplicatesOf(table, DrawGrid1->ShownRows())
                                          : table.DuplicateNotes()));
  // The notes on the watch list among those shown, in a file that has any,
  // or while 名单 asks for them.
  if (table.WatchedNotes() > 0 || FindBar->WatchBox->isChecked())
    line += QStringLiteral("，名单 %1 张")
                .arg(GroupedNumber(chosen ? WatchedOf(table, DrawGrid1->ShownRows())
                                          : table.WatchedNotes()));
  // Times that leave nothing to show say so, rather than an empty grid
  // saying nothing.
  const QString problem = FindBar->TimeRangeProblem();
  if (!problem.isEmpty()) {
    line = problem + QStringLiteral("：") + line;
    ShowStatusMessage(problem);
  } else if (StatusBar->currentMessage() == timeProblem_) {
    // Clears only the message an earlier call put there: the text must still equal the problem
    // remembered then, so other messages stay.
    StatusBar->clearMessage();
  }
  // Stored after the comparison above, which needs the previous text.
  timeProblem_ = problem;
  FindBar->TotalsLabel->setText(line);
}

// Reads table_ directly and only once it is built, so that refreshing the status text never sets
// off a build through NoteTable.
void TMainForm::UpdateFindState() {
  if (!FindBar->isVisible()) {
    StatusFind->setText(QStringLiteral("查找栏：关闭"));
  } else if (const TNoteFilter filter = FindBar->Filter(); tableBuilt_ && !filter.Empty()) {
    const size_t all = table_.Size();
    const size_t shown = DrawGrid1->ShowsChosenRows() ? DrawGrid1->ShownRows().size() : all;
    // 近似 is said while it has a fragment to work on.
    const QString how =
        filter.confusable && !filter.serial.empty() ? QStringLiteral("近似，") : QString();
    StatusFind->setText(QStringLiteral("查找栏：%1显示 %2 / 共 %3")
                            .arg(how, GroupedNumber(shown), GroupedNumber(all)));
  } else {
    StatusFind->setText(QStringLiteral("查找栏：打开"));
  }
}

// Ties grid columns to sort keys for both the header clicks and the grid menu. For a column that
// can't be sorted it returns false and leaves `key` unset.
bool TMainForm::ColumnSortKey(int column, TSortKey& key) {
  switch (column) {
    case 0:
      key = TSortKey::Row;
      return true;
    case 2:
      key = TSortKey::Value;
      return true;
    case 4:
      key = TSortKey::Serial;
      return true;
    case 6:
      key = TSortKey::Time;
      return true;
    case 7:
      key = TSortKey::Result;
      return true;
    default:
      return false;
  }
}

// Three clicks on column 4 sort ascending, descending, then ascending again; column 0 gives file
// order each time.
void TMainForm::SortByColumn(int column) {
  TSortKey key;
  if (!ColumnSortKey(column, key)) return;
  // A second click on the same column turns the order round.
  SortColumn(column, key != TSortKey::Row && key == sortKey_ && !sortDescending_);
}

void TMainForm::SortColumn(int column, bool descending) {
  TSortKey key;
  // Checked before any member changes, so a refused sort leaves the order and its mark as they
  // were.
  if (Loading() || ShownFileCount() == 0 || !ColumnSortKey(column, key)) return;
  sortDescending_ = key != TSortKey::Row && descending;
  sortKey_ = key;
  // File order carries no mark; -1 removes it, which also disables the menu's way back to file
  // order.
  DrawGrid1->SetSortMark(key == TSortKey::Row ? -1 : column, sortDescending_);
  ApplyView();
}

// Totals cover the rows the grid lists, or all the file's rows when none are chosen.
void TMainForm::ShowTotals() {
  if (Loading()) return;
  const TNoteTable& table = NoteTable();
  const TNoteTotals totals = DrawGrid1->ShowsChosenRows() ? Totals(table, DrawGrid1->ShownRows())
                                                          : Totals(table, AllRows(table.Size()));
  // The totals' export starts where the notes' does, named after the file.
  QString folder = settings_.Folder(TSettings::kExportFolder);
  const QFileInfo shown(Label_FileName->text());
  if (folder.isEmpty()) folder = shown.absolutePath();
  const TTotalsOutput output{
      &ui_, QDir(folder).filePath(shown.completeBaseName() + QStringLiteral("-统计.csv")),
      Label_FileName->text()};
  TTotalsDialog dialog(totals, table.Size(), DisplayMode == kModeWrf, output, this);
  dialog.setFont(Panel1->font());
  // Connected before the dialog runs, since exports happen while it is open. The folder goes into
  // the setting ChooseExportFile also reads, so the next export of either kind starts there.
  connect(&dialog, &TTotalsDialog::Exported, this, [this](const QString& path) {
    settings_.SetFolder(TSettings::kExportFolder, QFileInfo(path).absolutePath());
    ShowStatusMessage(QStringLiteral("已导出统计到 %1").arg(QDir::toNativeSeparators(path)));
  });
  ui_.ExecDialog(dialog);
}
