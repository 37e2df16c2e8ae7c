/*
 * Builds a strip of filter controls and turns their state into a TNoteFilter. The filter is not
 * kept anywhere: a change in a field emits FilterChanged, and Filter() reads the controls afresh
 * when called. SetFileValues loads a file's denominations and time span into the same controls
 * with filling_ holding the signal back, and Clear blocks the controls' signals, so after either
 * one the caller has to refresh what depends on the filter. The span it stores is what
 * TimeRangeProblem measures the limits against. Times travel as clock keys, integers with the year
 * in the highest bits, so comparing keys compares times.
 */
#include "FindBar.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QStyle>

#include "FlowLayout.h"

namespace {

// The boxes' results, in the order the bar shows them.
constexpr TNoteResult kBoxResults[5] = {TNoteResult::Genuine, TNoteResult::Suspect,
                                        TNoteResult::Damaged, TNoteResult::Old, TNoteResult::Other};
// A result mask with no result's bit in it: no note passes.
constexpr uint32_t kNoResult = uint32_t{1} << 31;

// Shared by the time fields and TimeRangeProblem, so a message shows a time just as the fields do.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

}  // namespace

// Unpacks the key from the top: the year from bit 26 up, then month (4 bits), day (5), hour (5),
// minute (6) and second (6). Shifts bind tighter than &, so the mask applies to the shifted value.
// Low 17 bits of 57801 give 14:07:09: 57801 >> 12 is 14, 57801 >> 6 is 903 and 903 & 63 is 7,
// 57801 & 63 is 9.
QDateTime ClockDateTime(uint64_t key) {
  const QDate date(static_cast<int>(key >> 26), static_cast<int>(key >> 22 & 15),
                   static_cast<int>(key >> 17 & 31));
  const QTime time(static_cast<int>(key >> 12 & 31), static_cast<int>(key >> 6 & 63),
                   static_cast<int>(key & 63));
  // UTC has no daylight saving, so no hour of the day is skipped or shifted.
  return QDateTime(date, time, Qt::UTC);
}

// Takes the date and time parts as they stand, with no zone conversion; milliseconds are dropped.
uint64_t DateTimeClock(const QDateTime& t) {
  return ClockKey(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                  t.time().minute(), t.time().second());
}

QString GroupedNumber(TAmount value) { return QString::fromStdString(GroupedDigits(value)); }

