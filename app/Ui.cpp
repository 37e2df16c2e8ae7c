#include "Ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

bool TQtUi::ChooseFile(QWidget* parent, const QString& filter, QString& path) {
  const QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(), filter, nullptr,
                                                      QFileDialog::ReadOnly);
  if (chosen.isEmpty()) return false;
  path = chosen;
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

}  // namespace

void TQtUi::ShowMessage(QWidget* parent, const QString& text) {
  ShowBox(QMessageBox::Information, parent, text);
}

void TQtUi::ShowError(QWidget* parent, const QString& text) {
  ShowBox(QMessageBox::Critical, parent, text);
}
