// quorlin-screenshot [--find FRAGMENT] VARIANT|auto FILE OUT.png: the main
// window with FILE opened as VARIANT (or as recognised), drawn into a PNG;
// with --find, the find bar open with FRAGMENT typed into it. Run it with
// QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstring>

#include "CellText.h"
#include "MainForm.h"
#include "Ui.h"

namespace {

// No dialogs here: every box is printed instead.
class TPrintUi : public TUi {
 public:
  bool ChooseFile(QWidget*, const QString&, QString&) override { return false; }
  void ShowMessage(QWidget*, const QString& text) override {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: quorlin-screenshot [--find FRAGMENT] "
               "standard|realtime|zh|zx|wrf|auto FILE OUT.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* find = nullptr;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--find") == 0) {
    find = argv[arg + 1];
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
    const TOpenRow* rows[] = {&kButton1Row, &kButton5Row, &kButton2Row, &kButton6Row,
                              &kButton8Row};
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
  QApplication::processEvents();
  return form.grab().save(QString::fromLocal8Bit(out), "PNG") ? 0 : 1;
}
