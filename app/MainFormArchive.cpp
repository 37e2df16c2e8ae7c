// The find bar's archive search, the list of the notes found, and a note of
// the list opened in the grid.
#include <QDir>
#include <QFileInfo>
#include <QItemSelection>
#include <QScreen>
#include <QScopeGuard>
#include <QScrollBar>
#include <optional>

#include "ArchiveSearch.h"
#include "ArchiveService.h"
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
  if (Loading() || serviceBusy_) return;
  const QString db = ChosenArchive();
  if (db.isEmpty()) return;
  std::vector<TFoundNote> found;
  bool truncated = false;
  TFindQuery query = ArchiveQueryOf(*FindBar);
  query.pictures = true;
  const bool service = IsServiceUrl(db);
  if (service) {
    if (!SearchService(db.trimmed(), query, found, truncated)) return;
  } else {
    std::string error;
    const std::string where =
        IsPostgresUrl(db.toStdString()) ? db.toStdString() : NativePath(db);
    if (!::SearchArchive(where, query, kMostHits, found, truncated, error)) {
      ui_.ShowError(this, QStringLiteral("档案查询失败：%1").arg(QString::fromStdString(error)));
      return;
    }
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
  if (service)
    hits_->SetServiceHits(std::move(found), truncated, query.tolerant, service_);
  else
    hits_->SetHits(std::move(found), truncated, query.tolerant);
  ui_.ShowDialog(*hits_);
}

bool TMainForm::SearchService(const QString& address, const TFindQuery& query,
                              std::vector<TFoundNote>& found, bool& truncated) {
  const QUrl base(address);
  if (!base.isValid() || base.host().isEmpty()) {
    ui_.ShowError(this, QStringLiteral("档案查询失败：档案服务地址不对：%1").arg(address));
    return false;
  }
  // Another address in the settings is another service: signed in anew.
  if (service_ && service_->Base() != base) {
    delete service_;
    service_ = nullptr;
  }
  if (!service_) service_ = new TArchiveService(base, this);
  serviceBusy_ = true;
  const auto done = qScopeGuard([this] { serviceBusy_ = false; });

  // Signs in with the dialog's account when it asked for one.
  const auto signIn = [this](const TServiceQueryDialog& dialog) {
    if (!dialog.AsksAccount()) return true;
    serviceUser_ = dialog.User();
    QString error;
    if (service_->SignIn(dialog.User(), dialog.Password(), error) == TArchiveService::TStatus::Ok)
      return true;
    ui_.ShowError(this, QStringLiteral("档案服务登录失败：%1").arg(error));
    return false;
  };
  const auto ask = [&](bool expired) -> std::optional<QString> {
    TServiceQueryDialog dialog(this, address, !service_->SignedIn(), expired, serviceUser_,
                               serviceReason_);
    dialog.setFont(Panel1->font());
    if (ui_.ExecDialog(dialog) != QDialog::Accepted || dialog.Reason().isEmpty() ||
        (dialog.AsksAccount() && (dialog.User().isEmpty() || dialog.Password().isEmpty())))
      return std::nullopt;
    serviceReason_ = dialog.Reason();
    if (!signIn(dialog)) return std::nullopt;
    return dialog.Reason();
  };
  std::optional<QString> reason = ask(false);
  if (!reason) return false;

  QString error;
  TArchiveService::TStatus status = TArchiveService::TStatus::Failed;
  // A session that ended on the way is asked for once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::unique_ptr<TProgress> progress =
        ui_.StartProgress(this, QStringLiteral("正在查询档案服务…"), 1000);
    status = service_->Find(
        query, *reason, kMostHits,
        [&progress](uint64_t done, uint64_t total) {
          return progress->Advance(total ? static_cast<qint64>(done * 1000 / total) : 1000);
        },
        found, truncated, error);
    if (status != TArchiveService::TStatus::SignIn || attempt == 1) break;
    reason = ask(true);
    if (!reason) return false;
  }
  switch (status) {
    case TArchiveService::TStatus::Ok: return true;
    case TArchiveService::TStatus::Stopped: return false;
    case TArchiveService::TStatus::SignIn:
      ui_.ShowError(this, QStringLiteral("档案查询失败：档案服务不接受此帐户的登录"));
      return false;
    case TArchiveService::TStatus::Failed: break;
  }
  ui_.ShowError(this, QStringLiteral("档案查询失败：%1").arg(error));
  return false;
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
  if (choice.kind == TExportKind::Xlsx) {
    // Whether the notes found come with their pictures.
    TExportRow first;
    ArchiveHitRow(hits[0], tolerant, first);
    if (!ConfirmWorkbook(&list, hits.size(), first.picture.image != nullptr)) return;
  }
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
