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

void TQtUi::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

void TQtUi::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}
