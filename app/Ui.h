// The window's dialogs and message boxes, behind one interface: the running
// program shows real ones, tests put in their own.
#pragma once

#include <QString>

class QWidget;

class TUi {
 public:
  virtual ~TUi() = default;
  // An open dialog for an existing file; true with the chosen path, false
  // when the user cancelled. An empty filter lists every file.
  virtual bool ChooseFile(QWidget* parent, const QString& filter, QString& path) = 0;
  // A modal information box.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // A modal error box.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
};

// Qt's own file dialog and message boxes.
class TQtUi : public TUi {
 public:
  bool ChooseFile(QWidget* parent, const QString& filter, QString& path) override;
  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowError(QWidget* parent, const QString& text) override;
};

// An open dialog as the window's designer placed it: a filter, and the file
// the last Execute chose.
class TOpenDialog {
 public:
  TOpenDialog(TUi& ui, QWidget* parent, QString filter)
      : ui_(ui), parent_(parent), Filter(std::move(filter)) {}
  // Runs the dialog; true when a file was chosen (then in FileName).
  bool Execute() { return ui_.ChooseFile(parent_, Filter, FileName); }

 private:
  TUi& ui_;
  QWidget* parent_;

 public:
  QString Filter;
  QString FileName;
};