TFindBar::TFindBar(QWidget* parent) : QWidget(parent) {
  // The controls and the count line flow left to right and wrap onto a
  // second row when the window is too narrow for them (a long count line,
  // a time message, a wide font): the bar grows down and never makes the
  // window wider. The close button stays at the top right, whatever wraps.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(6, 3, 6, 3);
  outer->setSpacing(6);
  // Made without a parent: addLayout hands it to the outer layout, which owns it from then on.
  flow_ = new TFlowLayout(nullptr, 6);
  outer->addLayout(flow_, 1);
  // Controls that belong together (a caption and its field) wrap as one.
  auto group = [this] {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The box joins the flow while still empty, so AddSpacing has to come before group() to put
    // room in front of it.
    flow_->addWidget(box);
    return row;
  };

  QHBoxLayout* layout = group();
  auto* serialLabel = new QLabel(QStringLiteral("冠字号"), this);
  SerialEdit = new QLineEdit(this);
  SerialEdit->setPlaceholderText(QStringLiteral("片段，可用 * ?"));
  // A clear button of the bar's own rather than Qt's, which fades in and out
  // on a timer and stays when the field is emptied while the bar is hidden:
  // this one is there exactly while the field holds text.
  ClearSerialAction = SerialEdit->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                            QLineEdit::TrailingPosition);
  ClearSerialAction->setToolTip(QStringLiteral("清除冠字号"));
  // The field starts empty, and no textChanged has come yet to hide the button.
  ClearSerialAction->setVisible(false);
  connect(ClearSerialAction, &QAction::triggered, SerialEdit, &QLineEdit::clear);
  connect(SerialEdit, &QLineEdit::textChanged, ClearSerialAction,
          [this](const QString& text) { ClearSerialAction->setVisible(!text.isEmpty()); });
  SerialEdit->setFixedWidth(140);
  serialLabel->setBuddy(SerialEdit);
  layout->addWidget(serialLabel);
  layout->addWidget(SerialEdit);
  TolerantBox = new QCheckBox(QStringLiteral("近似"), this);
  TolerantBox->setToolTip(
      QStringLiteral("近似：易混的字符视为相同（0 O D Q、1 I L、2 Z、5 S、6 G、8 B、U V）；"
                     "档案查询时还找出差一位的冠字号"));
  layout->addWidget(TolerantBox);
  connect(TolerantBox, &QCheckBox::toggled, this, &TFindBar::FilterChanged);

  flow_->AddSpacing(8);
  layout = group();
  for (int i = 0; i < 5; ++i) {
    ResultBoxes[i] = new QCheckBox(QString::fromUtf8(ResultText(kBoxResults[i], false)), this);
    // Checked before the connect, so building the bar emits no FilterChanged from here.
    ResultBoxes[i]->setChecked(true);
    layout->addWidget(ResultBoxes[i]);
    connect(ResultBoxes[i], &QCheckBox::toggled, this, &TFindBar::FilterChanged);
  }

  flow_->AddSpacing(8);
  layout = group();
  auto* valueLabel = new QLabel(QStringLiteral("面额"), this);
  ValueCombo = new QComboBox(this);
  // Index 0 carries no data and means no limit; Filter() and SetFileValues both test for an index
  // above 0.
  ValueCombo->addItem(QStringLiteral("全部"));
  ValueCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  valueLabel->setBuddy(ValueCombo);
  layout->addWidget(valueLabel);
  layout->addWidget(ValueCombo);

  // Builds one optional time limit: the check box says whether it counts, the edit holds the time.
  // Both parameters are references to the members, so the call itself fills FromBox and FromEdit,
  // or ToBox and ToEdit.
  auto timeField = [this, &group](const QString& caption, QCheckBox*& box, QDateTimeEdit*& edit) {
    QHBoxLayout* layout = group();
    box = new QCheckBox(caption, this);
    edit = new QDateTimeEdit(this);
    edit->setDisplayFormat(kTimeFormat);
    // Wall-clock times as the sorter wrote them: no zone, no daylight saving.
    edit->setTimeSpec(Qt::UTC);
    edit->setCalendarPopup(true);
    // Matches the unchecked box; afterwards the toggled signal keeps the two in step.
    edit->setEnabled(false);
    layout->addWidget(box);
    layout->addWidget(edit);
    connect(box, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    connect(box, &QCheckBox::toggled, this, &TFindBar::FilterChanged);
    // Capturing box by value copies the pointer set above, so the handler does not depend on the
    // reference once this call is over. A time whose box is off is no part of the filter, so
    // changing it emits nothing.
    connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this, box] {
      if (box->isChecked() && !filling_) emit FilterChanged();
    });
  };
  flow_->AddSpacing(8);
  timeField(QStringLiteral("从"), FromBox, FromEdit);
  timeField(QStringLiteral("到"), ToBox, ToEdit);

  flow_->AddSpacing(8);
  layout = group();
  DuplicatesBox = new QCheckBox(QStringLiteral("重复"), this);
  DuplicatesBox->setToolTip(
      QStringLiteral("重复：只显示本文件中币种、面额和冠字号都与另一张相同的券"
                     "（含 * ? _ 或不足 6 位的冠字号不算）"));
  layout->addWidget(DuplicatesBox);
  connect(DuplicatesBox, &QCheckBox::toggled, this, &TFindBar::FilterChanged);
  WatchBox = new QCheckBox(QStringLiteral("名单"), this);
  WatchBox->setToolTip(
      QStringLiteral("名单：只显示在所选档案名单上的券（冠字号以红色显示）"));
  layout->addWidget(WatchBox);
  connect(WatchBox, &QCheckBox::toggled, this, &TFindBar::FilterChanged);

  flow_->AddSpacing(8);
  ArchiveButton = new QPushButton(QStringLiteral("档案查询"), this);
  ArchiveButton->setToolTip(QStringLiteral("在档案中查找此冠字号（AB12* 为前缀）"));
  flow_->addWidget(ArchiveButton);
  connect(ArchiveButton, &QPushButton::clicked, this, &TFindBar::ArchiveRequested);

  // At the right end of its row, beside the close button, as long as it
  // shares a row with the controls.
  TotalsLabel = new QLabel(this);
  TotalsLabel->setTextFormat(Qt::PlainText);
  flow_->addWidget(TotalsLabel);
  // The flow heeds this only for the last item of a row, which the label is, being added last.
  flow_->setAlignment(TotalsLabel, Qt::AlignRight);
  CloseButton = new QToolButton(this);
  CloseButton->setText(QStringLiteral("×"));
  CloseButton->setToolTip(QStringLiteral("清除筛选并关闭 (Esc)"));
  CloseButton->setAutoRaise(true);
  outer->addWidget(CloseButton, 0, Qt::AlignTop);

  connect(SerialEdit, &QLineEdit::textChanged, this, &TFindBar::FilterChanged);
  connect(ValueCombo, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) emit FilterChanged();
  });
  connect(CloseButton, &QToolButton::clicked, this, &TFindBar::CloseRequested);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Esc acts only while the focus is on the bar or inside it, not elsewhere in the window.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &TFindBar::CloseRequested);
}

