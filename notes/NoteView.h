// The note view: one banknote as the program understands it, whatever layout
// its record came from. Each layout has a decoder that fills one; search,
// totals, export, recognition and the archive read notes only through it.
// Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "FsnTypes.h"

// The authentication result, whatever code the layout gives it.
enum class TNoteResult : uint8_t { Suspect, Genuine, Damaged, Old, Other };

// The serial-number picture of a note, in place in its record.
struct TNotePicture {
  enum class Kind : uint8_t {
    None,  // the layout carries no picture
    Fsn,   // 1536 bytes: 12 cells of 32 columns of 32 bits
    Gray,  // 580 bytes: width, height, 8-bit samples
  };
  Kind kind = Kind::None;
  const unsigned char* data = nullptr;

  size_t Size() const { return kind == Kind::Fsn ? 1536 : kind == Kind::Gray ? 580 : 0; }
};

// The 2014 layout's reserve word, bit field by bit field.
struct TReserveWord {
  uint16_t raw = 0;
  uint8_t machineSerialLength = 0;  // bits 0-3: length of the machine number's last part
  uint8_t modelLength = 0;          // bits 4-7
  uint8_t machineType = 0;          // bits 8-11: 0 undefined, 1 sorter, 2 cash recycler, 3 counter, 4 exchange
  uint8_t moneyType = 0;            // bits 12-15: 0 undefined, 1 exchanged, 2 intact, 3 doubtful
};
TReserveWord DecodeReserveWord(uint16_t raw);
const char* MachineTypeName(uint8_t type);
const char* MoneyTypeName(uint8_t type);

struct TNoteView {
  TVariant variant = TVariant::Standard;
  uint64_t index = 0;  // 0-based position of the record in its file

  // Time stamp words as stored: the FSN family's 16-bit date and time, or the
  // grayscale record's 32-bit ones.
  uint32_t date = 0, time = 0;
  uint16_t authFlag = 0;           // the layout's own result code
  uint16_t errorCodes[3] = {};     // the grayscale record has none
  uint16_t edition = 0;
  uint64_t value = 0;              // 64-bit in the 2018 layout
  uint16_t serialLength = 0;       // the stored character count (grayscale: 10)

  // Character fields as stored: 16-bit units whose low byte is the character
  // (grayscale: plain bytes, one per unit). Unused units are zero.
  uint16_t currency[4] = {};
  uint16_t serial[12] = {};
  uint16_t machine[24] = {};       // 2018: the file header's, for every note
  uint8_t machineUnits = 24;       // grayscale: 22
  bool hasTransaction = false;     // CITIC records only
  uint16_t transactionInfo[20] = {};
  uint16_t transactionType[2] = {};

  bool hasReserve = false;         // the 2014 layout's reserve word, where the record has it
  uint16_t reserve = 0;
  TNotePicture picture;
};

// The decoder of a layout: fills `note` from the record at `record` (the
// layout's record size) of a file whose header is `header` (the layout's
// header size; may be null for a headerless layout). Every field is read from
// within those bytes.
void DecodeNote(TVariant variant, const unsigned char* record, const unsigned char* header,
                uint64_t index, TNoteView& note);

// Characters of a character field: byte 0 of each of `count` units of
// `unitSize` bytes (2 for the FSN family's 16-bit units, 1 for the grayscale
// record's plain bytes), cut at `end` characters and at the first zero byte.
// The bytes are the file's own (GBK).
std::string LowByteText(const unsigned char* field, int unitSize, int count, int end);
// The same over units already read.
std::string UnitText(const uint16_t* units, int count, int end);

// The year label of an edition code: 0 "1990", 1 "1999", 2 "2005", 3 "2015",
// anything else "9999".
const char* EditionLabel(uint16_t edition);

TNoteResult NoteResult(const TNoteView& note);
bool IsGrayscale(TVariant variant);

// Texts by the grid's column rules, as GBK bytes (the file's own) unless said.
std::string NoteCurrencyText(const TNoteView& note);  // the first 3 characters
std::string NoteSerialText(const TNoteView& note);    // the stored count, at most 12, cut at a zero
std::string NoteMachineText(const TNoteView& note);
// The serial as an operator types it: trailing spaces dropped.
std::string NoteSerialKey(const TNoteView& note);
// The same in UTF-8 with ASCII letters in upper case: what the archive keeps
// a note under, and what tells a note counted twice.
std::string NoteUpperSerialKey(const TNoteView& note);
// The edition's year label; a suspect note shows "9999".
const char* NoteEditionText(const TNoteView& note);
// The result as the grid shows it (UTF-8).
const char* NoteResultText(const TNoteView& note);
// The same for a result: a suspect note is 疑币, and 假疑币 in a grayscale
// file.
const char* ResultText(TNoteResult result, bool grayscale);
// Seconds since the epoch of the note's local time stamp, -1 when it has none.
// The FSN family's decoding writes its trace line.
std::time_t NoteTime(const TNoteView& note);
// The same reading as wall-clock seconds (WallClockSeconds): what the archive keeps.
int64_t NoteWallClock(const TNoteView& note);

// The 2018 layout's error codes: 18 features, each a state and a result bit,
// and bit 47 as the map's version.
struct TFeatureCheck {
  const char* name;
  bool state;
  bool result;
};
std::vector<TFeatureCheck> DecodeFeatureMap(const uint16_t codes[3]);
bool FeatureMapVersion(const uint16_t codes[3]);

// The 2018 header's fields, decoded to UTF-8 texts.
struct TFsn2018HeaderInfo {
  uint16_t textWidth = 0;
  std::string bank, enabledSince, machineNumber, machineType, model, hardwareVersion,
      softwareVersion, institutionCode, outletCode, operatorCode;
  uint16_t denominations[6] = {};  // flags for 100, 50, 20, 10, 5, 1
};
TFsn2018HeaderInfo DecodeFsn2018Header(const unsigned char* header);
