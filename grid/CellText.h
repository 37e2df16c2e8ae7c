// The texts of the record grid: exactly what each cell shows, header row
// included, as UTF-8. Plain C++, shared by the window, the command line and
// the tests.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Loaders.h"
#include "NoteView.h"
#include "Stores.h"

// Display modes: which store the grid shows.
inline constexpr int kModeStandard = 1;  // StandardRecords (standard and real-time files)
inline constexpr int kModeZh = 2;        // ZhRecords
inline constexpr int kModeZx = 3;        // ZxRecords
inline constexpr int kModeWrf = 4;       // WrfRecords
inline constexpr int kModeNotes = 5;     // NoteRecords (files without pictures, the 2018 layout)

// The mode that shows the store a variant loads into.
int DisplayModeOf(TVariant variant);

inline constexpr int kGridColumns = 12;
inline constexpr int kImageColumn = 5;

// The caption of a column in the header row of a mode; empty for a blank one.
const char* HeaderCaption(int mode, int column);

// The number of records in the store that a mode shows (0 for an unknown mode).
int ModeRecordCount(int mode, const TRecordStores& stores);

// Remembers the time texts already made, by their date and time words. A
// file's notes share few distinct time stamps, and decoding one takes the C
// library's whole local-time machinery; exports of many records keep one of
// these. The texts hold for the time zone in force when they were made.
class TTimeTextCache {
 public:
  const std::string& Fsn(uint16_t date, uint16_t time);
  const std::string& Wrf(uint32_t date, uint32_t time);

 private:
  std::unordered_map<uint32_t, std::string> fsn_;
  // Neighbouring notes mostly share their stamp: the last one asked for.
  uint32_t lastFsnKey_ = 0;
  const std::string* lastFsn_ = nullptr;
  std::unordered_map<uint64_t, std::string> wrf_;
};

// The note shown in row `row` of `mode` (the record at index row - 1); false
// when the mode's store has no such record.
bool NoteOfRow(int mode, const TRecordStores& stores, int row, TNoteView& note);

// The text of a data cell of `note` by the grid's column rules; column 0 is
// the note's own row in its file.
std::string NoteCellText(const TNoteView& note, int column, TTimeTextCache* times = nullptr);

// The text of cell (row, column) in `mode`: row 0 is the header, row r the
// record at index r - 1. Empty for the picture column, for blank columns, for
// rows outside the store, and for every cell while the mode's store is empty.
// The time column decodes the record's time stamp on every call, unless a
// cache of time texts is given.
std::string CellText(int mode, const TRecordStores& stores, int row, int column,
                     TTimeTextCache* times = nullptr);
