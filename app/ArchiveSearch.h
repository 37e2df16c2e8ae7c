// The find bar's archive search: the serial field and the filters of the bar
// asked of an archive, and the notes found in a list beside the window, each
// with its file, row and serial picture. Enter or a double-click on one opens
// its file at its row, and the list stays open with all its notes; they can
// be exported as the grid's notes are.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QTableView>
#include <string>
#include <vector>

#include "Archive.h"
#include "CellPaint.h"
#include "ExportFile.h"

class TArchiveService;
class TFindBar;
class THitsModel;

// The archive query the bar's fields say. The serial field is taken as a
// whole serial pattern (AB12* for a prefix; empty for every note); one
// checked result narrows to it, several do not narrow; 近似 makes it
// tolerant.
TFindQuery ArchiveQueryOf(const TFindBar& bar);

// Runs `query` on the archive `db`; false with `error` set when the archive
// cannot be opened or searched. At most `limit` notes are kept.
bool SearchArchive(const std::string& db, const TFindQuery& query, size_t limit,
                   std::vector<TFoundNote>& found, bool& truncated, std::string& error);

// The columns of the list and of its export: those of `quorlin-cli archive
// find` (FoundNoteColumns, 匹配 last after a tolerant search), with the
// serial picture after the serial as in the grid.
TExportTable ArchiveHitsTable(bool tolerant);
// Note `note`'s row of that table.
void ArchiveHitRow(const TFoundNote& note, bool tolerant, TExportRow& row);

// Where a list of `size` goes beside a window whose frame is `window`, on a
// screen whose free room is `screen`: to its right, else to its left, each
// top-aligned with it, else at the screen's bottom right, where it covers the
// least of a window centred on the screen.
QPoint BesideWindow(const QRect& window, QSize size, const QRect& screen);

class TArchiveHitsDialog : public QDialog {
  Q_OBJECT

 public:
  // An empty list; the pictures are drawn through the converter's file at
  // `pictureFile`, as the grid's are. Deleted when it is closed.
  TArchiveHitsDialog(QWidget* parent, const std::string& pictureFile);
  ~TArchiveHitsDialog() override;

  // Shows the notes of a search in place of those on show; a tolerant
  // search's with how each matched (匹配).
  void SetHits(std::vector<TFoundNote> found, bool truncated, bool tolerant);
  // The same for the notes a service found (each with its id there): a
  // note's picture is asked of `service` when its row shows.
  void SetServiceHits(std::vector<TFoundNote> found, bool truncated, bool tolerant,
                      TArchiveService* service);
  const std::vector<TFoundNote>& Hits() const { return hits_; }
  bool Tolerant() const { return tolerant_; }

  // "找到 N 张", and whether only the first ones are listed.
  QLabel* SummaryLabel;
  // A row per note, in the columns of ArchiveHitsTable.
  QTableView* Table;
  // Ctrl+E as well: the notes to a file (CSV or workbook).
  QPushButton* ExportButton;

  // The column of the pictures.
  static constexpr int kPictureColumn = 3;

  // The notes' pictures kept by a service: asked for as the rows show, and
  // kept once they came (a null image for a note without one).
  struct TServicePictures {
    QPointer<TArchiveService> service;
    bool shown = false;  // the notes on show are the service's, not carrying their pictures
    QHash<QString, QImage> images;  // by note id, as SerialPictureImage makes them
  };
  const TServicePictures& ServicePictures() const { return service_; }

 signals:
  // A note was chosen (Enter or a double-click): its file (the path's bytes)
  // and its 1-based row there.
  void NoteChosen(const QByteArray& path, qulonglong row);
  // The export button or Ctrl+E.
  void ExportRequested();

 private:
  // The notes, a service's or carrying their own pictures.
  void ShowHits(std::vector<TFoundNote> found, bool fromService, bool truncated, bool tolerant);

  std::vector<TFoundNote> hits_;
  bool tolerant_ = false;
  THitsModel* model_;
  TPictureCellState pictures_;
  TServicePictures service_;
};

// What a search through an archive service needs besides the bar's fields:
// the reason for it (查询原因, the customer or case), and on the first search
// of a run, or when the session has expired, the account (用户名, 密码). OK
// stays disabled until every field shown is filled in.
class TServiceQueryDialog : public QDialog {
  Q_OBJECT

 public:
  // For the service at `address`; the account fields when `askAccount`,
  // with `user` filled in, and a line saying the session ended when
  // `expired`; `reason` as the reason's first text.
  TServiceQueryDialog(QWidget* parent, const QString& address, bool askAccount, bool expired,
                      const QString& user, const QString& reason);

  QString User() const { return UserEdit->text().trimmed(); }
  QString Password() const { return PasswordEdit->text(); }
  QString Reason() const { return ReasonEdit->text().trimmed(); }
  bool AsksAccount() const { return askAccount_; }

  QLabel* NoteLabel;  // the session that ended; hidden otherwise
  QLineEdit* UserEdit;
  QLineEdit* PasswordEdit;
  QLineEdit* ReasonEdit;
  QDialogButtonBox* Buttons;

 private:
  void Check();
  bool askAccount_;
};
