// What the window's tests share: the dialogs and boxes answered by the test,
// the program-wide stores emptied, sample files written in a scratch folder,
// and grid cells read back from a grab.
#pragma once

#include <sys/resource.h>

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "MainForm.h"
#include "SampleWriter.h"
#include "Stores.h"
#include "Ui.h"

namespace window_test {

// Dialogs and boxes replaced: the test says which file a dialog returns and
// records every box.
class TFakeUi : public TUi {
 public:
  bool ChooseFile(QWidget*, const QString& filter, const QString& folder, QString& path) override {
    filters << filter;
    folders << folder;
    if (nextFile.isEmpty()) return false;
    path = nextFile;
    return true;
  }
  bool ChooseSaveFile(QWidget*, const QString& title, QString& filter, QString& path) override {
    saveTitles << title;
    saveFilters << filter;
    suggestedPaths << path;
    if (nextSaveFile.isEmpty()) return false;
    path = nextSaveFile;
    filter = nextSaveFilter.isEmpty() ? filter.section(";;", 0, 0) : nextSaveFilter;
    return true;
  }
  void ShowMessage(QWidget*, const QString& text) override {
    messages << text;
    if (onMessage) onMessage();
  }
  void ShowError(QWidget*, const QString& text) override { errors << text; }
  // Every question is recorded and answered with `confirm`.
  bool Confirm(QWidget*, const QString& text, const QString& proceed) override {
    questions << text;
    proceedButtons << proceed;
    return confirm;
  }
  // The dialog's result: Rejected unless the test accepted it.
  int ExecDialog(QDialog& dialog) override {
    ++dialogs;
    if (onDialog) onDialog(dialog);
    return dialog.result();
  }
  // Shown for real (offscreen) but not made active: the test says which
  // window is active. Every dialog shown is kept, until it is deleted.
  void ShowDialog(QDialog& dialog) override {
    shownDialogs << QPointer<QDialog>(&dialog);
    dialog.show();
  }
  bool ChoosePrinter(QWidget*, QPrinter& printer) override {
    ++printDialogs;
    if (printTo.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printTo);
    return true;
  }
  // Every step is recorded; the task is stopped once it reaches cancelAt.
  class TFakeProgress : public TProgress {
   public:
    explicit TFakeProgress(TFakeUi& ui) : ui_(ui) {}
    bool Advance(qint64 done) override {
      ui_.progressSteps << done;
      if (ui_.onProgress) ui_.onProgress(done);
      return ui_.cancelAt < 0 || done < ui_.cancelAt;
    }

   private:
    TFakeUi& ui_;
  };
  std::unique_ptr<TProgress> StartProgress(QWidget*, const QString& text, qint64 total) override {
    progressTexts << text;
    progressTotals << total;
    return std::make_unique<TFakeProgress>(*this);
  }

  QString nextFile;
  QStringList filters, folders, messages, errors;
  std::function<void()> onMessage;
  QStringList questions, proceedButtons;
  bool confirm = true;
  QString nextSaveFile, nextSaveFilter;
  QStringList saveTitles, saveFilters, suggestedPaths;
  int dialogs = 0;
  std::function<void(QDialog&)> onDialog;
  QList<QPointer<QDialog>> shownDialogs;
  int printDialogs = 0;
  QString printTo;
  QStringList progressTexts;
  QList<qint64> progressTotals, progressSteps;
  qint64 cancelAt = -1;
  std::function<void(qint64)> onProgress;
};

inline void ClearStores() {
  StandardRecords.clear();
  ZhRecords.clear();
  ZxRecords.clear();
  WrfRecords.clear();
  NoteRecords = {};
  DisplayMode = 1;
}

// Opens the find bar with Ctrl+F and types `serial` into its serial field;
// nothing at all for an empty one.
inline void TypeInFindBar(TMainForm& form, const QString& serial) {
  if (serial.isEmpty()) return;
  QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(form.FindBar->SerialEdit, serial);
}

inline std::vector<TSampleNote> GeneratedNotes(TVariant v, size_t n) {
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < n; ++i) notes.push_back(GeneratedNote(v, i));
  return notes;
}

