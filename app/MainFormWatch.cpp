// The watch list in the window: the file on show checked against the chosen
// archive's list on a worker thread, the serials of the notes on it drawn
// in red, and their count in the status bar.
#include <QFutureWatcher>
#include <QtConcurrent>

#include "ArchiveService.h"
#include "CellText.h"
#include "MainForm.h"
#include "NativePath.h"
#include "Stores.h"
#include "WatchListDialog.h"
#include "WatchMarks.h"

// One marking: what the worker found, and the flag that stops it. The
// window's thread reads the rest only after the worker has finished.
struct TWatchRun {
  std::atomic<bool> stop{false};
  bool ok = false;
  std::string error;
  std::vector<uint32_t> rows;
};

namespace {

const QString kServiceWatchText =
    QStringLiteral("所选档案是档案服务：名单只在本机档案中核对和编辑，档案服务的名单及其命中请在服务的网页上查看。");

// The archive as OpenArchive wants it: a PostgreSQL address as it is, a
// file in the file system's bytes.
std::string ArchiveWhere(const QString& db) {
  return IsPostgresUrl(db.toStdString()) ? db.toStdString() : NativePath(db);
}

// Reads the list of the archive `db` and checks the `count` notes of the
// stores in `mode` against it.
void MarkRun(TWatchRun& run, const std::string& db, int mode, size_t count) {
  const std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, run.error);
  if (!archive) return;
  std::vector<TWatchEntry> entries;
  if (!archive->WatchEntries(entries)) {
    run.error = archive->Error();
    return;
  }
  const TWatchMatcher matcher(entries);
  const TRecordStores stores = GlobalStores();
  run.rows = WatchedRows(
      matcher, count,
      [mode, &stores](size_t i, TNoteView& note) {
        NoteOfRow(mode, stores, static_cast<int>(i) + 1, note);
      },
      &run.stop);
  run.ok = true;
}

}  // namespace

TMainForm::~TMainForm() { StopMarking(); }

void TMainForm::MarkWatched() {
  StopMarking();
  watched_.clear();
  watchedCount_ = 0;
  ShowWatchMarks();  // the old marks go at once, grid repainted
  const QString db = settings_.ArchivePath();
  const int count = ModeRecordCount(DisplayMode, GlobalStores());
  if (db.isEmpty() || count <= 0) {
    StatusWatch->hide();
    return;
  }
  // A service keeps its watch list to itself: its page shows it.
  if (IsServiceUrl(db)) {
    StatusWatch->setText(QStringLiteral("名单：使用档案服务时不核对"));
    StatusWatch->setToolTip(kServiceWatchText);
    StatusWatch->show();
    return;
  }
  StatusWatch->setText(QStringLiteral("名单：核对中…"));
  StatusWatch->setToolTip(QString());
  StatusWatch->show();
  auto run = std::make_shared<TWatchRun>();
  watchRun_ = run;
  auto* watcher = new QFutureWatcher<void>(this);
  connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, run] {
    watcher->deleteLater();
    if (run == watchRun_) ApplyWatchMarks();
  });
  watchFuture_ = QtConcurrent::run(
      [run, where = ArchiveWhere(db), mode = DisplayMode, count] {
        MarkRun(*run, where, mode, static_cast<size_t>(count));
      });
  watcher->setFuture(watchFuture_);
}

void TMainForm::StopMarking() {
  if (!watchRun_) return;
  watchRun_->stop = true;
  watchFuture_.waitForFinished();
  watchRun_.reset();
}

void TMainForm::ShowWatchList() {
  if (Loading()) return;
  const QString db = ChosenArchive();
  if (db.isEmpty()) return;
  if (IsServiceUrl(db)) {
    ui_.ShowMessage(this, kServiceWatchText);
    return;
  }
  TWatchListDialog dialog(ui_, ArchiveWhere(db), this);
  dialog.setFont(Panel1->font());
  ui_.ExecDialog(dialog);
  if (dialog.Changed()) MarkWatched();
}

bool TMainForm::MarkingWatched() const { return watchRun_ != nullptr; }

void TMainForm::ApplyWatchMarks() {
  const std::shared_ptr<TWatchRun> run = std::move(watchRun_);
  if (!run->ok) {
    StatusWatch->setText(QStringLiteral("名单：无法读取档案"));
    StatusWatch->setToolTip(QString::fromStdString(run->error));
    return;
  }
  watched_.assign(static_cast<size_t>(ModeRecordCount(DisplayMode, GlobalStores())), 0);
  for (const uint32_t row : run->rows)
    if (row < watched_.size()) watched_[row] = 1;
  watchedCount_ = run->rows.size();
  StatusWatch->setText(QStringLiteral("名单 %1 张").arg(GroupedNumber(watchedCount_)));
  StatusWatch->setToolTip(QStringLiteral("本文件中在档案名单上的券，冠字号以红色显示"));
  ShowWatchMarks();
}

void TMainForm::ShowWatchMarks() {
  if (tableBuilt_) table_.SetWatched(watched_);
  // 名单 ticked: the notes on show change with the marks.
  if (FindBar->isVisible() && FindBar->WatchBox->isChecked())
    ApplyView();
  else
    UpdateTotalsLine();
  DrawGrid1->viewport()->update();
}

bool TMainForm::Watched(size_t row) const { return row < watched_.size() && watched_[row]; }
