// quorlin-screenshot VARIANT FILE OUT.png: the main window with FILE opened
// as VARIANT, drawn into a PNG. Run it with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QPixmap>
#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: quorlin-screenshot standard|realtime|zh|zx|wrf FILE OUT.png\n");
    return 2;
  }
  TVariant variant;
  if (!VariantByName(argv[1], variant)) {
    std::fprintf(stderr, "quorlin-screenshot: unknown variant %s\n", argv[1]);
    return 2;
  }
  const TOpenRow* rows[] = {&kButton1Row, &kButton5Row, &kButton2Row, &kButton6Row, &kButton8Row};
  const TOpenRow* row = nullptr;
  for (const TOpenRow* r : rows)
    if (r->variant == variant) row = r;

  TPrintUi ui;
  TMainForm form(ui);
  form.show();
  if (!form.OpenNativeFile(*row, argv[2])) {
    std::fprintf(stderr, "quorlin-screenshot: %s\n", qPrintable(form.Label_Info->text()));
    return 1;
  }
  QApplication::processEvents();
  return form.grab().save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
