/*
 * Turns raw records of the different layouts into one common TNoteView, and derives texts, results
 * and times from that view. DecodeNote resets the view and fills it by variant, and the functions
 * named after a note then work from the view alone. Pictures are not copied: the view points into
 * the record's bytes, which must stay in place while the picture is used. Note texts come out as
 * the stored bytes, and GbkToUtf8 is a separate step.
 */
#include "NoteView.h"

#include <algorithm>
#include <cstring>

#include "GbkText.h"
#include "SerialPattern.h"
#include "Timestamps.h"

namespace {

uint16_t U16(const unsigned char* p) { return ReadField<uint16_t>(p); }
uint32_t U32(const unsigned char* p) { return ReadField<uint32_t>(p); }
uint64_t U64(const unsigned char* p) { return ReadField<uint64_t>(p); }

template <size_t N>
void Units(uint16_t (&out)[N], const unsigned char* p, size_t count = N) {
  // `count` is in units of two bytes and must not exceed N.
  std::memcpy(out, p, count * 2);
}

template <size_t N>
void Bytes(uint16_t (&out)[N], const unsigned char* p, size_t count) {
  // Widens one-byte characters to units, so that UnitText reads them like those of the other
  // layouts. Units from `count` on keep what they held.
  for (size_t i = 0; i < count; ++i) out[i] = p[i];
}

// The fields the FSN-family records share in their first 50 bytes.
void DecodeFsnPrefix(const unsigned char* r, TNoteView& n) {
  n.date = U16(r + 0);
  n.time = U16(r + 2);
  n.authFlag = U16(r + 4);
  // The offsets show the widths: 6 to 12 is three error codes, 12 to 20 four currency units, 26 to
  // 50 twelve serial units.
  Units(n.errorCodes, r + 6);
  Units(n.currency, r + 12);
  n.edition = U16(r + 20);
  n.value = U16(r + 22);
  n.serialLength = U16(r + 24);
  Units(n.serial, r + 26);
  Units(n.machine, r + 50);
}

// Here the value is 64 bits wide, and the machine number stands in the file header instead of the
// record. With a null `header` the machine field stays as DecodeNote's reset left it.
void Decode2018(const unsigned char* r, const unsigned char* header, TNoteView& n) {
  using R = TFsn2018Record;
  n.date = U16(r + offsetof(R, Date));
  n.time = U16(r + offsetof(R, Time));
  n.authFlag = U16(r + offsetof(R, AuthFlag));
  Units(n.errorCodes, r + offsetof(R, ErrorCodes));
  Units(n.currency, r + offsetof(R, CurrencyCode));
  n.edition = U16(r + offsetof(R, Edition));
  n.value = U64(r + offsetof(R, Value));
  n.serialLength = U16(r + offsetof(R, SerialLength));
  Units(n.serial, r + offsetof(R, Serial));
  if (header) Units(n.machine, header + offsetof(TFsn2018FileHeader, MachineNumber));
}

constexpr const char* kFeatureNames[18] = {
    "size",          "visible reflection",     "visible transmission", "infrared reflection",
    "infrared transmission", "fluorescence",   "magnetic",             "thread magnetic",
    "optically variable ink", "thread optical", "fine openwork",       "electrical",
    "spectral",      "window",                 "watermark",            "serial number",
    "thickness",     "other"};

// Joins the three codes into 48 bits, the first one lowest: bit 0 of codes[1] becomes bit 16. Each
// code is widened before its shift, since a shift by 32 would not fit a 32-bit int.
uint64_t FeatureBits(const uint16_t codes[3]) {
  return uint64_t{codes[0]} | uint64_t{codes[1]} << 16 | uint64_t{codes[2]} << 32;
}

std::string HeaderText(const unsigned char* field, int unitSize, int count) {
  return GbkToUtf8(LowByteText(field, unitSize, count, count));
}

}  // namespace

// Splits the word into four 4-bit fields from the lowest up. 0x2134 gives machineSerialLength 4,
// modelLength 3, machineType 1 ("sorter") and moneyType 2 ("intact").
TReserveWord DecodeReserveWord(uint16_t raw) {
  TReserveWord w;
  w.raw = raw;
  w.machineSerialLength = raw & 0xF;
  w.modelLength = (raw >> 4) & 0xF;
  w.machineType = (raw >> 8) & 0xF;
  w.moneyType = (raw >> 12) & 0xF;
  return w;
}

const char* MachineTypeName(uint8_t type) {
  switch (type) {
    case 0: return "undefined";
    case 1: return "sorter";
    case 2: return "cash recycler";
    case 3: return "counter";
    case 4: return "exchange";
  }
  return "other";
}

const char* MoneyTypeName(uint8_t type) {
  switch (type) {
    case 0: return "undefined";
    case 1: return "exchanged";
    case 2: return "intact";
    case 3: return "doubtful";
  }
  return "other";
}

