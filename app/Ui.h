// The window's dialogs and message boxes, behind one interface: the running
// program shows real ones, tests put in their own.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QDialog;
class QPrinter;
class QWidget;

// A running task's progress as the user sees it, with a way to stop it.
class TProgress {
 public:
  virtual ~TProgress() = default;
  // `done` of the task's whole; false once the user asked to stop.
  virtual bool Advance(qint64 done) = 0;
};

// Progress that nobody sees and that never stops: for tools without a window.
class TSilentProgress : public TProgress {
 public:
  bool Advance(qint64) override { return true; }
};

class TUi {
 public:
  virtual ~TUi() = default;
  // An open dialog for an existing file, starting in `folder` (empty: the
  // dialog's own choice); true with the chosen path, false when the user
  // cancelled. An empty filter lists every file.
  virtual bool ChooseFile(QWidget* parent, const QString& filter, const QString& folder,
                          QString& path) = 0;
  // A save dialog: `path` holds the suggested path on the way in and the
  // chosen one on the way out; `filter` the filters to offer (";;"
  // separated) on the way in and the one chosen on the way out. False when
  // the user cancelled.
  virtual bool ChooseSaveFile(QWidget* parent, const QString& title, QString& filter,
                              QString& path) = 0;
  // A modal information box.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // A modal error box.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // A modal question: go on with what `text` describes (`proceed` names
  // that on its button) or cancel. True to go on; Esc cancels. A message
  // box unless a test puts in its own.
  virtual bool Confirm(QWidget* parent, const QString& text, const QString& proceed);
  // Runs a dialog the window made, modally; its result (QDialog::Accepted or
  // Rejected).
  virtual int ExecDialog(QDialog& dialog) = 0;
  // Shows a dialog the window made beside it, without waiting: the window
  // goes on taking input while the dialog is open. Shown, raised and made
  // active unless a test puts in its own.
  virtual void ShowDialog(QDialog& dialog);
  // The print dialog for `printer`; true when the user chose to print.
  virtual bool ChoosePrinter(QWidget* parent, QPrinter& printer) = 0;
  // A progress box for a task of `total` steps, shown once the task turns
  // out to take a while; it closes when the returned object goes.
  virtual std::unique_ptr<TProgress> StartProgress(QWidget* parent, const QString& text,
                                                   qint64 total) = 0;
};

// Qt's own dialogs and message boxes.
class TQtUi : public TUi {
 public:
  bool ChooseFile(QWidget* parent, const QString& filter, const QString& folder,
                  QString& path) override;
  bool ChooseSaveFile(QWidget* parent, const QString& title, QString& filter,
                      QString& path) override;
  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowError(QWidget* parent, const QString& text) override;
  int ExecDialog(QDialog& dialog) override;
  bool ChoosePrinter(QWidget* parent, QPrinter& printer) override;
  std::unique_ptr<TProgress> StartProgress(QWidget* parent, const QString& text,
                                           qint64 total) override;
};

// An open dialog as the window's designer placed it: a filter, and the file
// the last Execute chose. InitialDir is where the dialog starts.
class TOpenDialog {
 public:
  TOpenDialog(TUi& ui, QWidget* parent, QString filter)
      : ui_(ui), parent_(parent), Filter(std::move(filter)) {}
  // Runs the dialog; true when a file was chosen (then in FileName).
  bool Execute() { return ui_.ChooseFile(parent_, Filter, InitialDir, FileName); }

 private:
  TUi& ui_;
  QWidget* parent_;

 public:
  QString Filter;
  QString FileName;
  QString InitialDir;
};
