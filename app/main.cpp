// Quorlin: the viewer for banknote serial-number record files.
//   quorlin [FILE...]  opens the files given, each as recognised, in turn,
//                      stopping at the first that fails (a desktop entry's
//                      Exec=quorlin %F)
#include <QApplication>
#include <QScreen>
#include <QMetaObject>
#include <exception>
#include <string>
#include <vector>

#include "MainForm.h"
#include "Timestamps.h"
#include "Ui.h"

namespace {

// An error box for an error that reached the top: its text, with a full stop
// added where the text does not end in one.
void ShowException(const QString& text) {
  QString shown = text;
  if (!shown.isEmpty() && shown.back() > QChar('.')) shown += '.';
  TQtUi().ShowError(nullptr, shown);
}

}  // namespace

int main(int argc, char** argv) {
  CacheLocalTimeZone();
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Quorlin"));
  // What is left once Qt has taken its own options: the files, as the
  // system's bytes (a name need not be UTF-8).
  const std::vector<std::string> files(argv + 1, argv + argc);
  try {
    TQtUi ui;
    TMainForm MainForm(ui);
    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = MainForm.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      MainForm.move(frame.topLeft());
    }
    MainForm.show();
    // Loaded once the window is up, so that it shows while they load.
    if (!files.empty())
      QMetaObject::invokeMethod(
          &MainForm, [&MainForm, &files] { MainForm.OpenFiles(files); }, Qt::QueuedConnection);
    app.exec();
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}
