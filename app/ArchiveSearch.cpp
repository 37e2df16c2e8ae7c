#include "ArchiveSearch.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "CellText.h"
#include "FindBar.h"
#include "NoteView.h"
#include "SerialPicture.h"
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

namespace {

// The list's columns as the grid's: its column of each (the grid's caption
// and picture), 文件 before them.
constexpr int kFileColumn = -1;
constexpr int kGridColumnOf[] = {kFileColumn, 0, 4, kImageColumn, 2, 1, 3, 6, 7, 8};
constexpr int kHitColumns = static_cast<int>(std::size(kGridColumnOf));
static_assert(kGridColumnOf[TArchiveHitsDialog::kPictureColumn] == kImageColumn);

// The picture column fits an FSN picture, 384 by 32 pixels, with a margin.
constexpr int kPictureWidth = 384, kPictureHeight = 32, kPictureMargin = 2;

std::string HitText(const TFoundNote& n, int column) {
  switch (kGridColumnOf[column]) {
    case kFileColumn: return n.path;
    case 0: return std::to_string(n.row);
    case 1: return n.currency;
    case 2: return std::to_string(n.value);
    case 3: return n.edition;
    case 4: return n.serial;
    case kImageColumn: return n.serial;  // what the picture shows
    case 6: return n.timeText;
    case 7: return n.resultText;
    case 8: return n.machine;
  }
  return {};
}

TSerialPictureRef HitPicture(const TFoundNote& n) {
  return PictureOfBytes(static_cast<TVariant>(n.variant), n.picture);
}

}  // namespace

TExportTable ArchiveHitsTable() {
  TExportTable table;
  for (int c = 0; c < kHitColumns; ++c) {
    const int column = kGridColumnOf[c];
    const bool file = column == kFileColumn;
    table.captions.emplace_back(file ? "文件" : HeaderCaption(kModeStandard, column));
    // As the grid's columns are written: numbers, times and the picture.
    table.kinds.push_back(file ? TXlsxColumn::Text : XlsxColumnOf(column));
  }
  return table;
}

void ArchiveHitRow(const TFoundNote& note, TExportRow& row) {
  row.texts.resize(kHitColumns);
  for (int c = 0; c < kHitColumns; ++c) row.texts[static_cast<size_t>(c)] = HitText(note, c);
  row.picture = HitPicture(note);
}

QPoint BesideWindow(const QRect& window, QSize size, const QRect& screen) {
  const int top =
      std::max(screen.top(), std::min(window.top(), screen.bottom() + 1 - size.height()));
  const int right = window.right() + 1;
  if (right + size.width() <= screen.right() + 1) return {right, top};
  const int left = window.left() - size.width();
  if (left >= screen.left()) return {left, top};
  return {std::max(screen.left(), screen.right() + 1 - size.width()),
          std::max(screen.top(), screen.bottom() + 1 - size.height())};
}

// The notes found, read where they are: nothing is made per row.
class THitsModel : public QAbstractTableModel {
 public:
  THitsModel(const std::vector<TFoundNote>& hits, QObject* parent)
      : QAbstractTableModel(parent), hits_(hits), captions_(ArchiveHitsTable().captions) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kHitColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TFoundNote& n = hits_[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
        if (column == TArchiveHitsDialog::kPictureColumn) return {};
        // A path is the file system's bytes; the texts are UTF-8.
        if (kGridColumnOf[column] == kFileColumn) return QFile::decodeName(n.path.c_str());
        return QString::fromStdString(HitText(n, column));
      case Qt::ToolTipRole:
        if (kGridColumnOf[column] == kFileColumn) return QFile::decodeName(n.path.c_str());
        if (column == TArchiveHitsDialog::kPictureColumn) return QString::fromStdString(n.serial);
        return {};
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kHitColumns)
      return QString::fromStdString(captions_[static_cast<size_t>(section)]);
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  const std::vector<TFoundNote>& hits_;
  std::vector<std::string> captions_;
};

