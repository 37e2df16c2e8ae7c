// What the operator sees of the grid and its printout, driven through the
// widgets offscreen: a selection that looks selected (pictures included),
// the tooltips of cut texts, fitting a column by a double-click on its
// border, and the heading of a printed list.
#include <QHeaderView>
#include <QHelpEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>
#include <climits>
#include <functional>
#include <numeric>

#include "CellPaint.h"
#include "CellText.h"
#include "NoteListPrint.h"
#include "WindowTest.h"

using namespace window_test;

namespace {

// An eleven-character serial, one more than the designed column was made for.
const char* const kLongSerial = "LF01138999D";

bool IsBlack(QRgb c) { return qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70; }

int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += pred(image.pixel(x, y));
  return n;
}

QModelIndex Cell(TMainForm& form, int column, int row) {
  return form.DrawGrid1->model()->index(row - 1, column);
}

void ClickCell(TMainForm& form, int column, int row, Qt::KeyboardModifiers modifiers = {}) {
  TDrawGrid* grid = form.DrawGrid1;
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                    grid->visualRect(Cell(form, column, row)).center());
}

// The rightmost column of `text`'s ink when drawn as a cell draws it, on a
// canvas wide enough for all of it; -1 for none.
int InkRight(const QFont& font, const QString& text) {
  QImage canvas(400, 40, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(Qt::black);
    DrawCellText(painter, canvas.rect(), text);
  }
  for (int x = canvas.width() - 1; x >= 0; --x)
    for (int y = 0; y < canvas.height(); ++y)
      if (canvas.pixel(x, y) != qRgb(255, 255, 255)) return x;
  return -1;
}

// Double-clicks the right border of `column` in the header row.
void DoubleClickBorder(TMainForm& form, int column) {
  QHeaderView* header = form.DrawGrid1->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) - 2;
  QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                     QPoint(x, header->height() / 2));
}

// A paint device that keeps the texts drawn on it, in order, and nothing else.
class TTextRecorder : public QPaintEngine {
 public:
  TTextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    ++images;
  }
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawTextItem(const QPointF&, const QTextItem& item) override { text += item.text(); }
  Type type() const override { return QPaintEngine::User; }
  QString text;
  int images = 0;
};

class TTextDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine_; }
  TTextRecorder& Recorder() { return engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return 1100;
      case PdmHeight:
        return 760;
      case PdmWidthMM:
        return 291;
      case PdmHeightMM:
        return 201;
      case PdmNumColors:
        return INT_MAX;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  mutable TTextRecorder engine_;
};

}  // namespace

class GridViewTest : public QObject {
  Q_OBJECT

  TWindowFixture fx_;

