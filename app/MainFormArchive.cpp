// The find bar's archive search.
#include <QFileInfo>

#include "ArchiveSearch.h"
#include "MainForm.h"
#include "NativePath.h"

namespace {
// A search that finds more than this shows the first ones and says so.
constexpr size_t kMostHits = 100000;
}  // namespace

void TMainForm::SearchArchive() {
  if (Loading()) return;
  QString db = settings_.ArchivePath();
  if (db.isEmpty()) {
    QString path;
    if (!ui_.ChooseFile(this, QStringLiteral("冠字号档案 (*.sqlite *.db *.archive);;所有文件 (*)"),
                        settings_.Folder(TSettings::kOpenFolder), path))
      return;
    db = path;
    settings_.SetArchivePath(db);
  }
  std::vector<TFoundNote> found;
  bool truncated = false;
  std::string error;
  const std::string where = IsPostgresUrl(db.toStdString()) ? db.toStdString() : NativePath(db);
  if (!::SearchArchive(where, ArchiveQueryOf(*FindBar), kMostHits, found, truncated, error)) {
    ui_.ShowError(this, QStringLiteral("档案查询失败：%1").arg(QString::fromStdString(error)));
    return;
  }
  TArchiveHitsDialog dialog(found, truncated, this);
  connect(&dialog, &TArchiveHitsDialog::NoteChosen, this,
          [this, &dialog](const QByteArray& path, qulonglong row) {
            // The hit chosen first is loading: the others wait for its end.
            if (Loading()) return;
            dialog.accept();
            if (OpenRecognisedFile(path.toStdString())) ShowFileRow(row);
          });
  ui_.ExecDialog(dialog);
}

void TMainForm::ShowFileRow(uint64_t row) {
  if (DrawGrid1->ShowsChosenRows()) CloseFindBar();
  const int gridRow = static_cast<int>(row);
  if (gridRow < 1 || gridRow >= DrawGrid1->RowCount()) return;
  // The model's rows are the data rows: the header row is drawn apart.
  const QModelIndex cell = DrawGrid1->model()->index(gridRow - 1, 4);
  DrawGrid1->setCurrentIndex(cell);
  DrawGrid1->scrollTo(cell, QAbstractItemView::PositionAtCenter);
}
