#include "ArchiveSearch.h"

#include <QAbstractTableModel>
#include <QPushButton>
#include <QFormLayout>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "ArchiveService.h"
#include "CellText.h"
#include "FindBar.h"
#include "FoundColumns.h"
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
  // The edits hold wall-clock times, as the sorters wrote them, which the
  // archive keeps in no zone (WallClockSeconds).
  const auto seconds = [](const QDateTime& t) -> int64_t {
    return WallClockSeconds(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                          t.time().minute(), t.time().second());
  };
  if (bar.FromBox->isChecked()) query.from = seconds(bar.FromEdit->dateTime());
  if (bar.ToBox->isChecked()) query.to = seconds(bar.ToEdit->dateTime());
  query.tolerant = bar.TolerantBox->isChecked();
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

// The list's columns: those of the notes found (FoundNoteColumns), with the
// grid's picture column after the serial.
std::vector<int> ListColumns(bool tolerant) {
  std::vector<int> columns = FoundNoteColumns(tolerant);
  columns.insert(std::find(columns.begin(), columns.end(), 4) + 1, kImageColumn);
  return columns;
}

const std::vector<int>& HitColumns(bool tolerant) {
  static const std::vector<int> plain = ListColumns(false), withMatch = ListColumns(true);
  return tolerant ? withMatch : plain;
}

// The picture column fits an FSN picture, 384 by 32 pixels, with a margin.
constexpr int kPictureWidth = 384, kPictureHeight = 32, kPictureMargin = 2;

TSerialPictureRef HitPicture(const TFoundNote& n) {
  return PictureOfBytes(static_cast<TVariant>(n.variant), n.picture);
}

// A service's picture (grey, dark ink on white) in the form the grid draws
// its own (SerialPictureImage): black ink whose darkness is its cover, so a
// selected row's highlight shows through as it does in the grid.
QImage InkOf(const QImage& picture) {
  if (picture.isNull()) return {};
  const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
  QImage ink(gray.width(), gray.height(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* in = gray.constScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(ink.scanLine(y));
    for (int x = 0; x < gray.width(); ++x) out[x] = qRgba(0, 0, 0, 255 - in[x]);
  }
  return ink;
}

}  // namespace

TExportTable ArchiveHitsTable(bool tolerant) {
  TExportTable table;
  for (int column : HitColumns(tolerant)) {
    table.captions.push_back(FoundNoteCaption(column));
    // As the grid's columns are written: numbers, times and the picture.
    const bool grid = column != kFoundFileColumn && column != kFoundMatchColumn;
    table.kinds.push_back(grid ? XlsxColumnOf(column) : TXlsxColumn::Text);
  }
  return table;
}