namespace {

// The picture column: the cell's ground as the list draws it (the highlight
// on a selected row), then the note's picture, drawn by the grid's picture
// cell: converted, read back and kept the same way.
class THitPictureDelegate : public QStyledItemDelegate {
 public:
  THitPictureDelegate(const std::vector<TFoundNote>& hits, TPictureCellState& pictures,
                      QObject* parent)
      : QStyledItemDelegate(parent), hits_(hits), pictures_(pictures) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.row() < 0 || static_cast<size_t>(index.row()) >= hits_.size()) return;
    const TSerialPictureRef picture = HitPicture(hits_[static_cast<size_t>(index.row())]);
    if (!picture.image) return;
    const QRect& cell = option.rect;
    const QRect rect(cell.left() + kPictureMargin,
                     cell.top() + std::max(0, (cell.height() - kPictureHeight) / 2),
                     cell.width() - kPictureMargin, std::min(cell.height(), kPictureHeight));
    painter->save();
    painter->setClipRect(cell, Qt::IntersectClip);
    DrawSerialImageCell(*painter, rect, picture, pictures_);
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {kPictureWidth + 2 * kPictureMargin, kPictureHeight + 2 * kPictureMargin};
  }

 private:
  const std::vector<TFoundNote>& hits_;
  TPictureCellState& pictures_;
};

}  // namespace

TArchiveHitsDialog::TArchiveHitsDialog(QWidget* parent, const std::string& pictureFile)
    : QDialog(parent), model_(new THitsModel(hits_, this)) {
  setWindowTitle(QStringLiteral("档案查询结果"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setSizeGripEnabled(true);
  resize(1100, 480);
  pictures_.tmpPath = pictureFile;

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  SummaryLabel = new QLabel(this);
  SummaryLabel->setTextFormat(Qt::PlainText);
  top->addWidget(SummaryLabel, 1);
  ExportButton = new QPushButton(QStringLiteral("导出…"), this);
  ExportButton->setToolTip(QStringLiteral("导出查到的冠字号 (Ctrl+E)"));
  // Enter in the list opens the chosen note; it never presses this button.
  ExportButton->setAutoDefault(false);
  ExportButton->setDefault(false);
  top->addWidget(ExportButton);
  layout->addLayout(top);

  Table = new QTableView(this);
  Table->setModel(model_);
  Table->setItemDelegateForColumn(kPictureColumn,
                                  new THitPictureDelegate(hits_, pictures_, Table));
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::SingleSelection);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Table->verticalHeader()->setDefaultSectionSize(
      std::max(Table->verticalHeader()->defaultSectionSize(),
               kPictureHeight + 2 * kPictureMargin));
  layout->addWidget(Table);

  // Enter, or a double-click (activation as the desktop has it).
  connect(Table, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= hits_.size()) return;
    const TFoundNote& n = hits_[static_cast<size_t>(index.row())];
    emit NoteChosen(QByteArray::fromStdString(n.path), n.row);
  });
  // Esc closes the list wherever the focus is (the list itself takes it as
  // a key to search by), and the list goes as its close button makes it go:
  // the dialog's own Esc only hides it.
  auto* closeKey = new QShortcut(QKeySequence::Cancel, this);
  connect(closeKey, &QShortcut::activated, this, &QWidget::close);
  connect(this, &QDialog::finished, this, &QWidget::close);
  connect(ExportButton, &QPushButton::clicked, this, &TArchiveHitsDialog::ExportRequested);
  auto* exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
  connect(exportKey, &QShortcut::activated, this, &TArchiveHitsDialog::ExportRequested);
}

TArchiveHitsDialog::~TArchiveHitsDialog() = default;

void TArchiveHitsDialog::SetHits(std::vector<TFoundNote> found, bool truncated) {
  model_->Reset([&] {
    hits_ = std::move(found);
    // The pictures kept are those of the notes gone.
    pictures_.ResetAfterLoad();
  });
  QString summary = QStringLiteral("找到 %1 张").arg(GroupedNumber(hits_.size()));
  if (truncated) summary += QStringLiteral("（只列出前 %1 张）").arg(GroupedNumber(hits_.size()));
  SummaryLabel->setText(summary);
  ExportButton->setEnabled(!hits_.empty());
  Table->resizeColumnsToContents();
  if (!hits_.empty()) Table->setCurrentIndex(model_->index(0, 0));
}
