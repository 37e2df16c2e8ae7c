// The find bar's archive search, the list of the notes found, and a note of
// the list opened in the grid.
#include <QDir>
#include <QFileInfo>
#include <QItemSelection>
#include <QScreen>
#include <QScrollBar>

#include "ArchiveSearch.h"
#include "CellText.h"
#include "ExportFile.h"
#include "ExportKind.h"
#include "FindBar.h"
#include "MainForm.h"
#include "NativePath.h"

namespace {
// A search that finds more than this shows the first ones and says so.
constexpr size_t kMostHits = 100000;

// Scrolls `view` so that data row `row` is in the middle of the viewport, as
// near as the scroll range allows. A view scrolled by whole rows (the value
// is the top row) is scrolled here: the view's own centring leaves the row a
// row above the middle. Rows above are counted for as long as half of the
// next still fits, so the row lands within half a row of the middle whatever
// the rows' heights.
void CentreRow(QTableView& view, int row) {
  if (view.verticalScrollMode() != QAbstractItemView::ScrollPerItem) {
    view.scrollTo(view.model()->index(row, 0), QAbstractItemView::PositionAtCenter);
    return;
  }
  int above = (view.viewport()->height() - view.rowHeight(row)) / 2;
  int top = row;
  while (top > 0 && 2 * above >= view.rowHeight(top - 1)) above -= view.rowHeight(--top);
  view.verticalScrollBar()->setValue(top);
}
}  // namespace

void TMainForm::SearchArchive() {
  if (Loading()) return;
  const QString db = ChosenArchive();
  if (db.isEmpty()) return;
  std::vector<TFoundNote> found;
  bool truncated = false;
  std::string error;
  const std::string where = IsPostgresUrl(db.toStdString()) ? db.toStdString() : NativePath(db);
  TFindQuery query = ArchiveQueryOf(*FindBar);
  query.pictures = true;
  if (!::SearchArchive(where, query, kMostHits, found, truncated, error)) {
    ui_.ShowError(this, QStringLiteral("档案查询失败：%1").arg(QString::fromStdString(error)));
    return;
  }
  // One list at a time: a new search shows its notes in the list already open.
  if (!hits_) {
    hits_ = new TArchiveHitsDialog(this, pictures_.tmpPath);
    // Queued: the file loads once the list has done with the key or the
    // click, so that the list may even be closed while the file loads.
    connect(
        hits_, &TArchiveHitsDialog::NoteChosen, this,
        [this](const QByteArray& path, qulonglong row) { OpenArchiveHit(path, row); },
        Qt::QueuedConnection);
    connect(hits_, &TArchiveHitsDialog::ExportRequested, this, &TMainForm::ExportArchiveHits);
    if (const QScreen* shown = screen())
      hits_->move(BesideWindow(frameGeometry(), hits_->size(), shown->availableGeometry()));
  }
  hits_->SetHits(std::move(found), truncated, query.tolerant);
  ui_.ShowDialog(*hits_);
}

QString TMainForm::ChosenArchive() {
  const QString db = settings_.ArchivePath();
  if (!db.isEmpty()) return db;
  QString path;
  if (!ui_.ChooseFile(this, QStringLiteral("冠字号档案 (*.sqlite *.db *.archive);;所有文件 (*)"),
                      settings_.Folder(TSettings::kOpenFolder), path))
    return QString();
  settings_.SetArchivePath(path);
  // The file on show, checked against the list of the archive now chosen.
  MarkWatched();
  return path;
}

void TMainForm::OpenArchiveHit(const QByteArray& path, qulonglong row) {
  // The note chosen first is loading: the others wait for its end.
  if (Loading()) return;
  if (OpenRecognisedFile(path.toStdString())) ShowFileRow(row);
}

void TMainForm::ExportArchiveHits() {
  if (!hits_ || Loading() || hits_->Hits().empty()) return;
  TArchiveHitsDialog& list = *hits_;
  // The dialog offers no PDF: a name given one is written as the CSV.
  TExportChoice choice;
  if (!ChooseExportFile(&list, QDir::homePath(), QStringLiteral("档案查询结果.csv"), false, choice))
    return;

  const std::vector<TFoundNote>& hits = list.Hits();
  const bool tolerant = list.Tolerant();
  const std::unique_ptr<TProgress> progress =
      ui_.StartProgress(&list, QStringLiteral("正在导出 %1 张…").arg(GroupedNumber(hits.size())),
                        static_cast<qint64>(hits.size()));
  const TRowSource rowAt = [&hits, tolerant](size_t i, TExportRow& row) {
    ArchiveHitRow(hits[i], tolerant, row);
  };
  const TExportProgress report = [&](size_t done) {
    return progress->Advance(static_cast<qint64>(done));
  };
  const std::string path = NativePath(choice.path);
  std::string error;
  const TExportResult result =
      choice.kind == TExportKind::Xlsx
          ? ExportXlsxRows(path, ArchiveHitsTable(tolerant), hits.size(), rowAt, report, error)
          : ExportCsvRows(path, ArchiveHitsTable(tolerant), hits.size(), rowAt, report, error,
                          choice.byteOrderMark);
  ReportExport(&list, result, hits.size(), choice.path, error);
}

void TMainForm::ShowFileRow(uint64_t row) {
  // The row may be filtered out or sorted elsewhere: without a filter, in
  // the file's order, grid row r shows file row r.
  if (DrawGrid1->ShowsChosenRows()) {
    sortKey_ = TSortKey::Row;
    sortDescending_ = false;
    DrawGrid1->SetSortMark(-1, false);
    CloseFindBar();
  }
  if (row < 1 || row >= static_cast<uint64_t>(DrawGrid1->RowCount())) return;
  const int gridRow = static_cast<int>(row) - 1;  // the model's rows are the data rows
  QAbstractItemModel* model = DrawGrid1->model();
  // The row count the load gave is laid out now, not at the next paint:
  // the scroll range must reach the row before the view can centre it.
  DrawGrid1->doItemsLayout();
  const QModelIndex serial = model->index(gridRow, 4);
  DrawGrid1->selectionModel()->setCurrentIndex(serial, QItemSelectionModel::NoUpdate);
  DrawGrid1->selectionModel()->select(
      QItemSelection(model->index(gridRow, 0), model->index(gridRow, model->columnCount() - 1)),
      QItemSelectionModel::ClearAndSelect);
  // Centred from the first column: the row's start is in view, whatever
  // column the last file was scrolled to.
  DrawGrid1->horizontalScrollBar()->setValue(0);
  CentreRow(*DrawGrid1, gridRow);
  activateWindow();
  DrawGrid1->setFocus(Qt::OtherFocusReason);
}