void ArchiveHitRow(const TFoundNote& note, bool tolerant, TExportRow& row) {
  const std::vector<int>& columns = HitColumns(tolerant);
  row.texts.resize(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) row.texts[c] = FoundNoteText(note, columns[c]);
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
      : QAbstractTableModel(parent), hits_(hits) {
    SetTolerant(false);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_->size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (index.column() >= columnCount()) return {};
    const TFoundNote& n = hits_[static_cast<size_t>(index.row())];
    const int column = (*columns_)[static_cast<size_t>(index.column())];
    switch (role) {
      case Qt::DisplayRole:
        if (column == kImageColumn) return {};
        // A path is the file system's bytes; the texts are UTF-8.
        if (column == kFoundFileColumn) return QFile::decodeName(n.path.c_str());
        return QString::fromStdString(FoundNoteText(n, column));
      case Qt::ToolTipRole:
        if (column == kFoundFileColumn) return QFile::decodeName(n.path.c_str());
        if (column == kImageColumn) return QString::fromStdString(n.serial);
        return {};
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount())
      return QString::fromStdString(captions_[static_cast<size_t>(section)]);
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  // Within Reset's `change`: the columns of a tolerant search or a plain one.
  void SetTolerant(bool tolerant) {
    columns_ = &HitColumns(tolerant);
    captions_ = ArchiveHitsTable(tolerant).captions;
  }
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  const std::vector<TFoundNote>& hits_;
  const std::vector<int>* columns_ = nullptr;
  std::vector<std::string> captions_;
};

namespace {

// The picture column: the cell's ground as the list draws it (the highlight
// on a selected row), then the note's picture, drawn by the grid's picture
// cell: converted, read back and kept the same way.
class THitPictureDelegate : public QStyledItemDelegate {
 public:
  THitPictureDelegate(const std::vector<TFoundNote>& hits, TPictureCellState& pictures,
                      const TArchiveHitsDialog::TServicePictures& service, QObject* parent)
      : QStyledItemDelegate(parent), hits_(hits), pictures_(pictures), service_(service) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.row() < 0 || static_cast<size_t>(index.row()) >= hits_.size()) return;
    const size_t row = static_cast<size_t>(index.row());
    const QRect& cell = option.rect;
    const QRect rect(cell.left() + kPictureMargin,
                     cell.top() + std::max(0, (cell.height() - kPictureHeight) / 2),
                     cell.width() - kPictureMargin, std::min(cell.height(), kPictureHeight));
    if (service_.shown) {
      // A service's note: its picture once it has come, asked for until then.
      const QString id = QString::fromStdString(hits_[row].id);
      const auto it = service_.images.constFind(id);
      if (it == service_.images.constEnd()) {
        if (service_.service) service_.service->RequestPicture(id);
        return;
      }
      if (it->isNull()) return;
      painter->save();
      painter->setClipRect(cell, Qt::IntersectClip);
      DrawSerialPicture(*painter, rect.topLeft(), *it);
      painter->restore();
      return;
    }
    const TSerialPictureRef picture = HitPicture(hits_[row]);
    if (!picture.image) return;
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
  const TArchiveHitsDialog::TServicePictures& service_;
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
  Q_ASSERT(HitColumns(false)[kPictureColumn] == kImageColumn &&
           HitColumns(true)[kPictureColumn] == kImageColumn);
  Table->setItemDelegateForColumn(kPictureColumn,
                                  new THitPictureDelegate(hits_, pictures_, service_, Table));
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

void TArchiveHitsDialog::SetServiceHits(std::vector<TFoundNote> found, bool truncated,
                                        bool tolerant, TArchiveService* service) {
  if (service != service_.service) {
    if (service_.service) disconnect(service_.service, nullptr, this, nullptr);
    service_.images.clear();
    if (service)
      connect(service, &TArchiveService::PictureArrived, this,
              [this](const QString& id, const QImage& picture) {
                service_.images.insert(id, InkOf(picture));
                Table->viewport()->update();
              });
  }
  service_.service = service;
  ShowHits(std::move(found), true, truncated, tolerant);
}

void TArchiveHitsDialog::SetHits(std::vector<TFoundNote> found, bool truncated, bool tolerant) {
  ShowHits(std::move(found), false, truncated, tolerant);
}

void TArchiveHitsDialog::ShowHits(std::vector<TFoundNote> found, bool fromService,
                                  bool truncated, bool tolerant) {
  model_->Reset([&] {
    service_.shown = fromService;
    hits_ = std::move(found);
    tolerant_ = tolerant;
    model_->SetTolerant(tolerant);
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

TServiceQueryDialog::TServiceQueryDialog(QWidget* parent, const QString& address, bool askAccount,
                                         bool expired, const QString& user, const QString& reason)
    : QDialog(parent), askAccount_(askAccount) {
  setWindowTitle(QStringLiteral("档案查询"));
  auto* layout = new QVBoxLayout(this);
  auto* where = new QLabel(QStringLiteral("档案服务：%1").arg(address), this);
  where->setTextFormat(Qt::PlainText);
  layout->addWidget(where);
  NoteLabel = new QLabel(QStringLiteral("登录已过期，请重新登录。"), this);
  NoteLabel->setVisible(expired);
  layout->addWidget(NoteLabel);
  auto* form = new QFormLayout;
  UserEdit = new QLineEdit(user, this);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  ReasonEdit = new QLineEdit(reason, this);
  ReasonEdit->setPlaceholderText(QStringLiteral("为哪位客户或哪个案件查询"));
  ReasonEdit->setToolTip(QStringLiteral("每次查询都记入档案服务的审计记录"));
  if (askAccount) {
    form->addRow(QStringLiteral("用户名"), UserEdit);
    form->addRow(QStringLiteral("密码"), PasswordEdit);
  } else {
    UserEdit->hide();
    PasswordEdit->hide();
  }
  form->addRow(QStringLiteral("查询原因"), ReasonEdit);
  layout->addLayout(form);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("查询"));
  Buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Buttons->button(QDialogButtonBox::Ok)->isEnabled()) accept();
  });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (QLineEdit* edit : {UserEdit, PasswordEdit, ReasonEdit})
    connect(edit, &QLineEdit::textChanged, this, &TServiceQueryDialog::Check);
  Check();
  // The first field still to fill in takes the keys.
  QLineEdit* first = askAccount && User().isEmpty() ? UserEdit
                     : askAccount                   ? PasswordEdit
                                                    : ReasonEdit;
  first->setFocus(Qt::OtherFocusReason);
  ReasonEdit->selectAll();
}

void TServiceQueryDialog::Check() {
  const bool filled =
      !Reason().isEmpty() && (!askAccount_ || (!User().isEmpty() && !Password().isEmpty()));
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(filled);
}
