// Builds valid record files of all five variants from field values, with
// serial-number pictures drawn in a small built-in font, for tests,
// benchmarks and anyone who needs a file to try the viewer on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FsnTypes.h"
#include "Loaders.h"

struct TSampleNote {
  int year = 2024, month = 3, day = 15;
  int hour = 9, minute = 30, second = 0;
  int authFlag = 1;  // as the variant codes it: FSN 1 genuine, grayscale 0 genuine
  std::string currency = "CNY";
  int edition = 3;
  uint64_t denomination = 100;  // the 2018 layout stores 64 bits, the others 16
  std::string serial = "FZ12345678";  // bytes as stored (GBK); the FSN field holds 12
  std::string machine = "QL-SORTER-01";
  std::string transactionInfo;  // CITIC only
  std::string transactionType;  // CITIC only
  bool picture = true;          // draw the serial into the picture field
  uint16_t errorCodes[3] = {};  // FSN family
  uint16_t reserve = 0;         // the 2014 layout's reserve word (standard, real-time, nopic)
};

// The machine number the 2018 header of a sample file carries for all its notes.
inline constexpr const char* kSample2018Machine = "QLSORTER2018-07";

// Packed date and time words, as the records store them.
uint16_t PackFsnDate(int year, int month, int day);
uint16_t PackFsnTime(int hour, int minute, int second);
uint32_t PackWrfDate(int year, int month, int day);
uint32_t PackWrfTime(int hour, int minute, int second);

// Serial pictures in the two layouts the converter reads: 12 cells of 32
// columns of 32 bits (FSN), and width, height and 8-bit samples (grayscale).
void DrawFsnSerialImage(const std::string& serial, unsigned char image[1536]);
void DrawGraySerialImage(const std::string& serial, unsigned char image[580]);

TDetailFSNFileRecord MakeStandardRecord(const TSampleNote& note);
TDetailFSNFileRecord_ZH MakeZhRecord(const TSampleNote& note);
TDetailFSNFileRecord_ZX MakeZxRecord(const TSampleNote& note);
TDetailWRFFileRecord MakeWrfRecord(const TSampleNote& note);
TFsn2018Record Make2018Record(const TSampleNote& note);

// A whole file of `variant` holding `notes`. The header's record count is the
// number of notes unless `headerCount` says otherwise.
std::vector<unsigned char> BuildSampleFile(TVariant variant, const std::vector<TSampleNote>& notes,
                                           std::optional<uint32_t> headerCount = std::nullopt);

// Note `index` of a varied, repeatable stream of notes: serials, times,
// denominations and results change from note to note.
TSampleNote GeneratedNote(TVariant variant, uint64_t index);

// Writes a file of `count` generated notes, a block at a time, so that files
// of millions of records need little memory. The file is put in place whole
// or not at all (TAtomicFileWriter). False when it cannot be written;
// `error`, if given, then says why (see WriteFailureText).
[[nodiscard]] bool WriteGeneratedFile(const std::string& path, TVariant variant, uint64_t count,
                                      int* error = nullptr);
