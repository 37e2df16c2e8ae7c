// The main window: the open buttons, the radio buttons choosing how dropped
// files are read, the status and path lines, and the record grid.
#pragma once

#include <QAction>
#include <QFuture>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Archive.h"
#include "CellPaint.h"
#include "DrawGrid.h"
#include "ExportFile.h"
#include "ExportKind.h"
#include "FindBar.h"
#include "NoteListPrint.h"
#include "NoteTable.h"
#include "OpenRows.h"
#include "Settings.h"
#include "Ui.h"

// Which store the grid shows: 1 standard and real-time records, 2 Bank of
// China, 3 CITIC, 4 grayscale, 5 the layouts read as note views. Only a
// successful load changes it.
extern int DisplayMode;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(TUi& ui, QWidget* parent = nullptr);
  // Waits for a marking under way (MarkWatched), which reads the stores.
  ~TMainForm() override;

  // Components, in the order the designer declared them.
  QWidget* Panel1;
  QPushButton* Button1;
  QPushButton* Button2;
  TDrawGrid* DrawGrid1;
  QLabel* Label_Info;
  TOpenDialog OpenDialog1;
  QPushButton* Button3;
  QLabel* Label_FileName;
  TOpenDialog OpenDialog2;
  QPushButton* Button4;
  QPushButton* Button5;
  QLabel* Label1;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QRadioButton* RadioButton3;
  QRadioButton* RadioButton4;
  QPushButton* Button6;
  QRadioButton* RadioButton5;
  QPushButton* Button8;
  // Added in the panel's free room on the right: opening by recognition.
  QPushButton* Button7;
  QRadioButton* RadioButton6;
  // Shown while a large file loads in the background.
  QProgressBar* LoadProgress;
  QPushButton* CancelLoadButton;
  // Below the grid, hidden until Ctrl+F.
  TFindBar* FindBar;
  // Opens a file by recognition (Button7, Ctrl+O): record files first, then
  // every file.
  TOpenDialog OpenDialog3;
  // At the window's foot, under everything the panel draws: the last
  // message whole, however long; on its right, the file on show (name,
  // variant, notes) and the find bar's state.
  QStatusBar* StatusBar;
  QLabel* StatusFile;
  QLabel* StatusFind;
  // After them, with an archive chosen: the notes of the file on show on its
  // watch list ("名单 3 张"); hidden without an archive or a file.
  QLabel* StatusWatch;
  // Puts `text` in the status bar, where it stays until the next message.
  void ShowStatusMessage(const QString& text);

  void Button1Click();
  // A selected cell's text is drawn in the grid's highlighted-text colour.
  void DrawGrid1DrawCell(QPainter& canvas, const QRect& rect, int aCol, int aRow,
                         bool selected = false);
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button8Click();
  // Opens a file of any variant that recognition knows.
  void Button7Click();

  // Opens the dropped files (paths as the file system spells them, in bytes)
  // in order as the variant of the checked radio button (each as recognised
  // with RadioButton6), and stops at the first that fails to load.
  void WMDropFiles(const std::vector<std::string>& paths);

  // Opens files named on the command line (paths in the file system's
  // bytes), each as the variant recognition finds, in turn, stopping at the
  // first that fails to load, as a drop does.
  void OpenFiles(const std::vector<std::string>& paths);

  // Opens the file as the variant recognition finds. A file that cannot be
  // read, or that fits no variant or several, is a failed load: the status
  // line says so, naming the candidates. True when the file loaded.
  bool OpenRecognisedFile(const std::string& path);

  // The open procedure every button and every dropped file goes through, for
  // a path as a dialog gives it. True when the file loaded.
  bool OpenFile(const TOpenRow& row, const QString& path);
  // The same for a path in the file system's bytes.
  bool OpenNativeFile(const TOpenRow& row, const std::string& path);

  // Ctrl+F: shows the find bar (building the note table if need be) and puts
  // the cursor in its serial field.
  void OpenFindBar();
  // Esc in the bar: clears the filter, hides the bar; the order stays.
  void CloseFindBar();

  // A click on a header cell: 冠字号, 点钞时间, 面额 and 鉴别 order the rows by
  // that column, a second click the other way round; 序号 returns to the
  // file's order. Equal notes keep their order in the file.
  void SortByColumn(int column);
  // Orders the rows by `column` (one SortByColumn knows; 0 for the file's
  // order), ascending or descending, whatever the order was.
  void SortColumn(int column, bool descending);

  // Ctrl+T: the totals of the notes on show, in a dialog.
  void ShowTotals();

  // The find bar's archive search: the archive chosen once (remembered), the
  // notes found in a list beside the window, one list at a time. Enter or a
  // double-click opens a note's file at its row, and the list stays open.
  // An archive setting of http(s)://host:port is a service: each search
  // asks for its reason, the first of a run (and one after the session
  // ended) for the account as well (TServiceQueryDialog).
  void SearchArchive();
  // Checks the file on show against the watch list of the chosen archive on
  // a worker thread; once it is done, the serials of the notes on the list
  // are drawn in red and StatusWatch counts them. Anything that replaces the
  // notes on show stops it first. Without an archive nothing is marked.
  void MarkWatched();
  // Ctrl+L: the watch list of the chosen archive (chosen here when none
  // is), in a dialog that adds, removes and imports entries and shows the
  // notes found; a change marks the file on show again.
  void ShowWatchList();
  // A marking is under way.
  bool MarkingWatched() const;
  // Whether the note of file row `row` (0-based) is on the list, and how
  // many are.
  bool Watched(size_t row) const;
  size_t WatchedCount() const { return watchedCount_; }
  // Shows file row `row` (1-based) of the file on show in the middle of the
  // grid, selected, with the keyboard in the grid; clears the filter and the
  // sort when they move it.
  void ShowFileRow(uint64_t row);

  // The grid's context menu: 复制 (also Ctrl+C), 复制冠字号, 保存冠字号图像…,
  // and the sort of the column it was opened on. A right-click opens it at
  // the cell clicked; Shift+F10 and the menu key at the current cell.
  QMenu* GridMenu;
  QAction* CopyAction;
  QAction* CopySerialAction;
  QAction* SavePictureAction;
  QAction* SortAscendingAction;
  QAction* SortDescendingAction;
  QAction* FileOrderAction;
  // The selected cells as tab-separated lines, as the grid shows them; the
  // picture column gives the serial.
  QString SelectionText() const;
  void CopySelection();
  // The serials of the selected rows, one a line.
  void CopySerials();
  // Saves the picture of the note in grid row `row` where a save dialog says.
  void SavePicture(int row);

  // Ctrl+E: the notes on show, as shown, to a file the save dialog names:
  // CSV, an .xlsx workbook with the pictures, or a PDF list, by its suffix
  // or the filter chosen.
  void ExportShown();
  // Ctrl+P: the notes on show as a list with their pictures, through the
  // print dialog (which can print to a PDF file).
  void PrintShown();
  // What a printed list of `rows` (the file's indices) says of itself: the
  // file on show, the find bar's filter and the amount (NoteListPrint.h).
  TListHeading ListHeading(const std::vector<uint32_t>& rows);

  // The keys of the shown file's notes, built on first use after each load.
  const TNoteTable& NoteTable();
  bool NoteTableBuilt() const { return tableBuilt_; }

  // Where the picture column's converter writes; tests point it elsewhere.
  TPictureCellState& Pictures() { return pictures_; }

  // The loader every open goes through (LoadVariant); tests wrap it to watch
  // a load from inside.
  using TLoader = std::function<int(TVariant, const std::string&, const TStoreRefs&, TLoadNotice&,
                                    const TLoadProgress&)>;
  TLoader& Loader() { return loader_; }

  // A file larger than this loads on a worker thread, with a progress bar
  // and a cancel button; the window goes on repainting, and takes no other
  // file until the load ends.
  static constexpr uint64_t kBackgroundLoadBytes = uint64_t{8} << 20;
  // Moves that threshold, for measuring a load both ways.
  void SetBackgroundLoadBytes(uint64_t bytes) { backgroundLoadBytes_ = bytes; }
  // The cancel button: the load under way stops, and only the status line
  // changes.
  void CancelLoad();
  // A load runs in the background. Until it ends, nothing opens another file
  // or acts on the notes on show, which it is about to replace: the find
  // bar, the keys and the grid's menu are off, and every way in refuses.
  bool Loading() const { return background_ != nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The row of the checked radio button; null when it is RadioButton6, which
  // opens by recognition.
  const TOpenRow* DropRow() const;
  // Puts `text` in the status line and, whole, in the status bar
  // (`statusText` there instead, when given).
  void ShowInfo(const QString& text, const QString& statusText = QString());
  // Shows a failed load's text in the status line, and in the status bar
  // after the name of the file that failed; nothing else changes.
  void ShowFailure(const QString& text, const QString& shownPath);
  // Loads `path` and, when it loaded, shows `shownPath` in the path line.
  bool Open(const TOpenRow& row, const std::string& path, const QString& shownPath);
  bool OpenInBackground(const TOpenRow& row, const std::string& path, const QString& shownPath);
  // The open procedure's steps after a successful load: status line, mode,
  // row count, repaint, path line.
  void ShowLoaded(const TOpenRow& row, const QString& shownPath);
  // Turns the ways of opening another file off while a load runs, and shows
  // its progress.
  void SetLoading(bool loading);
  // Runs `dialog` from the folder last used; true when a file was chosen.
  bool RunOpenDialog(TOpenDialog& dialog);
  // Runs `dialog` and, when a file was chosen, the open procedure on it.
  void OpenWithDialog(TOpenDialog& dialog, const TOpenRow& row);

  // The order a click on `column`'s header gives; false for a column that
  // does not sort.
  static bool ColumnSortKey(int column, TSortKey& key);
  void SetUpGridMenu();
  // Opens the grid's menu on `cell` (a model index) at `globalPos`.
  void PopUpGridMenu(const QModelIndex& cell, const QPoint& globalPos);
  // The status bar's section on the find bar: hidden, shown, or what the
  // filter shows of all.
  void UpdateFindState();
  // A note of the archive list: its file opened, at its row.
  void OpenArchiveHit(const QByteArray& path, qulonglong row);
  // The archive list's notes to a file (CSV or workbook).
  void ExportArchiveHits();
  // The save dialog of an export, over `over`: `name` in the folder last
  // exported to (`folder` before the first export), the kinds of
  // ExportKind.h (a PDF list too when `pdf`). The folder is remembered;
  // false when the dialog was cancelled.
  bool ChooseExportFile(QWidget* over, const QString& folder, const QString& name, bool pdf,
                        TExportChoice& choice);
  // Before a workbook of `count` notes (with their pictures or not) that
  // will take long or much memory: asks, with the estimate, whether to go
  // on. True to write it; a workbook too small to ask about is written.
  bool ConfirmWorkbook(QWidget* over, size_t count, bool pictures);
  // Says how an export of `count` notes to `path` ended: in the status bar,
  // a failure in a message box over `over` as well.
  void ReportExport(QWidget* over, TExportResult result, size_t count, const QString& path,
                    const std::string& error);
  // The file's indices of the notes on show, in the grid's order.
  std::vector<uint32_t> ShownFileRows() const;
  // The selected cells (columns x, rows y from 0 for the first data row);
  // the current cell when nothing is selected.
  QRect SelectedRange() const;

  // Shows the notes that pass the find bar's filter, in the chosen order,
  // and counts them in the bar.
  void ApplyView();
  void UpdateTotalsLine();
  // A new file is on show: no table, no filter, the file's order.
  void ResetView();

  // The search through the archive service at `address`: the reason (and
  // the account when needed) asked for, the notes paged in. False, with
  // anything to say already said, when there is no list to show.
  bool SearchService(const QString& address, const TFindQuery& query,
                     std::vector<TFoundNote>& found, bool& truncated);
  // The archive chosen, asked for with the open dialog when there is none
  // yet (and then remembered, and the file on show marked); empty when the
  // dialog was cancelled.
  QString ChosenArchive();
  // Stops the marking under way and waits for its worker.
  void StopMarking();
  // The marking under way ended: its marks shown.
  void ApplyWatchMarks();
  // The marks as they are now, in the grid, the table and the find bar.
  void ShowWatchMarks();

  TUi& ui_;
  TSettings settings_;
  // Ctrl+F, Ctrl+T, Ctrl+E, Ctrl+P: off while a file loads.
  std::vector<QShortcut*> keys_;
  int menuRow_ = 0;     // the grid row the context menu was opened on
  int menuColumn_ = 0;  // and its column
  TPictureCellState pictures_;
  TNoteTable table_;
  bool tableBuilt_ = false;
  TSortKey sortKey_ = TSortKey::Row;
  bool sortDescending_ = false;
  QString timeProblem_;  // what the find bar's times were last found to lack
  TLoader loader_ = [](TVariant variant, const std::string& path, const TStoreRefs& stores,
                       TLoadNotice& notice, const TLoadProgress& progress) {
    return LoadVariant(variant, path, stores, notice, progress);
  };
  class TBackgroundLoad* background_ = nullptr;  // the load under way, if any
  uint64_t backgroundLoadBytes_ = kBackgroundLoadBytes;
  std::vector<std::vector<std::string>> waitingDrops_;  // drops waiting for that load
  QPointer<class TArchiveHitsDialog> hits_;             // the archive list, while it is open
  // The archive service of this run, once a search has used one: its
  // session, and the account name and reason last given (in memory only).
  class TArchiveService* service_ = nullptr;
  QString serviceUser_, serviceReason_;
  bool serviceBusy_ = false;  // a search through it is waiting for answers
  std::shared_ptr<struct TWatchRun> watchRun_;  // the marking under way, if any
  QFuture<void> watchFuture_;
  std::vector<uint8_t> watched_;  // a byte per file row: on the watch list
  size_t watchedCount_ = 0;
};
