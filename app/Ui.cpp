/*
 * Puts the questions, messages and waits of the program on screen as Qt dialogs. The choosers and
 * message boxes run modally within one call, hand back the answer and keep nothing afterwards.
 * ShowDialog returns while its dialog is still open, and StartProgress gives the caller an object
 * whose lifetime is that of the box on screen.
 */
#include "Ui.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>

bool TQtUi::ChooseFile(QWidget* parent, const QString& filter, const QString& folder,
                       QString& path) {
  const QString chosen = QFileDialog::getOpenFileName(parent, QString(), folder, filter, nullptr,
                                                      QFileDialog::ReadOnly);
  // An empty string is how Qt reports a cancel; `path` is then left as it was.
  if (chosen.isEmpty()) return false;
  path = chosen;
  return true;
}

bool TQtUi::ChooseSaveFile(QWidget* parent, const QString& title, QString& filter, QString& path) {
  // The first filter is preselected: "A (*.a);;B (*.b)" starts with "A (*.a)". `filter` itself is
  // overwritten only after a choice, so a cancel leaves both in-out arguments alone.
  QString selected = filter.section(QStringLiteral(";;"), 0, 0);
  const QString chosen = QFileDialog::getSaveFileName(parent, title, path, filter, &selected);
  if (chosen.isEmpty()) return false;
  path = chosen;
  filter = selected;
  return true;
}

namespace {

// Texts carry paths, and a path may hold anything, "<b>" included: shown as
// they are, never as markup.
void ShowBox(QMessageBox::Icon icon, QWidget* parent, const QString& text) {
  QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

class TProgressBox : public TProgress {
 public:
  // A total of 0 or less counts as 1, so that Advance never divides by zero.
  TProgressBox(QWidget* parent, const QString& text, qint64 total)
      : box_(text, QStringLiteral("取消"), 0, kSteps, parent), total_(std::max<qint64>(total, 1)) {
    box_.setWindowModality(Qt::WindowModal);
    // The box appears only if the task seems to need more than half a second; setting the value to
    // 0 starts that clock.
    box_.setMinimumDuration(500);
    // Reaching the last step doesn't hide the box; destroying the object does.
    box_.setAutoClose(false);
    box_.setValue(0);
  }
  // With a total of 2,000,000, 500,000 done gives step 250, and 501,000 still gives 250, so the
  // box isn't touched. A `done` beyond the total is cut to it and gives 1000.
  bool Advance(qint64 done) override {
    // A fixed scale: a task of millions of steps moves the bar a thousand
    // times, and each move lets the window repaint and the button be heard.
    const int step = static_cast<int>(std::min<qint64>(done, total_) * kSteps / total_);
    if (step != box_.value()) box_.setValue(step);
    return !box_.wasCanceled();
  }

 private:
  static constexpr int kSteps = 1000;
  QProgressDialog box_;
  qint64 total_;
};

}  // namespace

void TQtUi::ShowMessage(QWidget* parent, const QString& text) {
  ShowBox(QMessageBox::Information, parent, text);
}

void TQtUi::ShowError(QWidget* parent, const QString& text) {
  ShowBox(QMessageBox::Critical, parent, text);
}

int TQtUi::ExecDialog(QDialog& dialog) { return dialog.exec(); }

bool TUi::Confirm(QWidget* parent, const QString& text, const QString& proceed) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                  QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* go = box.addButton(proceed, QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(go);
  box.setEscapeButton(cancel);
  box.exec();
  // The button is compared because exec() gives no standard result for buttons added with a text
  // of their own.
  return box.clickedButton() == go;
}

void TUi::ShowDialog(QDialog& dialog) {
  // As show() doesn't wait, the caller must keep `dialog` alive after this returns. Raising and
  // activating bring forward one that was already open behind the window.
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
}

bool TQtUi::ChoosePrinter(QWidget* parent, QPrinter& printer) {
  // The dialog works on the caller's printer, so the settings chosen are in it when this returns
  // true.
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

std::unique_ptr<TProgress> TQtUi::StartProgress(QWidget* parent, const QString& text,
                                                qint64 total) {
  return std::make_unique<TProgressBox>(parent, text, total);
}
