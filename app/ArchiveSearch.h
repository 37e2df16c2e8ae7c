// The find bar's archive search: the serial field and the filters of the bar
// asked of an archive, and the notes found in a dialog of their own, each
// with its file and row; a double-click on one opens its file at its row.
#pragma once

#include <QDialog>
#include <QTableWidget>
#include <string>
#include <vector>

#include "Archive.h"

class TFindBar;

// The archive query the bar's fields say. The serial field is taken as a
// whole serial pattern (AB12* for a prefix; empty for every note); one
// checked result narrows to it, several do not narrow.
TFindQuery ArchiveQueryOf(const TFindBar& bar);

// Runs `query` on the archive `db`; false with `error` set when the archive
// cannot be opened or searched. At most `limit` notes are kept.
bool SearchArchive(const std::string& db, const TFindQuery& query, size_t limit,
                   std::vector<TFoundNote>& found, bool& truncated, std::string& error);

class TArchiveHitsDialog : public QDialog {
  Q_OBJECT

 public:
  TArchiveHitsDialog(const std::vector<TFoundNote>& found, bool truncated, QWidget* parent);

  // 文件, 序号, 冠字号, 面额, 币种, 点钞时间, 鉴别, 设备编码: a row per note found.
  QTableWidget* Table;

 signals:
  // A note was double-clicked: its file (the path's bytes) and its 1-based
  // row there.
  void NoteChosen(const QByteArray& path, qulonglong row);
};