  // A window showing `notes` of `variant`.
  std::unique_ptr<TMainForm> Showing(TFakeUi& ui, TVariant variant,
                                     const std::vector<TSampleNote>& notes) {
    auto form = fx_.Form(ui);
    const TOpenRow& row = variant == TVariant::Wrf ? kButton8Row : kButton1Row;
    if (!form->OpenFile(row, fx_.Sample("shown.fsn", variant, notes)))
      qFatal("the sample did not load");
    form->DrawGrid1->setFocus();
    return form;
  }
  // Notes whose serials are ten characters, but for the rows given.
  static std::vector<TSampleNote> NotesWithLongSerials(size_t count, std::vector<size_t> longAt) {
    std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Standard, count);
    for (size_t i = 0; i < count; ++i) notes[i].serial = "FZ" + std::to_string(10000000 + i);
    for (size_t i : longAt) {
      notes[i].serial = kLongSerial;
      notes[i].currency = "USD";
    }
    return notes;
  }

 private slots:
  void initTestCase() { CapFilesAndSettings(fx_.dir.path()); }
  void init() { ClearStores(); }

  // Each cell Ctrl+C would copy is drawn in the highlight with the
  // highlighted text: a single click, both ends of a range and its inside,
  // the focused cell alone when nothing is selected. Other cells keep the
  // grid colour and black text.
  void everyCopiedCellLooksSelected_data() {
    QTest::addColumn<QList<QPoint>>("clicks");  // (column, row); the second with Shift
    QTest::addColumn<bool>("keyboardOnly");     // the focus put on a cell, nothing selected
    QTest::addColumn<QList<QPoint>>("selected");
    QTest::addColumn<QList<QPoint>>("plain");
    QTest::newRow("one click") << QList<QPoint>{{4, 2}} << false << QList<QPoint>{{4, 2}}
                               << QList<QPoint>{{4, 1}, {6, 2}, {4, 3}};
    QTest::newRow("range, to the last clicked")
        << QList<QPoint>{{2, 1}, {6, 3}} << false
        << QList<QPoint>{{2, 1}, {6, 3}, {4, 2}, {6, 1}, {2, 3}, {3, 2}}
        << QList<QPoint>{{7, 3}, {2, 4}, {1, 1}};
    QTest::newRow("focused cell, nothing selected")
        << QList<QPoint>{{4, 3}} << true << QList<QPoint>{{4, 3}} << QList<QPoint>{{4, 2}, {6, 3}};
  }
  void everyCopiedCellLooksSelected() {
    QFETCH(QList<QPoint>, clicks);
    QFETCH(bool, keyboardOnly);
    QFETCH(QList<QPoint>, selected);
    QFETCH(QList<QPoint>, plain);
    TFakeUi ui;
    auto form = Showing(ui, TVariant::Standard, GeneratedNotes(TVariant::Standard, 6));
    TDrawGrid* grid = form->DrawGrid1;
    if (keyboardOnly) {
      grid->clearSelection();
      grid->selectionModel()->setCurrentIndex(Cell(*form, clicks[0].x(), clicks[0].y()),
                                              QItemSelectionModel::NoUpdate);
      QVERIFY(!grid->selectionModel()->hasSelection());
    } else {
      ClickCell(*form, clicks[0].x(), clicks[0].y());
      if (clicks.size() > 1) ClickCell(*form, clicks[1].x(), clicks[1].y(), Qt::ShiftModifier);
    }
    QVERIFY(grid->hasFocus());
    const QImage image = GridImage(*form);
    const QRgb highlight = grid->SelectedColor().rgb();
    const QRgb highlightText = grid->SelectedTextColor().rgb();
    const QRgb base = grid->palette().color(QPalette::Base).rgb();
    QVERIFY(highlight != base && highlightText != highlight);
    for (const QPoint& at : selected) {
      const QRect cell = CellRect(*form, at.x(), at.y());
      const QRect inside = cell.adjusted(3, 3, -3, -3);  // clear of the focus frame
      const QString where = QStringLiteral("cell %1,%2").arg(at.x()).arg(at.y());
      QVERIFY2(CountPixels(image, cell, [&](QRgb c) { return c == highlight; }) >
                   cell.width() * cell.height() / 2,
               qPrintable(where));
      QVERIFY2(CountPixels(image, inside, [&](QRgb c) { return c == highlightText; }) > 5,
               qPrintable(where));
      QVERIFY2(CountPixels(image, cell, IsBlack) == 0, qPrintable(where));
    }
    for (const QPoint& at : plain) {
      const QRect cell = CellRect(*form, at.x(), at.y());
      const QString where = QStringLiteral("cell %1,%2").arg(at.x()).arg(at.y());
      QVERIFY2(CountPixels(image, cell, [&](QRgb c) { return c == highlight; }) == 0,
               qPrintable(where));
      QVERIFY2(CountPixels(image, cell, IsBlack) > 5, qPrintable(where));
    }
  }

  // A selected picture multiplies into the highlight: no pixel of it is
  // lighter than the highlight (no white speckles), most are the highlight
  // itself, and the ink is there. Both kinds of picture, the cell selected
  // within a range and the focused cell itself (inside its focus frame).
  void selectedPictureIsCleanOnTheHighlight_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("focused");
    QTest::newRow("FSN picture in a range") << int(TVariant::Standard) << false;
    QTest::newRow("FSN picture, focused cell") << int(TVariant::Standard) << true;
    QTest::newRow("grayscale picture in a range") << int(TVariant::Wrf) << false;
    QTest::newRow("grayscale picture, focused cell") << int(TVariant::Wrf) << true;
  }
  void selectedPictureIsCleanOnTheHighlight() {
    QFETCH(int, variant);
    QFETCH(bool, focused);
    const TVariant v = TVariant(variant);
    TFakeUi ui;
    auto form = Showing(ui, v, GeneratedNotes(v, 4));
    if (focused) {
      ClickCell(*form, kImageColumn, 2);
    } else {
      ClickCell(*form, 4, 1);
      ClickCell(*form, 6, 3, Qt::ShiftModifier);
    }
    const QImage image = GridImage(*form);
    const QRgb h = form->DrawGrid1->SelectedColor().rgb();
    QRect cell = CellRect(*form, kImageColumn, 2);
    if (focused) cell = cell.adjusted(2, 2, -3, -3);
    const int lighter = CountPixels(image, cell, [h](QRgb c) {
      return qRed(c) > qRed(h) || qGreen(c) > qGreen(h) || qBlue(c) > qBlue(h);
    });
    QCOMPARE(lighter, 0);
    const int nearWhite = CountPixels(
        image, cell, [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; });
    QCOMPARE(nearWhite, 0);
    QVERIFY(CountPixels(image, cell, [h](QRgb c) { return c == h; }) >
            cell.width() * cell.height() / 2);
    QVERIFY(CountPixels(image, cell, IsBlack) > 50);
  }

  // A cell's whole text is its tooltip exactly when its column cuts it; the
  // cut is the drawn ink passing the cell's right edge.
  void cutTextIsTheTooltip_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("eleven-character serial") << 4 << 1 << QString(kLongSerial);
    QTest::newRow("ten-character serial") << 4 << 2 << QString();
    QTest::newRow("currency") << 1 << 1 << QString();
    QTest::newRow("row number") << 0 << 2 << QString();
    QTest::newRow("time") << 6 << 1 << QString();
    QTest::newRow("caption") << 4 << 0 << QString();
    QTest::newRow("picture") << kImageColumn << 1 << QString();
    QTest::newRow("blank column") << 11 << 1 << QString();
  }
  void cutTextIsTheTooltip() {
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(QString, tooltip);
    TFakeUi ui;
    auto form = Showing(ui, TVariant::Standard, NotesWithLongSerials(3, {0}));
    TDrawGrid* grid = form->DrawGrid1;
    // The designed widths at start.
    QCOMPARE(grid->ColWidth(4), 79);
    QCOMPARE(grid->CutText(column, row), tooltip);
    // The rule agrees with what is drawn.
    const QString text = RecordCellText(DisplayMode, GlobalStores(), row, column);
    if (!text.isEmpty()) {
      const bool cut = InkRight(grid->font(), text) >= grid->ColWidth(column);
      QCOMPARE(cut, !tooltip.isEmpty());
    }
    // And the viewport shows it when the mouse rests on the cell.
    QToolTip::hideText();
    QWidget* where = row == 0 ? grid->horizontalHeader()->viewport() : grid->viewport();
    const QPoint at = row == 0
                          ? QPoint(grid->horizontalHeader()->sectionViewportPosition(column) + 5,
                                   grid->horizontalHeader()->height() / 2)
                          : grid->visualRect(Cell(*form, column, row)).center();
    QHelpEvent help(QEvent::ToolTip, at, where->mapToGlobal(at));
    QCoreApplication::sendEvent(where, &help);
    QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tooltip);
    QToolTip::hideText();
  }

  // A double-click on a column's right border in the header row fits the
  // column to the widest content of the caption and the rows in view; it
  // neither sorts nor reaches rows out of view.
  void doubleClickOnTheBorderFitsTheColumn_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("serials, one cut") << 4;
    QTest::newRow("row numbers, narrower than the caption") << 0;
    QTest::newRow("machine numbers") << 8;
    QTest::newRow("pictures") << kImageColumn;
  }
  void doubleClickOnTheBorderFitsTheColumn() {
    QFETCH(int, column);
    TFakeUi ui;
    // Row 2 has the long serial; row 200 too, far out of view.
    auto form = Showing(ui, TVariant::Standard, NotesWithLongSerials(200, {1, 199}));
    TDrawGrid* grid = form->DrawGrid1;
    QVERIFY(grid->rowAt(grid->viewport()->height() - 1) < 150);
    QSignalSpy clicks(grid, &TDrawGrid::HeaderClicked);
    DoubleClickBorder(*form, column);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(grid->SortMarkColumn(), -1);
    const int width = grid->ColWidth(column);
    if (column == kImageColumn) {
      QCOMPARE(width, 384);  // the FSN picture's own width
      return;
    }
    // Every text of the caption and of the rows in view shows whole, and the
    // widest one needs all of the width.
    int widest = InkRight(grid->font(), RecordCellText(DisplayMode, GlobalStores(), 0, column));
    for (int row = 1; grid->rowViewportPosition(row - 1) < grid->viewport()->height(); ++row)
      widest = std::max(
          widest, InkRight(grid->font(), RecordCellText(DisplayMode, GlobalStores(), row, column)));
    QCOMPARE(width, widest + 1);
    for (int row = 0; row < 20; ++row) QCOMPARE(grid->CutText(column, row), QString());
    if (column == 4) {
      // Row 200's text played no part until it is in view.
      QCOMPARE(grid->CutText(4, 200), QString());  // the same serial as row 2
      grid->setColumnWidth(4, 80);
      QCOMPARE(grid->CutText(4, 200), QString(kLongSerial));
      grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
      DoubleClickBorder(*form, 4);
      QCOMPARE(grid->ColWidth(4), width);
    }
  }

  // A row of a long text out of view does not widen the column.
  void fittingLooksOnlyAtTheRowsInView() {
    TFakeUi ui;
    auto form = Showing(ui, TVariant::Standard, NotesWithLongSerials(200, {199}));
    TDrawGrid* grid = form->DrawGrid1;
    DoubleClickBorder(*form, 4);
    QCOMPARE(grid->CutText(4, 200), QString(kLongSerial));
    QCOMPARE(grid->CutText(4, 1), QString());
    grid->scrollToBottom();
    DoubleClickBorder(*form, 4);
    QCOMPARE(grid->CutText(4, 200), QString());
  }

  // The find bar's filter in words, as a printed list names it.
  void filterInWords_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("confusable");  // 近似
    QTest::addColumn<uint>("results");
    QTest::addColumn<bool>("grayscale");
    QTest::addColumn<qulonglong>("value");  // 0: any
    QTest::addColumn<bool>("timed");
    QTest::addColumn<QString>("text");
    const uint genuine = 1u << int(TNoteResult::Genuine), suspect = 1u << int(TNoteResult::Suspect),
               damaged = 1u << int(TNoteResult::Damaged);
    QTest::newRow("every note") << "" << false << 0u << false << 0ull << false << "";
    QTest::newRow("serial") << "AB12*" << false << 0u << false << 0ull << false << "冠字号 AB12*";
    QTest::newRow("serial, 近似")
        << "A8I2" << true << 0u << false << 0ull << false << "冠字号 A8I2（近似）";
    QTest::newRow("近似 without a serial") << "" << true << 0u << false << 0ull << false << "";
    QTest::newRow("results in the bar's order")
        << "" << false << (damaged | genuine) << false << 0ull << false << "真币、残币";
    QTest::newRow("suspect in a grayscale file")
        << "" << false << suspect << true << 0ull << false << "假疑币";
    QTest::newRow("no result at all")
        << "" << false << (1u << 31) << false << 0ull << false << "无结果";
    QTest::newRow("everything")
        << "F?1" << true << suspect << false << 100ull << true
        << "冠字号 F?1（近似），疑币，面额 100，从 2024-03-15 08:00:00，到 2024-03-15 17:30:05";
  }
  void filterInWords() {
    QFETCH(QString, serial);
    QFETCH(bool, confusable);
    QFETCH(uint, results);
    QFETCH(bool, grayscale);
    QFETCH(qulonglong, value);
    QFETCH(bool, timed);
    QFETCH(QString, text);
    TNoteFilter filter;
    filter.serial = serial.toStdString();
    filter.confusable = confusable;
    filter.results = results;
    if (value) filter.value = value;
    if (timed) {
      filter.from = ClockKey(2024, 3, 15, 8, 0, 0);
      filter.to = ClockKey(2024, 3, 15, 17, 30, 5);
    }
    QCOMPARE(FilterText(filter, grayscale), text);
  }

  // The window's list says which file, which filter, how many notes and how
  // much: the find bar's serial field and the amount of the notes on show.
  void windowNamesWhatItPrints() {
    TFakeUi ui;
    std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Standard, 40);
    for (size_t i = 0; i < notes.size(); ++i) {
      notes[i].serial = (i % 4 == 0 ? "AB" : "CD") + std::to_string(10000000 + i);
      notes[i].denomination = i % 4 == 0 ? 100 : 50;
    }
    auto form = fx_.Form(ui);
    const QString path = fx_.Sample("forty.fsn", TVariant::Standard, notes);
    QVERIFY(form->OpenFile(kButton1Row, path));
    std::vector<uint32_t> all(40);
    std::iota(all.begin(), all.end(), 0u);
    TListHeading heading = form->ListHeading(all);
    QCOMPARE(heading.file, path);
    QCOMPARE(heading.filter, QString());
    QVERIFY(heading.amount == 10 * 100 + 30 * 50);

    TypeInFindBar(*form, "ab");
    const std::vector<uint32_t> shown = form->DrawGrid1->ShownRows();
    QCOMPARE(shown.size(), size_t(10));
    heading = form->ListHeading(shown);
    QCOMPARE(heading.filter, QString("冠字号 ab"));
    QVERIFY(heading.amount == 1000);
  }

  // A printed picture is the picture's own black and white: no grey ring
  // around the ink, as a picture decoded from a JPEG would have. Through
  // Ctrl+P and Ctrl+E to a PDF, the pictures go in without JPEG compression.
  void printedPicturesHaveNoHalo() {
    TFakeUi ui;
    auto form = Showing(ui, TVariant::Standard, GeneratedNotes(TVariant::Standard, 5));
    std::vector<uint32_t> rows = {0, 1, 2, 3, 4};
    const TNoteListPrint list(kModeStandard, GlobalStores(), rows, {"x"}, form->Panel1->font());
    const QSize page(1047, 718);
    QImage image(page, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      list.PaintPage(painter, page, 0);
    }
    int x = 0;
    for (const auto& c : TNoteListPrint::Columns()) {
      if (c.column == kImageColumn) break;
      x += c.width;
    }
    for (int i = 0; i < 5; ++i) {
      const QRect picture(x + 4, TNoteListPrint::kHeadingHeight + 36 * (i + 1) + 2, 384, 32);
      QVERIFY(CountPixels(image, picture, IsBlack) > 50);
      QCOMPARE(CountPixels(image, picture,
                           [](QRgb c) { return c != qRgb(0, 0, 0) && c != qRgb(255, 255, 255); }),
               0);
    }

    QTemporaryDir out(fx_.dir.path() + "/out-XXXXXX");
    ui.printTo = out.path() + "/printed.pdf";
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    ui.nextSaveFile = out.path() + "/exported.pdf";
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY(ui.errors.isEmpty());
    for (const char* name : {"printed.pdf", "exported.pdf"}) {
      QFile file(out.path() + "/" + QString(name));
      QVERIFY2(file.open(QIODevice::ReadOnly), name);
      const QByteArray pdf = file.readAll();
      QVERIFY2(pdf.count("/Subtype /Image") >= 5, name);
      QVERIFY2(!pdf.contains("/DCTDecode"), name);
    }
  }

  // Every page of a list heads itself with the file, the filter, the count,
  // the amount with thousands separators, and its number of all the pages.
  void everyPageSaysWhatItLists_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("filterShown");
    QTest::newRow("filtered") << "冠字号 AB"
                              << "筛选：冠字号 AB";
    QTest::newRow("every note") << ""
                                << "筛选：全部";
  }
  void everyPageSaysWhatItLists() {
    QFETCH(QString, filter);
    QFETCH(QString, filterShown);
    TFakeUi ui;
    auto form = Showing(ui, TVariant::Standard, GeneratedNotes(TVariant::Standard, 40));
    std::vector<uint32_t> rows(40);
    std::iota(rows.begin(), rows.end(), 0u);
    const TNoteListPrint list(kModeStandard, GlobalStores(), rows,
                              {"/data/day 1/1000.fsn", filter, 1234567}, form->Panel1->font());
    TTextDevice device;
    const QSize page(device.width(), device.height());
    const int pages = list.PageCount(page);
    QCOMPARE(pages, (40 + list.RowsPerPage(page) - 1) / list.RowsPerPage(page));
    QVERIFY(pages >= 2);
    for (int p = 0; p < pages; ++p) {
      device.Recorder().text.clear();
      {
        QPainter painter(&device);
        list.PaintPage(painter, page, p);
      }
      const QString text = device.Recorder().text;
      for (const QString& part : {QStringLiteral("冠字号清单  /data/day 1/1000.fsn"),
                                  QStringLiteral("第 %1 页 / 共 %2 页").arg(p + 1).arg(pages),
                                  filterShown, QStringLiteral("共 40 张"),
                                  QStringLiteral("金额 1,234,567"), QStringLiteral("冠字号图像")})
        QVERIFY2(text.contains(part), qPrintable(part + " not in " + text));
    }
  }
};

QTEST_MAIN(GridViewTest)
#include "grid_view_test.moc"
