/*
 * Lays out a list of notes as pages and sends them to a printer. Print scales the painter to units
 * of 1/96 inch and calls PaintPage once per page; both take their paging from RowsPerPage and
 * PageCount, so they agree as long as they use the same page size. The notes are read from the
 * stores while painting, so the stores must keep their rows in place until printing is done.
 * FilterText stands apart and puts a filter into words for the heading.
 */
#include "NoteListPrint.h"

#include <QPageLayout>
#include <QPrinter>

#include "CellText.h"
#include "FindBar.h"
#include "Ui.h"

namespace {

// The results in the order the find bar shows them.
constexpr TNoteResult kResultOrder[] = {TNoteResult::Genuine, TNoteResult::Suspect,
                                        TNoteResult::Damaged, TNoteResult::Old, TNoteResult::Other};

const QString kClockFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

}  // namespace

QString FilterText(const TNoteFilter& filter, bool grayscale) {
  QStringList parts;
  if (!filter.serial.empty())
    parts << QStringLiteral("冠字号 %1%2")
                 .arg(QString::fromStdString(filter.serial),
                      filter.confusable ? QStringLiteral("（近似）") : QString());
  // Bit n of the mask stands for the result whose enum value is n. Zero sets no condition, while a
  // mask with none of the listed bits gives 无结果.
  if (filter.results != 0) {
    QStringList names;
    for (TNoteResult result : kResultOrder)
      if (filter.results & (uint32_t{1} << static_cast<int>(result)))
        names << QString::fromUtf8(ResultText(result, grayscale));
    parts << (names.isEmpty() ? QStringLiteral("无结果") : names.join(QStringLiteral("、")));
  }
  if (filter.value) parts << QStringLiteral("面额 %1").arg(*filter.value);
  if (filter.from)
    parts << QStringLiteral("从 %1").arg(ClockDateTime(*filter.from).toString(kClockFormat));
  if (filter.to)
    parts << QStringLiteral("到 %1").arg(ClockDateTime(*filter.to).toString(kClockFormat));
  if (filter.duplicates) parts << QStringLiteral("重复");
  if (filter.watched) parts << QStringLiteral("名单");
  return parts.join(QStringLiteral("，"));
}

TNoteListPrint::TNoteListPrint(int mode, const TRecordStores& stores, std::vector<uint32_t> rows,
                               TListHeading heading, QFont font)
    : mode_(mode),
      stores_(stores),
      rows_(std::move(rows)),
      heading_(std::move(heading)),
      font_(font) {}

// The widths add up to 996 units; landscape A4 is about 1122 wide, which leaves some 126 for the
// margins. Nothing shrinks the columns to the page, so a wider column has to take its room from
// another.
const std::vector<TNoteListPrint::TColumn>& TNoteListPrint::Columns() {
  // 序号, 冠字号, 冠字号图像, 面额, 鉴别, 点钞时间, 设备编码: a landscape A4 page.
  static const std::vector<TColumn> columns = {{0, 64}, {4, 100}, {5, 392}, {2, 52},
                                               {7, 56}, {6, 156}, {8, 176}};
  return columns;
}

// A height of 700 gives (700 - 34 - 36) / 36 = 17 rows. The floor of 1 keeps PageCount from
// dividing by zero on a very low page.
int TNoteListPrint::RowsPerPage(QSize page) const {
  // The heading and the caption row take their room on every page.
  return std::max(1, (page.height() - kHeadingHeight - kRowHeight) / kRowHeight);
}

// Rounds up: 35 notes at 17 a page make (35 + 16) / 17 = 3 pages. An empty list still gets one
// page, with its heading and caption row.
int TNoteListPrint::PageCount(QSize page) const {
  const int per = RowsPerPage(page);
  return std::max(1, (static_cast<int>(rows_.size()) + per - 1) / per);
}

QString TNoteListPrint::TitleText() const {
  return QStringLiteral("冠字号清单  %1").arg(heading_.file);
}

QString TNoteListPrint::PageNumberText(int index, int pages) {
  return QStringLiteral("第 %1 页 / 共 %2 页").arg(index + 1).arg(pages);
}

QString TNoteListPrint::ContentsText() const {
  // One arg call fills the three places in a single pass, so a "%2" inside the filter text stays
  // as it is.
  return QStringLiteral("筛选：%1    共 %2 张    金额 %3")
      .arg(heading_.filter.isEmpty() ? QStringLiteral("全部") : heading_.filter,
           GroupedNumber(rows_.size()), GroupedNumber(heading_.amount));
}