void DecodeNote(TVariant variant, const unsigned char* r, const unsigned char* header,
                uint64_t index, TNoteView& n) {
  // Callers reuse one view from note to note. Without the reset, a picture or transaction of the
  // last record would survive into a variant that does not set these fields.
  n = TNoteView{};
  n.variant = variant;
  n.index = index;
  switch (variant) {
    case TVariant::Standard:
    case TVariant::Realtime:
      DecodeFsnPrefix(r, n);
      n.hasReserve = true;
      // The offset is taken from the record without a picture, so this relies on the picture
      // layout having Reserve at the same place.
      n.reserve = U16(r + offsetof(TFsnNoPictureRecord, Reserve));
      n.picture = {TNotePicture::Kind::Fsn, r + offsetof(TDetailFSNFileRecord, SerialImage)};
      break;
    case TVariant::NoPic:
      DecodeFsnPrefix(r, n);
      n.hasReserve = true;
      n.reserve = U16(r + offsetof(TFsnNoPictureRecord, Reserve));
      break;
    case TVariant::Zh:
      DecodeFsnPrefix(r, n);
      n.picture = {TNotePicture::Kind::Fsn, r + offsetof(TDetailFSNFileRecord_ZH, SerialImage)};
      break;
    case TVariant::Zx:
      DecodeFsnPrefix(r, n);
      n.hasTransaction = true;
      Units(n.transactionInfo, r + offsetof(TDetailFSNFileRecord_ZX, TransactionInfo));
      Units(n.transactionType, r + offsetof(TDetailFSNFileRecord_ZX, TransactionType));
      n.picture = {TNotePicture::Kind::Fsn, r + offsetof(TDetailFSNFileRecord_ZX, SerialImage)};
      break;
    case TVariant::Wrf: {
      using R = TDetailWRFFileRecord;
      // Date and time are 32 bits wide in this layout and the flag is a single byte, unlike the
      // 16-bit fields of the FSN records.
      n.date = U32(r + offsetof(R, Date));
      n.time = U32(r + offsetof(R, Time));
      n.authFlag = r[offsetof(R, AuthFlag)];
      Bytes(n.currency, r + offsetof(R, CurrencyCode), 4);
      n.edition = U16(r + offsetof(R, Edition));
      n.value = U16(r + offsetof(R, Denomination));
      // The length is the fixed width of the field, not a stored count; a shorter serial still
      // ends at its first zero byte.
      n.serialLength = 10;
      Bytes(n.serial, r + offsetof(R, Serial), 10);
      Bytes(n.machine, r + offsetof(R, MachineNumber), 22);
      n.machineUnits = 22;
      n.picture = {TNotePicture::Kind::Gray, r + offsetof(R, SerialImage)};
      break;
    }
    case TVariant::Fsn2018:
      Decode2018(r, header, n);
      n.picture = {TNotePicture::Kind::Fsn, r + offsetof(TFsn2018Record, SerialImage)};
      break;
    case TVariant::Fsn2018NoPic:
      Decode2018(r, header, n);
      break;
  }
}

bool IsGrayscale(TVariant variant) { return variant == TVariant::Wrf; }

