// The window on the million-record file, offscreen: a full repaint of the
// designed window's grid at the first and at the last row; the time from the
// dialog's answer to the first painted grid against the load alone, and with
// the load in the background; the find bar's last key and a click on a
// header to the painted grid.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <cstdio>
#include <limits>

#include "BenchData.h"
#include "CellText.h"
#include "MainForm.h"
#include "Stores.h"
#include "Timestamps.h"
#include "WatchMarks.h"

namespace {

class TNoUi : public TUi {
 public:
  bool ChooseFile(QWidget*, const QString&, const QString&, QString&) override { return false; }
  bool ChooseSaveFile(QWidget*, const QString&, QString&, QString&) override { return false; }
  int ExecDialog(QDialog&) override { return 0; }
  bool ChoosePrinter(QWidget*, QPrinter&) override { return false; }
  std::unique_ptr<TProgress> StartProgress(QWidget*, const QString&, qint64) override {
    return std::make_unique<TSilentProgress>();
  }
  void ShowMessage(QWidget*, const QString&) override {}
  void ShowError(QWidget* , const QString& text) override {
    std::fprintf(stderr, "error box: %s\n", qPrintable(text));
  }
};

TNoUi g_ui;
TMainForm* g_form = nullptr;

TMainForm& Form() {
  if (!g_form) {
    g_form = new TMainForm(g_ui);
    g_form->Pictures().tmpPath = std::string(std::getenv("QUORLIN_BENCH_DATA")) + "/tmp.jpg";
    g_form->show();
    QApplication::processEvents();
  }
  return *g_form;
}

void PaintGrid(TMainForm& form) {
  form.DrawGrid1->horizontalHeader()->viewport()->repaint();
  form.DrawGrid1->viewport()->repaint();
}

void BM_Repaint(benchmark::State& state) {
  TMainForm& form = Form();
  const QString path = QString::fromStdString(BenchFile(TVariant::Standard));
  if (StandardRecords.size() != kBenchRecords && !form.OpenFile(kButton1Row, path))
    state.SkipWithError("load failed");
  if (state.range(0) == 0)
    form.DrawGrid1->scrollToTop();
  else
    form.DrawGrid1->scrollToBottom();
  QApplication::processEvents();
  const QModelIndex top = form.DrawGrid1->indexAt(QPoint(1, 1));
  state.counters["first_row"] = top.row() + 1;
  state.counters["rows_painted"] =
      form.DrawGrid1->viewport()->height() / form.DrawGrid1->rowHeight(top.row()) + 1;
  for (auto _ : state) PaintGrid(form);
}
BENCHMARK(BM_Repaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Every paint shows rows never drawn before: a page down at each step, so
// each picture goes through the converter, the file and the decoder.
void BM_RepaintNewRows(benchmark::State& state) {
  TMainForm& form = Form();
  const QString path = QString::fromStdString(BenchFile(TVariant::Standard));
  if (StandardRecords.size() != kBenchRecords && !form.OpenFile(kButton1Row, path))
    state.SkipWithError("load failed");
  form.DrawGrid1->scrollToTop();
  QApplication::processEvents();
  int top = 0;
  for (auto _ : state) {
    state.PauseTiming();
    top += 20;
    form.DrawGrid1->scrollTo(form.DrawGrid1->model()->index(top, 0),
                             QAbstractItemView::PositionAtTop);
    state.ResumeTiming();
    // The scroll left the whole viewport to be drawn again: the event loop
    // paints it, as it does when the operator scrolls.
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RepaintNewRows)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LoadAlone(benchmark::State& state) {
  const std::string path = BenchFile(TVariant::Standard);
  WarmPageCache(path);
  TNoUi ui;
  for (auto _ : state) {
    StandardRecords = {};
    class : public TLoadNotice {
      void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {}
    } notice;
    if (LoadStandardFsn(path, StandardRecords, notice) != kLoadOk) state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadAlone)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->ReportAggregatesOnly(true);

// Arg 0: the load on the window's thread; 1: in the background, with its
// progress bar and cancel button, as a file of this size loads.
void BM_OpenToFirstPaint(benchmark::State& state) {
  TMainForm& form = Form();
  const QString path = QString::fromStdString(BenchFile(TVariant::Standard));
  WarmPageCache(path.toStdString());
  form.SetBackgroundLoadBytes(state.range(0) ? TMainForm::kBackgroundLoadBytes
                                             : std::numeric_limits<uint64_t>::max());
  for (auto _ : state) {
    state.PauseTiming();
    StandardRecords = {};
    form.DrawGrid1->SetRowCount(5);
    form.DrawGrid1->scrollToTop();
    state.ResumeTiming();
    if (!form.OpenFile(kButton1Row, path)) state.SkipWithError("load failed");
    PaintGrid(form);
  }
  form.SetBackgroundLoadBytes(TMainForm::kBackgroundLoadBytes);
}
BENCHMARK(BM_OpenToFirstPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->ReportAggregatesOnly(true);

void TypeKey(QWidget* into, QChar c) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
  QApplication::sendEvent(into, &press);
  QApplication::sendEvent(into, &release);
}

void LoadMillion(benchmark::State& state) {
  TMainForm& form = Form();
  const QString path = QString::fromStdString(BenchFile(TVariant::Standard));
  if (StandardRecords.size() != kBenchRecords && !form.OpenFile(kButton1Row, path))
    state.SkipWithError("load failed");
}

// The find bar on the million notes: the last key of a fragment that 0.15 %
// of the serials hold ("12*34"), to the grid painted with them; with 近似
// ticked, every serial is folded (FoldConfusables) before it is searched.
// The table of keys is built beforehand, at Ctrl+F.
void FilterLastKey(benchmark::State& state, bool tolerant) {
  TMainForm& form = Form();
  LoadMillion(state);
  form.OpenFindBar();
  form.FindBar->TolerantBox->setChecked(tolerant);
  QLineEdit* edit = form.FindBar->SerialEdit;
  const QString fragment = QStringLiteral("12*34");
  for (auto _ : state) {
    state.PauseTiming();
    edit->setText(fragment.chopped(1));
    form.DrawGrid1->scrollToTop();
    QApplication::processEvents();
    state.ResumeTiming();
    TypeKey(edit, fragment.back());
    PaintGrid(form);
  }
  state.counters["shown"] = form.DrawGrid1->RowCount() - 1;
  form.FindBar->TolerantBox->setChecked(false);
  form.CloseFindBar();
}
void BM_FilterLastKey(benchmark::State& state) { FilterLastKey(state, false); }
BENCHMARK(BM_FilterLastKey)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
void BM_FilterLastKeyTolerant(benchmark::State& state) { FilterLastKey(state, true); }
BENCHMARK(BM_FilterLastKeyTolerant)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// Building the table of keys, which the first Ctrl+F after a load does.
void BM_BuildNoteTable(benchmark::State& state) {
  LoadMillion(state);
  TNoteTable table;
  for (auto _ : state) {
    table.Build(kBenchRecords, [](size_t i, TNoteView& note) {
      NoteOfRow(kModeStandard, GlobalStores(), static_cast<int>(i) + 1, note);
    });
  }
}
BENCHMARK(BM_BuildNoteTable)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);

// A click on a header of the million notes to the painted grid: by serial
// (Arg 4) or time (Arg 6), each click the other way round from the last.
void BM_SortClick(benchmark::State& state) {
  TMainForm& form = Form();
  LoadMillion(state);
  form.NoteTable();  // built at the first click after a load: measured above
  const int column = static_cast<int>(state.range(0));
  for (auto _ : state) {
    form.SortByColumn(column);
    PaintGrid(form);
  }
  form.SortByColumn(0);
}
BENCHMARK(BM_SortClick)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->ReportAggregatesOnly(true);

// The million notes checked against a watch list of ten thousand entries
// (BenchWatchPatterns, every tenth held to 100), as the window marks a file
// once an archive is chosen: the note views read and keyed as an import
// keys them, and each looked up.
void BM_MarkWatched(benchmark::State& state) {
  LoadMillion(state);
  std::vector<TWatchEntry> entries;
  int64_t id = 0;
  for (const std::string& pattern : BenchWatchPatterns(10000)) {
    TWatchEntry e;
    e.id = ++id;
    e.pattern = pattern;
    if (id % 10 == 0) e.denomination = 100;
    entries.push_back(std::move(e));
  }
  const TWatchMatcher matcher(entries);
  size_t marked = 0;
  for (auto _ : state) {
    marked = WatchedRows(matcher, kBenchRecords, [](size_t i, TNoteView& note) {
               NoteOfRow(kModeStandard, GlobalStores(), static_cast<int>(i) + 1, note);
             }).size();
  }
  state.counters["marked"] = static_cast<double>(marked);
}
BENCHMARK(BM_MarkWatched)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  CacheLocalTimeZone();
  // The window writes one trace line per time stamp to standard output; here
  // it goes nowhere, at the same cost.
  SetTimestampTrace(std::fopen("/dev/null", "w"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_form;
  return 0;
}