void TNoteListPrint::PaintPage(QPainter& painter, QSize page, int index) const {
  painter.save();
  painter.setFont(font_);
  painter.setPen(Qt::black);
  const int pages = PageCount(page);
  const QFontMetrics metrics = painter.fontMetrics();
  constexpr int kLine = kHeadingHeight / 2;
  // The page number keeps its place; a long path gives way in its middle,
  // a long filter at its end.
  const QString number = PageNumberText(index, pages);
  const int numberWidth = metrics.horizontalAdvance(number);
  painter.drawText(QRect(0, 0, page.width(), kLine), Qt::AlignRight | Qt::AlignVCenter, number);
  painter.drawText(
      QRect(0, 0, page.width() - numberWidth - 16, kLine), Qt::AlignLeft | Qt::AlignVCenter,
      metrics.elidedText(TitleText(), Qt::ElideMiddle, page.width() - numberWidth - 16));
  painter.drawText(QRect(0, kLine, page.width(), kLine), Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(ContentsText(), Qt::ElideRight, page.width()));

  const int per = RowsPerPage(page);
  // With 17 rows a page, page 2 starts at row 34 and, of 35 notes, holds that one.
  const size_t first = static_cast<size_t>(index) * static_cast<size_t>(per);
  const size_t end = std::min(rows_.size(), first + static_cast<size_t>(per));
  int width = 0;
  for (const TColumn& c : Columns()) width += c.width;

  int y = kHeadingHeight;
  painter.fillRect(QRect(0, y, width, kRowHeight), QColor(220, 220, 220));
  int x = 0;
  for (const TColumn& c : Columns()) {
    const QRect cell(x, y, c.width, kRowHeight);
    DrawCellText(painter, cell, QString::fromUtf8(HeaderCaption(mode_, c.column)));
    painter.drawRect(cell);
    x += c.width;
  }
  y += kRowHeight;

  TTimeTextCache times;
  TNoteView note;
  for (size_t i = first; i < end; ++i, y += kRowHeight) {
    // rows_ counts from 0, NoteOfRow from 1. A note it cannot give leaves a blank row, since the
    // loop header still moves y on.
    if (!NoteOfRow(mode_, stores_, static_cast<int>(rows_[i]) + 1, note)) continue;
    x = 0;
    for (const TColumn& c : Columns()) {
      const QRect cell(x, y, c.width, kRowHeight);
      if (c.column == kImageColumn) {
        // Straight from the lossless pixels: no file, no JPEG, no halo.
        const QImage picture = SerialPictureImage(PictureOfNote(note));
        if (!picture.isNull()) {
          painter.save();
          // Keeps a picture wider than its column out of the next cell; the restore below lifts
          // the clip before the border is drawn.
          painter.setClipRect(cell, Qt::IntersectClip);
          DrawSerialPicture(painter, cell.topLeft() + QPoint(4, 2), picture);
          painter.restore();
        }
      } else {
        DrawCellText(painter, cell, QString::fromStdString(NoteCellText(note, c.column, &times)));
      }
      painter.drawRect(cell);
      x += c.width;
    }
  }
  painter.restore();
}

bool TNoteListPrint::Print(QPrinter& printer, TProgress& progress) const {
  const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
  // At 600 dpi the scale is 6.25, so a printable width of 6000 pixels becomes 960 units.
  const double scale = printer.resolution() / 96.0;
  const QSize page(static_cast<int>(area.width() / scale), static_cast<int>(area.height() / scale));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  painter.scale(scale, scale);
  const int pages = PageCount(page);
  const int per = RowsPerPage(page);
  for (int p = 0; p < pages; ++p) {
    // Reports the notes on the pages already painted: 34 before page 2 at 17 a page.
    if (!progress.Advance(static_cast<qint64>(p) * per)) {
      printer.abort();
      painter.end();
      return false;
    }
    // begin() has already opened the first page, so a new one is asked for from the second on.
    if (p > 0 && !printer.newPage()) return false;
    PaintPage(painter, page, p);
  }
  const bool ended = painter.end();
  return progress.Advance(static_cast<qint64>(rows_.size())) && ended;
}
