// Quorlin: the viewer for banknote serial-number record files.
#include <QApplication>
#include <QScreen>
#include <exception>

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
    app.exec();
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}
