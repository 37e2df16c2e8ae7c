#include "ArchiveSearch.h"

#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "FindBar.h"
#include "NoteView.h"
#include "Timestamps.h"

TFindQuery ArchiveQueryOf(const TFindBar& bar) {
  TFindQuery query;
  const QString text = bar.SerialEdit->text().trimmed();
  query.pattern = CompileSerialPattern(text.isEmpty() ? "*" : text.toStdString());
  // The boxes stand for 真币, 假疑币, 残币, 旧币, 其它.
  static constexpr TNoteResult kBoxResults[5] = {TNoteResult::Genuine, TNoteResult::Suspect,
                                                 TNoteResult::Damaged, TNoteResult::Old,
                                                 TNoteResult::Other};
  // The ticked results, as in the grid: all of them is every note, none of
  // them no note (a result code that no note has).
  std::vector<int> ticked;
  for (int i = 0; i < 5; ++i)
    if (bar.ResultBoxes[i]->isChecked()) ticked.push_back(static_cast<int>(kBoxResults[i]));
  if (ticked.empty()) ticked.push_back(-1);
  if (ticked.size() < 5) query.results = ticked;
  if (bar.ValueCombo->currentIndex() > 0)
    query.denomination = bar.ValueCombo->currentText().remove(',').toULongLong();
  // The edits hold wall-clock times, as the sorters wrote them; the archive
  // keeps each note's local time as seconds since the epoch.
  const auto seconds = [](const QDateTime& t) -> int64_t {
    return LocalWallClock(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                          t.time().minute(), t.time().second());
  };
  if (bar.FromBox->isChecked()) query.from = seconds(bar.FromEdit->dateTime());
  if (bar.ToBox->isChecked()) query.to = seconds(bar.ToEdit->dateTime());
  return query;
}

bool SearchArchive(const std::string& db, const TFindQuery& query, size_t limit,
                   std::vector<TFoundNote>& found, bool& truncated, std::string& error) {
  found.clear();
  truncated = false;
  const std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
  if (!archive) return false;
  const bool ok = archive->Find(query, [&](const TFoundNote& note) {
    if (found.size() == limit) {
      truncated = true;
      return false;
    }
    found.push_back(note);
    return true;
  });
  if (!ok) error = archive->Error();
  return ok;
}

TArchiveHitsDialog::TArchiveHitsDialog(const std::vector<TFoundNote>& found, bool truncated,
                                       QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("档案查询结果"));
  resize(1000, 480);
  auto* layout = new QVBoxLayout(this);
  QString summary = QStringLiteral("找到 %1 张").arg(found.size());
  if (truncated) summary += QStringLiteral("（只列出前 %1 张）").arg(found.size());
  auto* label = new QLabel(summary, this);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);

  const QStringList captions = {QStringLiteral("文件"),   QStringLiteral("序号"),
                                QStringLiteral("冠字号"), QStringLiteral("面额"),
                                QStringLiteral("币种"),   QStringLiteral("点钞时间"),
                                QStringLiteral("鉴别"),   QStringLiteral("设备编码")};
  Table = new QTableWidget(static_cast<int>(found.size()), static_cast<int>(captions.size()), this);
  Table->setHorizontalHeaderLabels(captions);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->verticalHeader()->hide();
  for (int r = 0; r < static_cast<int>(found.size()); ++r) {
    const TFoundNote& n = found[static_cast<size_t>(r)];
    const QString texts[] = {
        QString::fromStdString(n.path),       QString::number(n.row),
        QString::fromStdString(n.serial),     QString::number(n.value),
        QString::fromStdString(n.currency),   QString::fromStdString(n.timeText),
        QString::fromStdString(n.resultText), QString::fromStdString(n.machine)};
    for (int c = 0; c < static_cast<int>(captions.size()); ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      if (c == 0) item->setData(Qt::UserRole, QByteArray::fromStdString(n.path));
      if (c == 1) item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(n.row));
      Table->setItem(r, c, item);
    }
  }
  Table->resizeColumnsToContents();
  layout->addWidget(Table);
  connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    emit NoteChosen(Table->item(row, 0)->data(Qt::UserRole).toByteArray(),
                    Table->item(row, 1)->data(Qt::UserRole).toULongLong());
  });
}
