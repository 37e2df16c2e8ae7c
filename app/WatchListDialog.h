// The watch list of the chosen archive (Ctrl+L): its entries in the columns
// of `quorlin-cli archive watchlist list`, a row to add one, the selected
// ones removed, a CSV imported, and the notes found on it in the columns of
// `archive watchlist hits`, newest first.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <string>

class TUi;

class TWatchListDialog : public QDialog {
  Q_OBJECT

 public:
  // The list of the archive `db` (a file in the file system's bytes, or a
  // PostgreSQL address); choices of files and errors go through `ui`.
  TWatchListDialog(TUi& ui, std::string db, QWidget* parent = nullptr);

  QTableWidget* EntryTable;  // 编号,冠字号,币种,面额,原因,添加时间,添加人
  QTableWidget* HitTable;    // 名单编号,原因,发现时间, then the note
  QLineEdit* PatternEdit;    // 冠字号, find's syntax, three known characters at least
  QLineEdit* CurrencyEdit;   // empty: any
  QLineEdit* ValueEdit;      // 面额; empty: any
  QLineEdit* ReasonEdit;
  QPushButton* AddButton;
  QPushButton* RemoveButton;  // the selected entries
  QPushButton* ImportButton;  // a CSV file (ParseWatchCsv)
  // What the last change did, or why it was refused.
  QLabel* StateLabel;

  // Reads the entries and the hits again; false (said in StateLabel) when
  // the archive cannot be read.
  bool Reload();
  // The fields as an entry, added; false with the reason shown.
  bool AddEntry();
  void RemoveSelected();
  // The entries of the CSV file `path` added, all or none.
  bool ImportCsv(const QString& path);
  // The list changed since the dialog opened.
  bool Changed() const { return changed_; }

 private:
  void Say(const QString& text);
  void Fail(const QString& text);

  TUi& ui_;
  std::string db_;
  bool changed_ = false;
};