TNoteFilter TFindBar::Filter() const {
  TNoteFilter filter;
  filter.serial = SerialEdit->text().trimmed().toStdString();
  filter.confusable = TolerantBox->isChecked();
  uint32_t checked = 0;
  bool all = true;
  for (int i = 0; i < 5; ++i) {
    if (ResultBoxes[i]->isChecked())
      checked |= uint32_t{1} << static_cast<int>(kBoxResults[i]);
    else
      all = false;
  }
  // 0 stands for no limit by result, so it cannot also say that no box is checked. Five checked
  // boxes give 0, some give their bits, none gives kNoResult. Two results with enum values 1 and 3
  // would give 2 | 8 = 10.
  filter.results = all ? 0 : checked ? checked : kNoResult;
  if (ValueCombo->currentIndex() > 0) filter.value = ValueCombo->currentData().toULongLong();
  // An unchecked box leaves its limit unset, whatever time the disabled edit still holds.
  if (FromBox->isChecked()) filter.from = DateTimeClock(FromEdit->dateTime());
  if (ToBox->isChecked()) filter.to = DateTimeClock(ToEdit->dateTime());
  filter.duplicates = DuplicatesBox->isChecked();
  filter.watched = WatchBox->isChecked();
  return filter;
}

void TFindBar::Clear() {
  // The blockers last until the function returns, so the resets below emit no FilterChanged. They
  // also silence the bar's own connections, whose work is therefore done by hand here. TolerantBox
  // is absent because it is not reset.
  const QSignalBlocker blockers[] = {QSignalBlocker(SerialEdit),     QSignalBlocker(ResultBoxes[0]),
                                     QSignalBlocker(ResultBoxes[1]), QSignalBlocker(ResultBoxes[2]),
                                     QSignalBlocker(ResultBoxes[3]), QSignalBlocker(ResultBoxes[4]),
                                     QSignalBlocker(ValueCombo),     QSignalBlocker(FromBox),
                                     QSignalBlocker(ToBox),          QSignalBlocker(DuplicatesBox),
                                     QSignalBlocker(WatchBox)};
  SerialEdit->clear();
  ClearSerialAction->setVisible(false);  // its signal is blocked
  for (QCheckBox* box : ResultBoxes) box->setChecked(true);
  ValueCombo->setCurrentIndex(0);
  FromBox->setChecked(false);
  ToBox->setChecked(false);
  // The blocked toggled signal would otherwise have disabled the edits.
  FromEdit->setEnabled(false);
  ToEdit->setEnabled(false);
  DuplicatesBox->setChecked(false);
  WatchBox->setChecked(false);
}

void TFindBar::SetGrayscale(bool grayscale) {
  for (int i = 0; i < 5; ++i)
    ResultBoxes[i]->setText(QString::fromUtf8(ResultText(kBoxResults[i], grayscale)));
}

void TFindBar::SetFileValues(const std::vector<uint64_t>& values, uint64_t firstClock,
                             uint64_t lastClock) {
  // Refilling the list and setting the times fire their change signals; the handlers stay quiet
  // while this is set.
  filling_ = true;
  // Read before the items go. Removing them leaves the list on 全部, and the loop below moves it
  // back only if the same value turns up again.
  const QVariant chosen = ValueCombo->currentIndex() > 0 ? ValueCombo->currentData() : QVariant();
  while (ValueCombo->count() > 1) ValueCombo->removeItem(1);
  for (uint64_t value : values) {
    // The number is stored as the item's data, which Filter() reads back instead of parsing the
    // text.
    ValueCombo->addItem(QString::number(value), QVariant::fromValue<qulonglong>(value));
    if (chosen.isValid() && chosen.toULongLong() == value)
      ValueCombo->setCurrentIndex(ValueCombo->count() - 1);
  }
  // With a key of 0 the field keeps the time it had.
  if (firstClock) FromEdit->setDateTime(ClockDateTime(firstClock));
  if (lastClock) ToEdit->setDateTime(ClockDateTime(lastClock));
  firstClock_ = firstClock;
  lastClock_ = lastClock;
  filling_ = false;
}

QString TFindBar::TimeRangeProblem() const {
  const TNoteFilter filter = Filter();
  auto shown = [](uint64_t clock) { return ClockDateTime(clock).toString(kTimeFormat); };
  // Tested first, since a reversed range is wrong whatever the file holds.
  if (filter.from && filter.to && *filter.from > *filter.to) return QStringLiteral("“从”晚于“到”");
  if (filter.from && !lastClock_) return QStringLiteral("本文件的记录没有点钞时间");
  if (filter.from && *filter.from > lastClock_)
    return QStringLiteral("“从”晚于本文件最后的时间 %1").arg(shown(lastClock_));
  // Needs a first time to compare with, so a 到 alone in a file without times is not reported.
  if (filter.to && firstClock_ && *filter.to < firstClock_)
    return QStringLiteral("“到”早于本文件最早的时间 %1").arg(shown(firstClock_));
  return {};
}

// Uses the width from the last layout pass, so the answer is only as fresh as that pass.
int TFindBar::Rows() const { return flow_->RowsFor(flow_->geometry().width()); }

QList<QWidget*> TFindBar::TabOrder() const {
  QList<QWidget*> order{SerialEdit, TolerantBox};
  for (QCheckBox* box : ResultBoxes) order << box;
  order << ValueCombo << FromBox << FromEdit << ToBox << ToEdit << DuplicatesBox << WatchBox << ArchiveButton
        << CloseButton;
  return order;
}
