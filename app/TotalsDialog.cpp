#include "TotalsDialog.h"

#include <QBarCategoryAxis>
#include <QChart>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include "FindBar.h"
#include "GbkText.h"

namespace {

QTableWidget* Table(const QStringList& captions, QWidget* parent) {
  auto* table = new QTableWidget(0, static_cast<int>(captions.size()), parent);
  table->setHorizontalHeaderLabels(captions);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(22);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::ContiguousSelection);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  return table;
}

void AddLine(QTableWidget* table, const QStringList& texts) {
  const int row = table->rowCount();
  table->insertRow(row);
  for (int c = 0; c < texts.size(); ++c) {
    auto* item = new QTableWidgetItem(texts[c]);
    // Counts and amounts line up on the right, as numbers do.
    if (c >= texts.size() - 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->setItem(row, c, item);
  }
}

// The count axis: from 0 to a whole number of steps, each 1, 2 or 5 times a
// power of ten, at most five of them, so that every label is a different
// whole number; the end lies a quarter or more past the longest bar, room
// for the count written after it.
struct TCountAxis {
  uint64_t top, step;
};

TCountAxis CountAxis(uint64_t most) {
  const uint64_t room = most + most / 4 + 1;
  for (uint64_t power = 1;; power *= 10)
    for (uint64_t step : {power, 2 * power, 5 * power}) {
      const uint64_t steps = (room + step - 1) / step;
      if (steps <= 5) return {steps * step, step};
    }
}

}  // namespace

TTotalsDialog::TTotalsDialog(const TNoteTotals& totals, size_t inFile, bool grayscale,
                             QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("统计"));
  TAmount amount = 0;
  for (const auto& [currency, line] : totals.byCurrency) amount += line.amount;
  SummaryLabel = new QLabel(QStringLiteral("显示 %1 / 共 %2 张，金额 %3")
                                .arg(totals.count)
                                .arg(inFile)
                                .arg(GroupedNumber(amount)),
                            this);

  ValueTable = Table({QStringLiteral("币种"), QStringLiteral("面额"), QStringLiteral("张数"),
                      QStringLiteral("金额")},
                     this);
  for (const auto& [currency, line] : totals.byCurrency) {
    const QString name = QString::fromStdString(GbkToUtf8(currency));
    for (const auto& [key, valueLine] : totals.byCurrencyValue) {
      if (key.first != currency) continue;
      AddLine(ValueTable, {name, QString::number(key.second), GroupedNumber(valueLine.count),
                           GroupedNumber(valueLine.amount)});
    }
    AddLine(ValueTable,
            {name, QStringLiteral("合计"), GroupedNumber(line.count), GroupedNumber(line.amount)});
  }

  ResultTable =
      Table({QStringLiteral("鉴别"), QStringLiteral("张数"), QStringLiteral("金额")}, this);
  for (const auto& [result, line] : totals.byResult)
    AddLine(ResultTable, {QString::fromUtf8(ResultText(result, grayscale)),
                          GroupedNumber(line.count), GroupedNumber(line.amount)});

  FirstSerialLabel = new QLabel(
      QStringLiteral("首张冠字号：%1").arg(QString::fromLatin1(totals.firstSerial.c_str())), this);
  LastSerialLabel = new QLabel(
      QStringLiteral("末张冠字号：%1").arg(QString::fromLatin1(totals.lastSerial.c_str())), this);
  for (QLabel* label : {SummaryLabel, FirstSerialLabel, LastSerialLabel}) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }

  Bars = new QBarSet(QStringLiteral("张数"));
  QStringList categories;
  uint64_t most = 0;
  for (const auto& [value, count] : totals.countByValue) {
    categories << QString::number(value);
    *Bars << static_cast<qreal>(count);
    most = std::max(most, count);
  }
  // Bars across, a denomination a line: each count written after its bar,
  // in a line of text as long as it needs, whatever the number of bars.
  auto* series = new QHorizontalBarSeries;
  series->append(Bars);
  // Whole, its thousands grouped as in the tables; on the chart's ground,
  // dark as the axis labels.
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  series->setLabelsPrecision(20);
  Bars->setLabelColor(QColor(64, 64, 64));
  auto* chart = new QChart;
  chart->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  chart->setLocalizeNumbers(true);
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("各面额张数"));
  chart->legend()->hide();
  auto* valueAxis = new QBarCategoryAxis;
  valueAxis->append(categories);
  valueAxis->setTitleText(QStringLiteral("面额"));
  auto* countAxis = new QValueAxis;
  const TCountAxis counts = CountAxis(most);
  countAxis->setRange(0, static_cast<qreal>(counts.top));
  countAxis->setTickCount(static_cast<int>(counts.top / counts.step) + 1);
  countAxis->setLabelFormat(QStringLiteral("%.0f"));
  countAxis->setTitleText(QStringLiteral("张数"));
  chart->addAxis(valueAxis, Qt::AlignLeft);
  chart->addAxis(countAxis, Qt::AlignBottom);
  series->attachAxis(valueAxis);
  series->attachAxis(countAxis);
  Chart = new QChartView(chart, this);
  Chart->setRenderHint(QPainter::Antialiasing);
  Chart->setMinimumSize(420, 320);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  grid->addWidget(ValueTable, 0, 0);
  grid->addWidget(ResultTable, 1, 0);
  grid->addWidget(FirstSerialLabel, 2, 0);
  grid->addWidget(LastSerialLabel, 3, 0);
  grid->addWidget(Chart, 0, 1, 4, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SummaryLabel);
  layout->addLayout(grid, 1);
  layout->addWidget(buttons);
  resize(900, 520);
}