// Every file a test writes is small; one that runs away ends the run rather
// than filling the disk. Settings go to the scratch folder, never to the
// user's own.
inline void CapFilesAndSettings(const QString& scratch) {
  const rlimit cap{64 << 20, 64 << 20};
  QCOMPARE(setrlimit(RLIMIT_FSIZE, &cap), 0);
  QStandardPaths::setTestModeEnabled(true);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch + "/settings");
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch + "/settings");
}

struct TFixtureRow {
  const char* serial;
  int authFlag;  // 0 suspect, 1 genuine, 2 damaged, 3 worn, else other
  int value;
  int hour, minute;
};

// Twelve notes with every result, six denominations and a time each half hour.
inline constexpr TFixtureRow kRows[] = {
    {"FZ12345678", 1, 100, 8, 0},   {"AB12340000", 0, 50, 8, 30},   {"KC00012345", 2, 20, 9, 0},
    {"FZ55512399", 3, 10, 9, 30},   {"QT12399999", 7, 5, 10, 0},    {"AB00000001", 1, 1, 10, 30},
    {"HX31234567", 1, 100, 11, 0},  {"FZ00000123", 0, 100, 11, 30}, {"LM77777777", 1, 50, 12, 0},
    {"RD12121212", 2, 100, 12, 30}, {"EW01234560", 1, 20, 13, 0},   {"AB88812388", 1, 100, 13, 30},
};
inline constexpr int kCount = static_cast<int>(std::size(kRows));

inline std::vector<TSampleNote> FixtureNotes() {
  std::vector<TSampleNote> notes;
  for (const TFixtureRow& r : kRows) {
    TSampleNote n;
    n.serial = r.serial;
    n.authFlag = r.authFlag;
    n.denomination = static_cast<uint64_t>(r.value);
    n.hour = r.hour;
    n.minute = r.minute;
    notes.push_back(n);
  }
  return notes;
}

// A scratch folder with sample files, and windows made on it.
class TWindowFixture {
 public:
  QTemporaryDir dir;

  QString Write(const QString& name, const std::vector<unsigned char>& bytes) {
    const QString path = dir.path() + "/" + name;
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  QString Sample(const QString& name, TVariant v, const std::vector<TSampleNote>& notes,
                 std::optional<uint32_t> count = {}) {
    return Write(name, BuildSampleFile(v, notes, count));
  }
  std::unique_ptr<TMainForm> Form(TUi& ui) {
    auto form = std::make_unique<TMainForm>(ui);
    form->Pictures().tmpPath = (dir.path() + "/tmp.jpg").toStdString();
    form->show();
    // Window shortcuts (Ctrl+F and the rest) reach only the active window.
    QApplication::setActiveWindow(form.get());
    return form;
  }
  // A window showing the twelve notes of the fixture.
  std::unique_ptr<TMainForm> Loaded(TUi& ui) {
    auto form = Form(ui);
    if (!form->OpenFile(kButton1Row, Sample("notes.fsn", TVariant::Standard, FixtureNotes())))
      qFatal("the fixture did not load");
    return form;
  }
};

inline QImage GridImage(TMainForm& form) {
  QCoreApplication::processEvents();
  return form.DrawGrid1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rectangle of grid cell (column, row) in a grab of the grid, its grid
// lines left out; row 0 is the header.
inline QRect CellRect(TMainForm& form, int column, int row) {
  TDrawGrid* g = form.DrawGrid1;
  const int x = g->columnViewportPosition(column) + g->viewport()->x();
  const int w = g->ColWidth(column);
  if (row == 0) return QRect(x, g->horizontalHeader()->y(), w, g->horizontalHeader()->height() - 1);
  const int y = g->rowViewportPosition(row - 1) + g->viewport()->y();
  return QRect(x, y, w, g->rowHeight(row - 1) - 1);
}

// The records (1-based) the grid's data rows show, in order.
inline QList<int> ShownRecords(TMainForm& form) {
  QList<int> rows;
  for (int r = 1; r < form.DrawGrid1->RowCount(); ++r) rows << form.DrawGrid1->RecordRow(r);
  return rows;
}

// A table's lines, each as its cells joined by "|".
inline QStringList TableLines(const QTableWidget* table) {
  QStringList lines;
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
    lines << cells.join('|');
  }
  return lines;
}

}  // namespace window_test
