// quorlin-screenshot [--find FRAGMENT] [--sort COLUMN] [--select ROW,COL,ROW,COL]
// [--totals TOTALS.png] VARIANT|auto FILE OUT.png: the main window with FILE
// opened as VARIANT (or as recognised), drawn into a PNG; with --find, the
// find bar open with FRAGMENT typed into it; with --sort, the header of
// COLUMN clicked; with --select, the cells from the first corner to the
// second selected (data rows from 1, columns from 0), the second the current
// one; with --totals, the totals dialog drawn as well. Run it with
// QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CellText.h"
#include "MainForm.h"
#include "Ui.h"

namespace {

// No dialogs here: every box is printed instead.
class TPrintUi : public TUi {
 public:
  bool ChooseFile(QWidget*, const QString&, const QString&, QString&) override { return false; }
  bool ChooseSaveFile(QWidget*, const QString&, QString&, QString&) override { return false; }
  // Draws the dialog into dialogShot, when that is set.
  int ExecDialog(QDialog& dialog) override {
    if (dialogShot.isEmpty()) return 0;
    dialog.show();
    QApplication::processEvents();
    if (!dialog.grab().save(dialogShot, "PNG")) failed = true;
    return 0;
  }
  bool ChoosePrinter(QWidget*, QPrinter&) override { return false; }
  std::unique_ptr<TProgress> StartProgress(QWidget*, const QString&, qint64) override {
    return std::make_unique<TSilentProgress>();
  }
  void ShowMessage(QWidget*, const QString& text) override {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }
  QString dialogShot;
  bool failed = false;
};

int Usage() {
  std::fprintf(stderr,
               "usage: quorlin-screenshot [--find FRAGMENT] [--sort COLUMN] "
               "[--select ROW,COL,ROW,COL] [--totals TOTALS.png] "
               "standard|realtime|zh|zx|wrf|auto FILE OUT.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* find = nullptr;
  const char* totals = nullptr;
  int sortColumn = -1;
  int select[4] = {0, 0, 0, 0};
  bool selecting = false;
  int arg = 1;
  while (arg + 1 < argc && argv[arg][0] == '-' && argv[arg][1] == '-') {
    if (std::strcmp(argv[arg], "--find") == 0)
      find = argv[arg + 1];
    else if (std::strcmp(argv[arg], "--totals") == 0)
      totals = argv[arg + 1];
    else if (std::strcmp(argv[arg], "--sort") == 0)
      sortColumn = std::atoi(argv[arg + 1]);
    else if (std::strcmp(argv[arg], "--select") == 0) {
      if (std::sscanf(argv[arg + 1], "%d,%d,%d,%d", &select[0], &select[1], &select[2],
                      &select[3]) != 4)
        return Usage();
      selecting = true;
    }
    else
      return Usage();
    arg += 2;
  }
  if (argc - arg != 3) return Usage();
  const char* variantName = argv[arg];
  const char* file = argv[arg + 1];
  const char* out = argv[arg + 2];

  const TOpenRow* row = nullptr;
  if (std::strcmp(variantName, "auto") != 0) {
    TVariant variant;
    if (!VariantByName(variantName, variant)) {
      std::fprintf(stderr, "quorlin-screenshot: unknown variant %s\n", variantName);
      return 2;
    }
    const TOpenRow* rows[] = {&kButton1Row, &kButton5Row, &kButton2Row, &kButton6Row, &kButton8Row};
    for (const TOpenRow* r : rows)
      if (r->variant == variant) row = r;
    if (!row) return Usage();
  }

  TPrintUi ui;
  TMainForm form(ui);
  form.show();
  const bool loaded = row ? form.OpenNativeFile(*row, file) : form.OpenRecognisedFile(file);
  if (!loaded) {
    std::fprintf(stderr, "quorlin-screenshot: %s\n", qPrintable(form.Label_Info->text()));
    return 1;
  }
  if (find) {
    form.OpenFindBar();
    form.FindBar->SerialEdit->setText(QString::fromLocal8Bit(find));
  }
  if (sortColumn >= 0) form.SortByColumn(sortColumn);
  if (selecting) {
    // The model's rows are the data rows: grid row 1 is model row 0.
    QAbstractItemModel* model = form.DrawGrid1->model();
    const QModelIndex first = model->index(select[0] - 1, select[1]);
    const QModelIndex last = model->index(select[2] - 1, select[3]);
    if (!first.isValid() || !last.isValid()) return Usage();
    form.DrawGrid1->setFocus();
    form.DrawGrid1->setCurrentIndex(last);
    form.DrawGrid1->selectionModel()->select(QItemSelection(first, last),
                                             QItemSelectionModel::ClearAndSelect);
  }
  // A change inside the find bar reaches the window's layout a posted
  // event later: the layouts settle before the grab.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(out), "PNG")) return 1;
  if (totals) {
    ui.dialogShot = QString::fromLocal8Bit(totals);
    form.ShowTotals();
  }
  return ui.failed ? 1 : 0;
}
