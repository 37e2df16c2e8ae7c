// The texts of the record grid: exactly what each cell shows, header row
// included, as UTF-8. Plain C++, shared by the window, the command line and
// the tests.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Loaders.h"
#include "Stores.h"

// Display modes: which store the grid shows.
inline constexpr int kModeStandard = 1;  // StandardRecords (standard and real-time files)
inline constexpr int kModeZh = 2;        // ZhRecords
inline constexpr int kModeZx = 3;        // ZxRecords
inline constexpr int kModeWrf = 4;       // WrfRecords

// The mode that shows the store a variant loads into.
int DisplayModeOf(TVariant variant);

inline constexpr int kGridColumns = 12;
inline constexpr int kImageColumn = 5;

// The caption of a column in the header row of a mode; empty for a blank one.
const char* HeaderCaption(int mode, int column);

// Characters of a record's character field: byte 0 of each of `count` units
// of `unitSize` bytes (2 for the FSN family's 16-bit units, 1 for the
// grayscale record's plain bytes), cut at `end` characters and at the first
// zero byte. The bytes are the file's own (GBK).
std::string LowByteText(const unsigned char* field, int unitSize, int count, int end);

// The year label of an edition code: 0 "1990", 1 "1999", 2 "2005", 3 "2015",
// anything else "9999".
const char* EditionLabel(uint16_t edition);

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
  std::unordered_map<uint64_t, std::string> wrf_;
};

// The text of cell (row, column) in `mode`: row 0 is the header, row r the
// record at index r - 1. Empty for the picture column, for blank columns, for
// rows outside the store, and for every cell while the mode's store is empty.
// The time column decodes the record's time stamp on every call, unless a
// cache of time texts is given.
std::string CellText(int mode, const TRecordStores& stores, int row, int column,
                     TTimeTextCache* times = nullptr);
