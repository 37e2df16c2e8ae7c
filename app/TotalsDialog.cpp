#include "TotalsDialog.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QChart>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <QValueAxis>

#include "FindBar.h"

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

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

QString ResultCaption(TNoteResult result) {
  switch (result) {
    case TNoteResult::Genuine:
      return QStringLiteral("真币");
    case TNoteResult::Suspect:
      return QStringLiteral("假疑币");
    case TNoteResult::Damaged:
      return QStringLiteral("残币");
    case TNoteResult::Old:
      return QStringLiteral("旧币");
    case TNoteResult::Other:
      break;
  }
  return QStringLiteral("其它");
}

TTotalsDialog::TTotalsDialog(const TNoteTotals& totals, size_t inFile, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("统计"));
  uint64_t amount = 0;
  for (const auto& [currency, line] : totals.byCurrency)
    amount = SaturatingAdd(amount, line.amount);
  SummaryLabel = new QLabel(QStringLiteral("显示 %1 / 共 %2 张，金额 %3")
                                .arg(totals.count)
                                .arg(inFile)
                                .arg(GroupedNumber(amount)),
                            this);

  ValueTable = Table({QStringLiteral("币种"), QStringLiteral("面额"), QStringLiteral("张数"),
                      QStringLiteral("金额")},
                     this);
  for (const auto& [currency, line] : totals.byCurrency) {
    const QString name = QString::fromLatin1(currency.c_str());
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
    AddLine(ResultTable,
            {ResultCaption(result), GroupedNumber(line.count), GroupedNumber(line.amount)});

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
  auto* series = new QBarSeries;
  series->append(Bars);
  series->setLabelsVisible(true);
  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("各面额张数"));
  chart->legend()->hide();
  auto* xAxis = new QBarCategoryAxis;
  xAxis->append(categories);
  xAxis->setTitleText(QStringLiteral("面额"));
  auto* yAxis = new QValueAxis;
  yAxis->setRange(0, static_cast<qreal>(std::max<uint64_t>(most, 1)));
  yAxis->applyNiceNumbers();
  yAxis->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(xAxis, Qt::AlignBottom);
  chart->addAxis(yAxis, Qt::AlignLeft);
  series->attachAxis(xAxis);
  series->attachAxis(yAxis);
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