namespace {

// The low bytes of `count` units (no more than `end`), up to the first zero.
template <class TLowByte>
std::string LowBytesText(int count, int end, TLowByte lowByte) {
  std::string text;
  const int n = std::min(count, end);
  for (int i = 0; i < n; ++i) {
    const unsigned char c = lowByte(i);
    // Only the low byte is tested, so a unit such as 0x4100 ends the text too.
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}

}  // namespace

// `unitSize` is the step in bytes from one character to the next: 2 takes the first byte of each
// unit, 1 takes each byte.
std::string LowByteText(const unsigned char* field, int unitSize, int count, int end) {
  return LowBytesText(count, end, [&](int i) { return field[i * unitSize]; });
}

std::string UnitText(const uint16_t* units, int count, int end) {
  return LowBytesText(count, end, [&](int i) { return static_cast<unsigned char>(units[i] & 0xFF); });
}

const char* EditionLabel(uint16_t edition) {
  switch (edition) {
    case 0: return "1990";
    case 1: return "1999";
    case 2: return "2005";
    case 3: return "2015";
    default: return "9999";
  }
}

TNoteResult NoteResult(const TNoteView& note) {
  // The grayscale record counts the other way round: 0 genuine, 1 suspect.
  switch (note.authFlag) {
    case 0: return IsGrayscale(note.variant) ? TNoteResult::Genuine : TNoteResult::Suspect;
    case 1: return IsGrayscale(note.variant) ? TNoteResult::Suspect : TNoteResult::Genuine;
    case 2: return TNoteResult::Damaged;
    case 3: return TNoteResult::Old;
  }
  return TNoteResult::Other;
}

// Reads at most three of the four units. AsciiKey in notes/Duplicates.cpp reads the same three,
// and the two must agree or equal notes would get different keys.
std::string NoteCurrencyText(const TNoteView& note) { return UnitText(note.currency, 4, 3); }

std::string NoteSerialText(const TNoteView& note) {
  // The field holds 12 units; a longer count shows those 12.
  const int length = std::min<int>(note.serialLength, 12);
  return UnitText(note.serial, length, length);
}

// Drops trailing spaces only, so "AB12 " and "AB12" give one key while inner spaces count.
// Trimming before the conversion is sound because the second byte of a GBK character is never a
// space.
std::string NoteSerialKey(const TNoteView& note) {
  std::string serial = NoteSerialText(note);
  while (!serial.empty() && serial.back() == ' ') serial.pop_back();
  return serial;
}

// The conversion must come before the upper-casing: the second byte of a GBK character can lie in
// the range a to z, and changing it would make another character.
std::string NoteUpperSerialKey(const TNoteView& note) {
  return UpperAscii(GbkToUtf8(NoteSerialKey(note)));
}

std::string NoteMachineText(const TNoteView& note) {
  return UnitText(note.machine, note.machineUnits, note.machineUnits);
}

const char* NoteEditionText(const TNoteView& note) {
  // The result outranks the stored edition: a suspect note with edition 3 shows "9999", not
  // "2015".
  return NoteResult(note) == TNoteResult::Suspect ? "9999" : EditionLabel(note.edition);
}

const char* NoteResultText(const TNoteView& note) {
  return ResultText(NoteResult(note), IsGrayscale(note.variant));
}

const char* ResultText(TNoteResult result, bool grayscale) {
  switch (result) {
    case TNoteResult::Suspect: return grayscale ? "假疑币" : "疑币";
    case TNoteResult::Genuine: return "真币";
    case TNoteResult::Damaged: return "残币";
    case TNoteResult::Old: return "旧币";
    case TNoteResult::Other: break;
  }
  return "其它";
}

std::time_t NoteTime(const TNoteView& note) {
  if (IsGrayscale(note.variant)) return DecodeWrfDateTime(note.date, note.time);
  // The view holds 32 bits for the grayscale layout's sake. The FSN decoders fill these fields
  // from 16-bit values, so the casts lose nothing.
  return DecodeFsnDateTime(static_cast<uint16_t>(note.date), static_cast<uint16_t>(note.time));
}

int64_t NoteWallClock(const TNoteView& note) {
  if (IsGrayscale(note.variant)) return WrfWallClock(note.date, note.time);
  return FsnWallClock(static_cast<uint16_t>(note.date), static_cast<uint16_t>(note.time));
}

std::vector<TFeatureCheck> DecodeFeatureMap(const uint16_t codes[3]) {
  const uint64_t bits = FeatureBits(codes);
  std::vector<TFeatureCheck> checks;
  checks.reserve(18);
  // Each feature has two neighbouring bits, 2i and 2i + 1, which fill the last two members of its
  // entry in that order. Fluorescence, i = 5, has bits 10 and 11, so a first code of 0x0400 sets
  // only the former. The 18 features take bits 0 to 35, the last four of them from the third code.
  for (int i = 0; i < 18; ++i)
    checks.push_back({kFeatureNames[i], (bits >> (2 * i) & 1) != 0, (bits >> (2 * i + 1) & 1) != 0});
  return checks;
}

// Bit 47 is the top bit of the third code (47 - 32 = 15), clear of the 36 bits DecodeFeatureMap
// reads.
bool FeatureMapVersion(const uint16_t codes[3]) { return (FeatureBits(codes) >> 47 & 1) != 0; }

// `h` must point to a whole header, as the fields are read at fixed offsets without a length
// check.
TFsn2018HeaderInfo DecodeFsn2018Header(const unsigned char* h) {
  using H = TFsn2018FileHeader;
  TFsn2018HeaderInfo info;
  info.textWidth = U16(h + offsetof(H, TextWidth));
  // The model and version fields hold a character per unit unless the header
  // says one per byte.
  const bool perByte = info.textWidth == 2;
  info.bank = HeaderText(h + offsetof(H, Bank), 2, 6);
  info.enabledSince = HeaderText(h + offsetof(H, EnabledSince), 1, 4);
  info.machineNumber = HeaderText(h + offsetof(H, MachineNumber), 2, 24);
  info.machineType = HeaderText(h + offsetof(H, MachineType), 2, 15);
  // Both readings span the same 48 bytes, 48 characters of one byte or 24 of two; only the step
  // changes. Taking the wrong one would cut the text at the first zero high byte or skip every
  // second character.
  info.model = HeaderText(h + offsetof(H, Model), perByte ? 1 : 2, perByte ? 48 : 24);
  info.hardwareVersion =
      HeaderText(h + offsetof(H, HardwareVersion), perByte ? 1 : 2, perByte ? 48 : 24);
  info.softwareVersion =
      HeaderText(h + offsetof(H, SoftwareVersion), perByte ? 1 : 2, perByte ? 48 : 24);
  for (int i = 0; i < 6; ++i) info.denominations[i] = U16(h + offsetof(H, Denominations) + 2 * i);
  info.institutionCode = HeaderText(h + offsetof(H, InstitutionCode), 2, 14);
  info.outletCode = HeaderText(h + offsetof(H, OutletCode), 2, 14);
  info.operatorCode = HeaderText(h + offsetof(H, Operator), 2, 4);
  return info;
}
