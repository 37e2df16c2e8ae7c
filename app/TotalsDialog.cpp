/*
 * Shows the totals of the notes on show as two tables, some labels and a bar chart, and hands the
 * same figures on as copied text, a printout or an export. The constructor turns the totals into
 * three blocks of lines, by value, by result and about serials, and fills the tables from the
 * first two. AllLines joins the blocks for copying and export, while PrintTotals builds its HTML
 * from them directly. The figures are those of the moment the dialog was built; nothing here
 * refreshes them.
 */
#include "TotalsDialog.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QChart>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QPrinter>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QValueAxis>

#include "ExportFile.h"
#include "ExportKind.h"
#include "FindBar.h"
#include "GbkText.h"
#include "NativePath.h"
#include "Ui.h"

namespace {

// Starts without rows, which Fill adds. The contiguous selection mode matters to
// CopySelectedOrAll, which copies a single range.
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

// A field of tab-separated text: a tab or line break inside it would cut
// the line elsewhere.
QString TabField(QString text) {
  // One space for each character, so a carriage return with a line feed becomes two spaces.
  for (QChar& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// The count axis: from 0 to a whole number of steps, each 1, 2 or 5 times a
// power of ten, at most five of them, so that every label is a different
// whole number; the end lies a quarter or more past the longest bar, room
// for the count written after it.
struct TCountAxis {
  // top is a whole multiple of step, so top / step is exact and gives the number of intervals.
  uint64_t top, step;
};

// For a longest bar of 100, room is 100 + 25 + 1 = 126. A step of 20 would need 7 steps, a step of
// 50 needs 3, so the axis ends at 150. With no notes room is 1 and the axis runs from 0 to 1,
// which keeps its range from being empty.
TCountAxis CountAxis(uint64_t most) {
  const uint64_t room = most + most / 4 + 1;
  // The candidates rise, 1, 2, 5, 10, 20, 50 and so on, so the first that fits is the finest one.
  // The loop needs no end condition, because a larger step needs fewer steps until five are
  // enough.
  for (uint64_t power = 1;; power *= 10)
    for (uint64_t step : {power, 2 * power, 5 * power}) {
      const uint64_t steps = (room + step - 1) / step;
      if (steps <= 5) return {steps * step, step};
    }
}

}  // namespace

// A field carries its value twice: shown is what the window, the copied text and the printout use,
// cell is what the export writes.
TTotalsDialog::TField TTotalsDialog::Text(const QString& text) {
  return {text, {text.toStdString(), false, false}};
}

// The shown form has its thousands grouped, while the exported cell takes its digits from
// AmountDigits, so the two may differ in writing but not in value.
TTotalsDialog::TField TTotalsDialog::Count(TAmount value) {
  return {GroupedNumber(value), {AmountDigits(value), true, true}};
}

// Appends below the rows already there. The table takes ownership of the items through setItem.
void TTotalsDialog::Fill(QTableWidget* table, const std::vector<TLine>& lines) {
  for (const TLine& line : lines) {
    const int row = table->rowCount();
    table->insertRow(row);
    for (size_t c = 0; c < line.fields.size(); ++c) {
      auto* item = new QTableWidgetItem(line.fields[c].shown);
      // Counts and amounts line up on the right, as numbers do.
      if (line.fields[c].cell.grouped) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // A total stands out from the lines it sums.
      if (line.total) {
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
      }
      table->setItem(row, static_cast<int>(c), item);
    }
  }
}

TTotalsDialog::TTotalsDialog(const TNoteTotals& totals, size_t inFile, bool grayscale,
                             const TTotalsOutput& output, QWidget* parent)
    : QDialog(parent), output_(output) {
  setWindowTitle(QStringLiteral("统计"));
  // One sum over the currencies, used both in the summary and in the total line of the results.
  TAmount amount = 0;
  for (const auto& [currency, line] : totals.byCurrency) amount += line.amount;
  summary_ = QStringLiteral("显示 %1 / 共 %2 张，金额 %3")
                 .arg(GroupedNumber(totals.count), GroupedNumber(inFile), GroupedNumber(amount));
  SummaryLabel = new QLabel(summary_, this);

  const QStringList valueCaptions{QStringLiteral("币种"), QStringLiteral("面额"),
                                  QStringLiteral("张数"), QStringLiteral("金额")};
  ValueTable = Table(valueCaptions, this);
  for (const auto& [currency, line] : totals.byCurrency) {
    const QString name = QString::fromStdString(GbkToUtf8(currency));
    for (const auto& [key, valueLine] : totals.byCurrencyValue) {
      // The keys are pairs of currency and value. The whole container is walked again for each
      // currency, which keeps a currency's values together with their total line right after them.
      // The comparison uses the stored bytes, not the converted name.
      if (key.first != currency) continue;
      const TField value{QString::number(key.second), {std::to_string(key.second), true, false}};
      valueLines_.push_back({{Text(name), value, Count(valueLine.count), Count(valueLine.amount)}});
    }
    valueLines_.push_back(
        {{Text(name), Text(QStringLiteral("合计")), Count(line.count), Count(line.amount)},
         false,
         true});
  }
  // Has to run before the caption lines are inserted further down: the table already has its
  // captions in the header and would show them again as a row.
  Fill(ValueTable, valueLines_);

  const QStringList resultCaptions{QStringLiteral("鉴别"), QStringLiteral("张数"),
                                   QStringLiteral("金额")};
  ResultTable = Table(resultCaptions, this);
  for (const auto& [result, line] : totals.byResult)
    resultLines_.push_back({{Text(QString::fromUtf8(ResultText(result, grayscale))),
                             Count(line.count), Count(line.amount)}});
  // Every note has one result: the results' total is the notes'.
  resultLines_.push_back(
      {{Text(QStringLiteral("合计")), Count(totals.count), Count(amount)}, false, true});
  Fill(ResultTable, resultLines_);
  // The captions go with the lines, for copying and export.
  auto captions = [](const QStringList& texts) {
    TLine line;
    for (const QString& t : texts) line.fields.push_back(Text(t));
    line.caption = true;
    return line;
  };
  // The captions go to the front of the blocks only now, with both tables filled.
  valueLines_.insert(valueLines_.begin(), captions(valueCaptions));
  resultLines_.insert(resultLines_.begin(), captions(resultCaptions));
  // Lines of this block need exactly a label and a value, because PrintTotals reads fields 0 and 1
  // without checking. Latin-1 gives every byte of a serial a character, so unusual bytes still
  // show.
  serialLines_ = {
      {{Text(QStringLiteral("首张冠字号")), Text(QString::fromLatin1(totals.firstSerial.c_str()))}},
      {{Text(QStringLiteral("末张冠字号")), Text(QString::fromLatin1(totals.lastSerial.c_str()))}}};
  // Lines about duplicates and the watch list are left out when their count is zero, in the copied
  // text, printout and export alike.
  if (totals.duplicates > 0) {
    serialLines_.push_back({{Text(QStringLiteral("重复张数")), Count(totals.duplicates)}});
    serialLines_.push_back({{Text(QStringLiteral("重复组数")), Count(totals.duplicateGroups)}});
  }
  if (totals.watched > 0)
    serialLines_.push_back({{Text(QStringLiteral("名单张数")), Count(totals.watched)}});

  FirstSerialLabel = new QLabel(
      QStringLiteral("首张冠字号：%1").arg(QString::fromLatin1(totals.firstSerial.c_str())), this);
  LastSerialLabel = new QLabel(
      QStringLiteral("末张冠字号：%1").arg(QString::fromLatin1(totals.lastSerial.c_str())), this);
  DuplicatesLabel =
      new QLabel(QStringLiteral("重复：%1 张，%2 组")
                     .arg(GroupedNumber(totals.duplicates), GroupedNumber(totals.duplicateGroups)),
                 this);
  // The label exists even at zero and is merely hidden, so the pointer is valid and the grid below
  // can place it without a check.
  DuplicatesLabel->setVisible(totals.duplicates > 0);
  WatchedLabel =
      new QLabel(QStringLiteral("名单：%1 张").arg(GroupedNumber(totals.watched)), this);
  WatchedLabel->setVisible(totals.watched > 0);
  for (QLabel* label :
       {SummaryLabel, FirstSerialLabel, LastSerialLabel, DuplicatesLabel, WatchedLabel}) {
    // Plain text, so that a serial containing characters such as < is shown as it is and not read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }

  Bars = new QBarSet(QStringLiteral("张数"));
  QStringList categories;
  uint64_t most = 0;
  // Categories and bar values are appended in step: the nth label on the axis belongs to the nth
  // bar. The same pass finds the longest bar for the count axis.
  for (const auto& [value, count] : totals.countByValue) {
    categories << QString::number(value);
    *Bars << static_cast<qreal>(count);
    most = std::max(most, count);
  }
  // Bars across, a denomination a line: each count written after its bar,
  // in a line of text as long as it needs, whatever the number of bars.
  auto* series = new QHorizontalBarSeries;
  // Ownership passes along a chain: the series takes the bar set, the chart takes the series and
  // axes, and the chart view takes the chart.
  series->append(Bars);
  // Whole, its thousands grouped as in the tables; on the chart's ground,
  // dark as the axis labels.
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  // The default of six significant digits would shorten a count such as 1234567; twenty are enough
  // for the largest 64-bit number.
  series->setLabelsPrecision(20);
  Bars->setLabelColor(QColor(64, 64, 64));
  auto* chart = new QChart;
  // A fixed locale, so that the grouping in the chart does not change with the desktop's language.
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
  // Ticks include both ends: a top of 150 with steps of 50 has the four ticks 0, 50, 100 and 150.
  countAxis->setTickCount(static_cast<int>(counts.top / counts.step) + 1);
  countAxis->setLabelFormat(QStringLiteral("%.0f"));
  countAxis->setTitleText(QStringLiteral("张数"));
  chart->addAxis(valueAxis, Qt::AlignLeft);
  chart->addAxis(countAxis, Qt::AlignBottom);
  // An axis can be attached to the series only once both belong to the chart, so this follows
  // addSeries and addAxis.
  series->attachAxis(valueAxis);
  series->attachAxis(countAxis);
  Chart = new QChartView(chart, this);
  Chart->setRenderHint(QPainter::Antialiasing);
  Chart->setMinimumSize(420, 320);

  auto* buttons = new QDialogButtonBox(this);
  CopyButton = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
  CopyButton->setToolTip(QStringLiteral("把统计复制为制表符分隔的文本 (Ctrl+C)"));
  PrintButton = buttons->addButton(QStringLiteral("打印…"), QDialogButtonBox::ActionRole);
  ExportButton = buttons->addButton(QStringLiteral("导出…"), QDialogButtonBox::ActionRole);
  ExportButton->setToolTip(QStringLiteral("导出为 CSV 或 Excel 工作簿"));
  // Push buttons in a dialog are auto-default, and Enter could otherwise set off a copy, a
  // printout or an export.
  for (QPushButton* button : {CopyButton, PrintButton, ExportButton}) button->setAutoDefault(false);
  // Without a ui there is nobody to ask for a printer or a file name. PrintTotals and ExportTotals
  // check for it again themselves.
  PrintButton->setEnabled(output_.ui != nullptr);
  ExportButton->setEnabled(output_.ui != nullptr);
  buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(CopyButton, &QPushButton::clicked, this, &TTotalsDialog::CopyTotals);
  connect(PrintButton, &QPushButton::clicked, this, &TTotalsDialog::PrintTotals);
  connect(ExportButton, &QPushButton::clicked, this, &TTotalsDialog::ExportTotals);
  auto* copyKey = new QShortcut(QKeySequence::Copy, this);
  // The shortcut works while the focus is on the dialog or one of its child widgets, which lets
  // CopySelectedOrAll decide by the focused table.
  copyKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(copyKey, &QShortcut::activated, this, &TTotalsDialog::CopySelectedOrAll);

  auto* grid = new QGridLayout;
  grid->addWidget(ValueTable, 0, 0);
  grid->addWidget(ResultTable, 1, 0);
  grid->addWidget(FirstSerialLabel, 2, 0);
  grid->addWidget(LastSerialLabel, 3, 0);
  grid->addWidget(DuplicatesLabel, 4, 0);
  grid->addWidget(WatchedLabel, 5, 0);
  // Spans the six rows of column 0; another label row there needs a larger span.
  grid->addWidget(Chart, 0, 1, 6, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SummaryLabel);
  layout->addLayout(grid, 1);
  layout->addWidget(buttons);
  resize(900, 520);
}

// The summary comes first, then the three blocks, each after a line without fields, which turns
// into an empty line of text or a table line without cells. The title with the source is added for
// the export; the copied text goes without it.
std::vector<TTotalsDialog::TLine> TTotalsDialog::AllLines(bool titled) const {
  std::vector<TLine> lines;
  if (titled) {
    lines.push_back({{Text(QStringLiteral("统计  %1").arg(output_.source))}});
    lines.push_back({});
  }
  lines.push_back({{Text(summary_)}});
  for (const std::vector<TLine>* block : {&valueLines_, &resultLines_, &serialLines_}) {
    lines.push_back({});
    lines.insert(lines.end(), block->begin(), block->end());
  }
  return lines;
}

QString TTotalsDialog::TotalsText() const {
  QString text;
  for (const TLine& line : AllLines(false)) {
    for (size_t i = 0; i < line.fields.size(); ++i) {
      if (i) text += '\t';
      text += TabField(line.fields[i].shown);
    }
    text += '\n';
  }
  return text;
}

void TTotalsDialog::CopyTotals() { QGuiApplication::clipboard()->setText(TotalsText()); }

// Copies the selection of the table that has the focus, or the whole totals when neither table has
// both focus and selection. Rows 0 to 1 of columns 1 to 2 give two lines with one tab in each.
void TTotalsDialog::CopySelectedOrAll() {
  for (QTableWidget* table : {ValueTable, ResultTable}) {
    if (!table->hasFocus() || table->selectedRanges().isEmpty()) continue;
    const QTableWidgetSelectionRange range = table->selectedRanges().first();
    QString text;
    for (int r = range.topRow(); r <= range.bottomRow(); ++r) {
      for (int c = range.leftColumn(); c <= range.rightColumn(); ++c) {
        // The tab is written before the item is looked up, so a cell without an item still keeps
        // its column.
        if (c > range.leftColumn()) text += '\t';
        if (const QTableWidgetItem* item = table->item(r, c)) text += TabField(item->text());
      }
      text += '\n';
    }
    QGuiApplication::clipboard()->setText(text);
    return;
  }
  CopyTotals();
}

void TTotalsDialog::PrintTotals() {
  if (!output_.ui) return;
  QPrinter printer(QPrinter::HighResolution);
  if (!output_.ui->ChoosePrinter(this, printer)) return;
  // The totals as a document of their own: a title, the summary and the
  // tables, page numbers at the foot of each page.
  QString html = QStringLiteral("<h3>%1</h3>").arg(
      QStringLiteral("统计  %1").arg(output_.source).toHtmlEscaped());
  html += QStringLiteral("<p>%1</p>").arg(summary_.toHtmlEscaped());
  for (const std::vector<TLine>* block : {&valueLines_, &resultLines_}) {
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">");
    for (const TLine& line : *block) {
      html += QStringLiteral("<tr>");
      for (const TField& field : line.fields) {
        const QString tag = line.caption ? QStringLiteral("th") : QStringLiteral("td");
        const QString align =
            field.cell.grouped ? QStringLiteral(" align=\"right\"") : QString();
        const QString text = line.total
                                 ? QStringLiteral("<b>%1</b>").arg(field.shown.toHtmlEscaped())
                                 : field.shown.toHtmlEscaped();
        // The tag is used twice through %1. Filling the three places in one call leaves a percent
        // sign and digit inside the cell text alone.
        html += QStringLiteral("<%1%2>%3</%1>").arg(tag, align, text);
      }
      html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table><p></p>");
  }
  for (const TLine& line : serialLines_)
    html += QStringLiteral("<p>%1：%2</p>")
                .arg(line.fields[0].shown.toHtmlEscaped(), line.fields[1].shown.toHtmlEscaped());
  QTextDocument document;
  document.setDefaultFont(font());
  document.setHtml(html);
  // Printing to a file goes through a temporary name like every file written.
  TPendingFile file;
  // Empty when the output goes to a real printer; the pending file then stays unused. Otherwise
  // target keeps the chosen name for the messages, while the printer is pointed at the temporary
  // one.
  const QString target = printer.outputFileName();
  if (!target.isEmpty()) {
    if (!file.Create(NativePath(target))) {
      output_.ui->ShowError(this, QStringLiteral("无法写入文件：%1").arg(target));
      return;
    }
    printer.setOutputFileName(QFile::decodeName(file.TempPath().c_str()));
  }
  document.print(&printer);
  // Commit has to wait until print() has returned, when the document has been written out under
  // the temporary name.
  if (!target.isEmpty() && !file.Commit())
    output_.ui->ShowError(this, QStringLiteral("无法写入文件：%1").arg(target));
}

void TTotalsDialog::ExportTotals() {
  if (!output_.ui) return;
  QString path = output_.suggestedPath;
  QString filter = ExportFilters(false);
  // filter and path go in as suggestions and are read afterwards as the user's choice; together
  // they decide the kind of file.
  if (!output_.ui->ChooseSaveFile(this, QStringLiteral("导出统计"), filter, path)) return;
  const TExportKind kind = ExportKindOf(path, filter, false);
  TTable table;
  for (const TLine& line : AllLines(true)) {
    TTableLine out;
    out.caption = line.caption;
    // The export takes the cell form of a field, not the shown one. Of the line's flags just
    // caption is passed on, so a total line is exported like an ordinary one.
    for (const TField& field : line.fields) out.cells.push_back(field.cell);
    table.push_back(std::move(out));
  }
  std::string error;
  // A kind other than Xlsx is written as CSV, with the chosen filter deciding on the byte order
  // mark.
  const bool written =
      kind == TExportKind::Xlsx
          ? WriteTableWorkbook(NativePath(path), "统计", table, error)
          : ExportTableCsv(NativePath(path), table, ExportWithByteOrderMark(filter), error);
  if (!written) {
    output_.ui->ShowError(
        this, QStringLiteral("导出失败：%1").arg(QString::fromLocal8Bit(error.c_str())));
    return;
  }
  // Sent after a successful write only; a cancelled dialog or a failed export returns earlier.
  emit Exported(path);
}
