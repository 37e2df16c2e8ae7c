/*
 * Shows an archive's watch list and its hits in two tables, and changes the list by adding,
 * removing or importing entries. The dialog holds only the archive's name: each read or change
 * opens the archive anew and lets it go at the end of the method. A change that succeeds marks the
 * dialog as changed, calls Reload to fill both tables from the archive, and then puts its result
 * in the state label. A change that is refused goes through Fail and leaves the tables and the
 * mark as they were.
 */
#include "WatchListDialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>
#include <set>

#include "Archive.h"
#include "FindBar.h"
#include "Ui.h"
#include "WatchList.h"

namespace {

// Replaces the whole content of `table`, headers included. The column and row counts have to be
// set before the labels and items, since Qt drops what lies outside them. The table owns the
// items, and clear() deletes the old ones. A row shorter than the captions leaves its last cells
// empty.
void Fill(QTableWidget& table, const std::vector<std::string>& captions,
          const std::vector<std::vector<std::string>>& rows) {
  table.clear();
  table.setColumnCount(static_cast<int>(captions.size()));
  QStringList headers;
  for (const std::string& c : captions) headers << QString::fromStdString(c);
  table.setHorizontalHeaderLabels(headers);
  table.setRowCount(static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      table.setItem(static_cast<int>(r), static_cast<int>(c),
                    new QTableWidgetItem(QString::fromStdString(rows[r][c])));
  table.resizeColumnsToContents();
}

// Selection is by whole rows because RemoveSelected asks for selectedRows(), which reports a row
// only when all its columns are selected. The parent owns the table.
QTableWidget* Table(QWidget* parent) {
  auto* table = new QTableWidget(parent);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->hide();
  return table;
}

}  // namespace

TWatchListDialog::TWatchListDialog(TUi& ui, std::string db, QWidget* parent)
    : QDialog(parent), ui_(ui), db_(std::move(db)) {
  setWindowTitle(QStringLiteral("名单"));
  resize(900, 520);
  EntryTable = Table(this);
  HitTable = Table(this);
  auto* tabs = new QTabWidget(this);
  tabs->addTab(EntryTable, QStringLiteral("名单"));
  tabs->addTab(HitTable, QStringLiteral("发现记录"));

  PatternEdit = new QLineEdit(this);
  PatternEdit->setPlaceholderText(QStringLiteral("AB12* 或 *8888*"));
  CurrencyEdit = new QLineEdit(this);
  CurrencyEdit->setPlaceholderText(QStringLiteral("任意"));
  ValueEdit = new QLineEdit(this);
  ValueEdit->setPlaceholderText(QStringLiteral("任意"));
  ReasonEdit = new QLineEdit(this);
  AddButton = new QPushButton(QStringLiteral("添加"), this);
  RemoveButton = new QPushButton(QStringLiteral("删除所选"), this);
  ImportButton = new QPushButton(QStringLiteral("导入CSV…"), this);
  auto* closeButton = new QPushButton(QStringLiteral("关闭"), this);
  StateLabel = new QLabel(this);
  StateLabel->setTextFormat(Qt::PlainText);

  auto* fields = new QHBoxLayout;
  auto field = [this, fields](const QString& caption, QLineEdit* edit) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(edit);
    fields->addWidget(label);
    fields->addWidget(edit);
  };
  field(QStringLiteral("冠字号"), PatternEdit);
  field(QStringLiteral("币种"), CurrencyEdit);
  field(QStringLiteral("面额"), ValueEdit);
  field(QStringLiteral("原因"), ReasonEdit);
  fields->addWidget(AddButton);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(RemoveButton);
  buttons->addWidget(ImportButton);
  buttons->addWidget(StateLabel, 1);
  buttons->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs, 1);
  layout->addLayout(fields);
  layout->addLayout(buttons);

  connect(AddButton, &QPushButton::clicked, this, &TWatchListDialog::AddEntry);
  connect(PatternEdit, &QLineEdit::returnPressed, this, &TWatchListDialog::AddEntry);
  connect(RemoveButton, &QPushButton::clicked, this, &TWatchListDialog::RemoveSelected);
  connect(ImportButton, &QPushButton::clicked, this, [this] {
    QString path;
    // A cancelled choice ends here, with the list and the state label untouched.
    if (ui_.ChooseFile(this, QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"), QString(), path))
      ImportCsv(path);
  });
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
  // Enter in the fields adds the entry; it closes nothing.
  for (QPushButton* b : {AddButton, RemoveButton, ImportButton, closeButton}) {
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a field would
    // also click one of them.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  // Comes last because it fills both tables and may write to the state label. If the archive can't
  // be read, the dialog still opens, with empty tables and the reason in the label.
  Reload();
}

void TWatchListDialog::Say(const QString& text) { StateLabel->setText(text); }

// The label keeps the reason in view after the error box has been closed.
void TWatchListDialog::Fail(const QString& text) {
  Say(text);
  ui_.ShowError(this, text);
}

// Entries and hits are both read in full before either table is touched, so a failure halfway
// leaves the old content of both on show. It reports through Say and not Fail, so no error box
// appears.
bool TWatchListDialog::Reload() {
  std::string error;
  const std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
  std::vector<TWatchEntry> entries;
  std::vector<std::vector<std::string>> entryRows, hitRows;
  if (!archive || !archive->WatchEntries(entries) ||
      !archive->WatchHits({}, {}, [&](const TWatchHit& hit) {
        hitRows.push_back(WatchHitTexts(hit));
        return true;
      })) {
    // When opening failed there is no archive to ask, and the reason is in `error`; otherwise the
    // archive holds it.
    Say(QStringLiteral("无法读取档案：%1")
            .arg(QString::fromStdString(archive ? archive->Error() : error)));
    return false;
  }
  for (const TWatchEntry& entry : entries) entryRows.push_back(WatchEntryTexts(entry));
  Fill(*EntryTable, WatchEntryCaptions(), entryRows);
  Fill(*HitTable, WatchHitCaptions(), hitRows);
  return true;
}

// The pattern and the value are checked before the archive is opened, so a typing mistake never
// reaches it. On failure all fields keep their text for correction.
bool TWatchListDialog::AddEntry() {
  TWatchEntry entry;
  entry.pattern = PatternEdit->text().trimmed().toStdString();
  const std::string problem = WatchPatternProblem(entry.pattern);
  if (!problem.empty()) {
    Fail(QStringLiteral("冠字号不能作为名单：%1").arg(QString::fromStdString(problem)));
    return false;
  }
  // An empty field leaves the entry's currency unset, and likewise the denomination below, which
  // stands for any.
  if (const QString currency = CurrencyEdit->text().trimmed(); !currency.isEmpty())
    entry.currency = currency.toStdString();
  if (const QString value = ValueEdit->text().trimmed(); !value.isEmpty()) {
    bool ok = false;
    // The whole text must be a number: "100" is taken, while "12.5" or "abc" is refused. `ok` is
    // needed because a failed conversion returns 0, the same as a typed "0".
    const qulonglong v = value.toULongLong(&ok);
    if (!ok) {
      Fail(QStringLiteral("面额须为整数：%1").arg(value));
      return false;
    }
    entry.denomination = static_cast<uint64_t>(v);
  }
  entry.reason = ReasonEdit->text().trimmed().toStdString();
  // The entry is copied into the vector, so the number shown at the end is read from the vector
  // after the call and not from `entry`.
  std::vector<TWatchEntry> entries{entry};
  std::string error;
  const std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
  uint64_t matched = 0;
  if (!archive || !archive->AddWatchEntries(entries, matched)) {
    Fail(QStringLiteral("无法添加：%1")
             .arg(QString::fromStdString(archive ? archive->Error() : error)));
    return false;
  }
  changed_ = true;
  // Only the pattern is cleared; currency, value and reason stay for adding several similar
  // entries in a row.
  PatternEdit->clear();
  Reload();
  Say(QStringLiteral("已添加 %1 号，档案中 %2 张在其上")
          .arg(entries.front().id)
          .arg(GroupedNumber(matched)));
  return true;
}

void TWatchListDialog::RemoveSelected() {
  std::set<int64_t> ids;
  // The first column's text is read back as the entry's number, so that column must stay the
  // number in plain digits: "1204" gives 1204, but a grouped "1,204" would give 0.
  for (const QModelIndex& index : EntryTable->selectionModel()->selectedRows(0))
    ids.insert(index.data().toLongLong());
  // With nothing selected the archive isn't even opened, and the label keeps its last message.
  if (ids.empty()) return;
  std::string error;
  const std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
  uint64_t removed = 0;
  if (!archive || !archive->RemoveWatchEntries(std::vector<int64_t>(ids.begin(), ids.end()), removed)) {
    Fail(QStringLiteral("无法删除：%1")
             .arg(QString::fromStdString(archive ? archive->Error() : error)));
    return;
  }
  changed_ = true;
  Reload();
  Say(QStringLiteral("已删除 %1 条").arg(GroupedNumber(removed)));
}

// Reads and parses the whole file before opening the archive, then hands over all entries in one
// call. A file that can't be read or parsed therefore changes nothing.
bool TWatchListDialog::ImportCsv(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Fail(QStringLiteral("无法读取文件：%1").arg(path));
    return false;
  }
  const QByteArray bytes = file.readAll();
  std::vector<TWatchEntry> entries;
  std::string error;
  // The view points into `bytes`, which has to outlive the parsing.
  if (!ParseWatchCsv(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                     entries, error)) {
    // Both texts go into one arg() call, which replaces them in a single pass; chained calls would
    // also fill in a "%2" that is part of the file's name.
    Fail(QStringLiteral("%1：%2").arg(path, QString::fromStdString(error)));
    return false;
  }
  const std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
  uint64_t matched = 0;
  // A file that parses to no entries still needs an archive that opens, but adds nothing and
  // reports 0 and 0.
  if (!archive || (!entries.empty() && !archive->AddWatchEntries(entries, matched))) {
    Fail(QStringLiteral("无法导入：%1")
             .arg(QString::fromStdString(archive ? archive->Error() : error)));
    return false;
  }
  // An import without entries doesn't count as a change, but an earlier change stays marked.
  changed_ = changed_ || !entries.empty();
  Reload();
  Say(QStringLiteral("已导入 %1 条，档案中 %2 张在其上")
          .arg(GroupedNumber(entries.size()), GroupedNumber(matched)));
  return true;
}
