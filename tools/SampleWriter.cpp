/*
 * Turns descriptions of notes into the bytes of the FSN and WRF file layouts, either as a file in
 * memory or streamed to disk in blocks. Both routes take their sizes from LayoutOf, write a header
 * and then lay records end to end, with a switch on the variant choosing the builder. The builders
 * start from a zeroed record, so what they do not set stays zero, and they can draw the serial as
 * a picture besides storing its characters. Generated notes depend on variant and index alone, so
 * the same request gives the same bytes again.
 */
#include "SampleWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FileIO.h"
#include "Glyphs5x7.h"

namespace {

// Character fields of the FSN family: one 16-bit unit per byte, low byte first.
void PutUnits(unsigned char* field, int units, const std::string& text) {
  // Longer text is cut to the field without a terminator. Shorter text leaves the remaining units
  // as they were, so the caller has to zero the field first.
  const int n = std::min<int>(units, static_cast<int>(text.size()));
  for (int i = 0; i < n; ++i) {
    field[2 * i] = static_cast<unsigned char>(text[i]);
    field[2 * i + 1] = 0;
  }
}

// The one-byte counterpart of PutUnits, with the same cut and the same need for a zeroed field.
void PutBytes(unsigned char* field, int size, const std::string& text) {
  std::memcpy(field, text.data(), std::min<size_t>(size, text.size()));
}

// Addresses a field by byte offset, so that one template can fill records whose layouts differ:
// offsetof is taken anew for each R.
template <class R>
unsigned char* At(R& record, size_t offset) {
  return reinterpret_cast<unsigned char*>(&record) + offset;
}

// The fields every FSN-family record has, 2014 and 2018 alike, in a zeroed
// record; the value, the machine number and the picture are the caller's.
template <class R>
R FsnRecordBase(const TSampleNote& note) {
  R r;
  std::memset(&r, 0, sizeof r);
  r.Date = PackFsnDate(note.year, note.month, note.day);
  r.Time = PackFsnTime(note.hour, note.minute, note.second);
  r.AuthFlag = static_cast<uint16_t>(note.authFlag);
  std::memcpy(At(r, 6), note.errorCodes, sizeof note.errorCodes);
  PutUnits(At(r, offsetof(R, CurrencyCode)), 4, note.currency);
  r.Edition = static_cast<uint16_t>(note.edition);
  // Held to 12, the units Serial is given below, so the stored length does not exceed the
  // characters stored.
  r.SerialLength = static_cast<uint16_t>(std::min<size_t>(note.serial.size(), 12));
  PutUnits(At(r, offsetof(R, Serial)), 12, note.serial);
  if (note.picture) DrawFsnSerialImage(note.serial, r.SerialImage);
  return r;
}

template <class R>
R MakeFsnFamilyRecord(const TSampleNote& note) {
  R r = FsnRecordBase<R>(note);
  // Keeps the low 16 bits: 70000 would be stored as 4464. Make2018Record assigns the denomination
  // without this cast.
  r.Denomination = static_cast<uint16_t>(note.denomination);
  PutUnits(At(r, offsetof(R, MachineNumber)), 24, note.machine);
  return r;
}

// Copying with memcpy means p needs no alignment; the bytes land in the machine's own order.
void PutU32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
void PutU16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// The 32-byte header as sorters write it: a few fixed units, the record count
// at byte 20.
void MakeFsnHeader(unsigned char* h, uint32_t count, uint16_t pictureFlag) {
  std::memset(h, 0, 32);
  // Ten units fill bytes 0 to 19, right up to the count; the four units written last fill bytes 24
  // to 31.
  const uint16_t units[] = {20, 10, 7, 26, 0, 1, pictureFlag, 'S', 'N', 'o'};
  for (size_t i = 0; i < std::size(units); ++i) PutU16(h + 2 * i, units[i]);
  PutU32(h + 20, count);
  for (uint16_t i = 0; i < 4; ++i) PutU16(h + 24 + 2 * i, i);
}

// The 350-byte header of the 2018 layout, with a machine and its bank.
void Make2018Header(unsigned char* h, uint32_t count, uint16_t pictureFlag) {
  using H = TFsn2018FileHeader;
  std::memset(h, 0, sizeof(H));
  // One unit more than MakeFsnHeader writes, so these fill bytes 0 to 21. The fields after them
  // are placed by offsetof, and each number passed with a text is the most characters it may take.
  const uint16_t units[] = {20, 10, 7, 26, 0, 2, pictureFlag, 'S', 'N', 'o', 1};
  for (size_t i = 0; i < std::size(units); ++i) PutU16(h + 2 * i, units[i]);
  PutU32(h + offsetof(H, RecordCount), count);
  PutUnits(h + offsetof(H, Bank), 6, "CMB");
  // Single bytes here, unlike the two-byte units of the texts around it.
  PutBytes(h + offsetof(H, EnabledSince), 4, "1801");
  PutUnits(h + offsetof(H, MachineNumber), 24, kSample2018Machine);
  PutUnits(h + offsetof(H, MachineType), 15, "SORTER");
  PutUnits(h + offsetof(H, Model), 24, "QL-900");
  PutUnits(h + offsetof(H, HardwareVersion), 24, "HW1.2");
  PutUnits(h + offsetof(H, SoftwareVersion), 24, "SW3.4.5");
  for (int i = 0; i < 6; ++i) PutU16(h + offsetof(H, Denominations) + 2 * i, 1);
  PutUnits(h + offsetof(H, InstitutionCode), 14, "B1234567890123");
  PutUnits(h + offsetof(H, OutletCode), 14, "0101");
  PutUnits(h + offsetof(H, Operator), 4, "OP7");
  for (uint16_t i = 0; i < 4; ++i) PutU16(h + offsetof(H, End) + 2 * i, i);
}

void MakeWrfHeader(unsigned char* h, uint32_t count) {
  std::memset(h, 0, 512);
  std::memcpy(h, "WRF", 3);
  PutU32(h + 504, count);
}

size_t HeaderSize(TVariant v) { return LayoutOf(v).headerSize; }
size_t RecordSize(TVariant v) { return LayoutOf(v).recordSize; }

// Realtime leaves h untouched, and WriteGeneratedFile skips the header altogether when its size is
// zero.
void MakeHeader(TVariant v, unsigned char* h, uint32_t count) {
  switch (v) {
    case TVariant::Realtime: break;
    case TVariant::Wrf: MakeWrfHeader(h, count); break;
    case TVariant::NoPic: MakeFsnHeader(h, count, 0x2D); break;
    case TVariant::Fsn2018: Make2018Header(h, count, 0x2E); break;
    case TVariant::Fsn2018NoPic: Make2018Header(h, count, 0x2D); break;
    case TVariant::Standard:
    case TVariant::Zh:
    case TVariant::Zx: MakeFsnHeader(h, count, 0x2E); break;
  }
}

// The first `size` bytes of a record: the whole of it, or the part that a
// layout without pictures keeps.
template <class R>
void PutRecord(const R& record, unsigned char* out, size_t size = sizeof(R)) {
  std::memcpy(out, &record, size);
}

// The two layouts without pictures still build the full record and copy just its leading
// RecordSize(v) bytes, so the fields they keep have the same offsets as in the full one.
void MakeRecord(TVariant v, const TSampleNote& note, unsigned char* out) {
  switch (v) {
    case TVariant::Standard:
    case TVariant::Realtime: return PutRecord(MakeStandardRecord(note), out);
    case TVariant::Zh: return PutRecord(MakeZhRecord(note), out);
    case TVariant::Zx: return PutRecord(MakeZxRecord(note), out);
    case TVariant::Wrf: return PutRecord(MakeWrfRecord(note), out);
    case TVariant::NoPic: return PutRecord(MakeStandardRecord(note), out, RecordSize(v));
    case TVariant::Fsn2018: return PutRecord(Make2018Record(note), out);
    case TVariant::Fsn2018NoPic: return PutRecord(Make2018Record(note), out, RecordSize(v));
  }
}

}  // namespace

uint16_t PackFsnDate(int year, int month, int day) {
  // Seven bits of years since 1980, four of month, five of day: 2024-03-15 gives 44, 3 and 15,
  // packed as 0x586F. Years outside 1980 to 2107 do not fit.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t PackFsnTime(int hour, int minute, int second) {
  // Seconds are stored halved to fit five bits, so 59 becomes 29, the same as 58. 09:30:00 packs
  // as 0x4BC0.
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
uint32_t PackWrfDate(int year, int month, int day) {
  // The year takes the upper 16 bits, then a byte each for month and day: 2024-03-15 is
  // 0x07E80315.
  return (static_cast<uint32_t>(year) << 16) | (static_cast<uint32_t>(month) << 8) |
         static_cast<uint32_t>(day);
}
uint32_t PackWrfTime(int hour, int minute, int second) {
  // One byte each from the top, the lowest left zero: 09:30:05 is 0x091E0500. Odd seconds survive
  // here, unlike in PackFsnTime.
  return (static_cast<uint32_t>(hour) << 24) | (static_cast<uint32_t>(minute) << 16) |
         (static_cast<uint32_t>(second) << 8);
}

// The picture is stored by columns: each 32-bit word is one column of 32 pixels, its top pixel in
// bit 31. Twelve cells of 32 columns at 4 bytes make the 1536 bytes, so characters past the
// twelfth are not drawn.
void DrawFsnSerialImage(const std::string& serial, unsigned char image[1536]) {
  std::memset(image, 0, 1536);
  // Each character fills one 32 x 32 cell: the glyph scaled by 3 and centred.
  constexpr int kScale = 3, kLeft = 8, kTop = 5;
  const int n = std::min<int>(12, static_cast<int>(serial.size()));
  for (int k = 0; k < n; ++k) {
    const uint8_t* rows = Glyph5x7(serial[k]);
    for (int gx = 0; gx < kGlyphWidth; ++gx) {
      uint32_t word = 0;
      for (int gy = 0; gy < kGlyphHeight; ++gy) {
        // Bit 4 of a glyph row is its leftmost pixel, so gx counts from the left.
        if (!(rows[gy] & (0x10 >> gx))) continue;
        // Glyph row 0 covers pixel rows 5 to 7, which are bits 26 to 24.
        for (int s = 0; s < kScale; ++s) word |= 1u << (31 - (kTop + gy * kScale + s));
      }
      // The same word goes into three neighbouring columns, which scales the glyph sideways. For
      // the second character (k = 1), its first column is 32 + 8 = 40, at byte 160.
      for (int s = 0; s < kScale; ++s) {
        const int column = kLeft + gx * kScale + s;
        PutU32(image + (32 * k + column) * 4, word);
      }
    }
  }
}

// Row by row, one byte a pixel, behind two 16-bit size words: 4 + 576 = 580 bytes.
void DrawGraySerialImage(const std::string& serial, unsigned char image[580]) {
  // 64 x 9 samples (576, the most the field holds): glyphs 6 pixels apart
  // on a white ground, one pixel of margin.
  constexpr int kW = 64, kH = 9;
  PutU16(image, kW);
  PutU16(image + 2, kH);
  unsigned char* px = image + 4;
  std::memset(px, 255, kW * kH);
  // Ten glyphs are the most that fit: the last starts at column 2 + 54 = 56 and ends at column 60,
  // still inside the row of 64.
  const int n = std::min<int>(10, static_cast<int>(serial.size()));
  for (int k = 0; k < n; ++k) {
    const uint8_t* rows = Glyph5x7(serial[k]);
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx)
        if (rows[gy] & (0x10 >> gx)) px[(1 + gy) * kW + 2 + 6 * k + gx] = 24;
  }
}

TDetailFSNFileRecord MakeStandardRecord(const TSampleNote& note) {
  auto r = MakeFsnFamilyRecord<TDetailFSNFileRecord>(note);
  // The reserve value takes the first two bytes of Reserved1, and the eight bytes of the tail
  // follow directly.
  PutU16(r.Reserved1, note.reserve);
  // What real sorters leave before the picture: the serial's length, two
  // spaces and a zero, as units.
  const uint16_t tail[4] = {r.SerialLength, 32, 32, 0};
  std::memcpy(r.Reserved1 + 2, tail, sizeof tail);
  return r;
}

// note.machine is not used: in this layout the machine number is written by Make2018Header, once
// for the file.
TFsn2018Record Make2018Record(const TSampleNote& note) {
  TFsn2018Record r = FsnRecordBase<TFsn2018Record>(note);
  r.Value = note.denomination;
  const uint16_t pictureHeader[4] = {r.SerialLength, 32, 32, 0};
  std::memcpy(r.PictureHeader, pictureHeader, sizeof pictureHeader);
  return r;
}

TDetailFSNFileRecord_ZH MakeZhRecord(const TSampleNote& note) {
  return MakeFsnFamilyRecord<TDetailFSNFileRecord_ZH>(note);
}

TDetailFSNFileRecord_ZX MakeZxRecord(const TSampleNote& note) {
  auto r = MakeFsnFamilyRecord<TDetailFSNFileRecord_ZX>(note);
  using R = TDetailFSNFileRecord_ZX;
  PutUnits(At(r, offsetof(R, TransactionInfo)), 20, note.transactionInfo);
  PutUnits(At(r, offsetof(R, TransactionType)), 2, note.transactionType);
  return r;
}

// Texts are single bytes and the serial is cut to 10 characters, in the field and in the picture
// alike. The note's error codes and reserve value are not written.
TDetailWRFFileRecord MakeWrfRecord(const TSampleNote& note) {
  using R = TDetailWRFFileRecord;
  R r;
  std::memset(&r, 0, sizeof r);
  r.Date = PackWrfDate(note.year, note.month, note.day);
  r.Time = PackWrfTime(note.hour, note.minute, note.second);
  r.AuthFlag = static_cast<uint8_t>(note.authFlag);
  PutBytes(r.CurrencyCode, 4, note.currency);
  r.Edition = static_cast<uint16_t>(note.edition);
  r.Denomination = static_cast<uint16_t>(note.denomination);
  PutBytes(r.Serial, 10, note.serial);
  PutBytes(r.MachineNumber, 22, note.machine);
  if (note.picture) DrawGraySerialImage(note.serial, r.SerialImage);
  return r;
}

// headerCount changes the header's number alone, so a file can claim more or fewer records than
// follow it.
std::vector<unsigned char> BuildSampleFile(TVariant variant, const std::vector<TSampleNote>& notes,
                                           std::optional<uint32_t> headerCount) {
  const size_t header = HeaderSize(variant), record = RecordSize(variant);
  std::vector<unsigned char> file(header + notes.size() * record);
  MakeHeader(variant, file.data(), headerCount.value_or(static_cast<uint32_t>(notes.size())));
  for (size_t i = 0; i < notes.size(); ++i)
    MakeRecord(variant, notes[i], file.data() + header + i * record);
  return file;
}

// Index 0 mixes to 0 and so takes the first entry of each table: serial FZ10000000, value 100,
// edition 0, and a roll of 0, which makes it a suspect note.
TSampleNote GeneratedNote(TVariant variant, uint64_t index) {
  static constexpr const char* kPrefixes[] = {"FZ", "AB", "KC", "QT", "LM", "HX", "RD", "EW"};
  static constexpr int kValues[] = {100, 50, 20, 10, 5, 1};
  // A cheap mix of the index so neighbouring notes differ everywhere.
  uint64_t h = index * 0x9E3779B97F4A7C15ull;
  // Folds high bits down, since the choices below are taken from the low 32 bits or so. The
  // multiplication above wraps, which is well defined for unsigned values.
  h ^= h >> 29;
  TSampleNote note;
  char serial[16];
  // 7919 shares no factor with 100000000, so the eight digits do not repeat within the first
  // 100000000 indexes. With the prefix that makes 10 characters, which the WRF serial field holds
  // in full.
  std::snprintf(serial, sizeof serial, "%s%08llu", kPrefixes[h % 8],
                static_cast<unsigned long long>((index * 7919 + 10000000) % 100000000));
  note.serial = serial;
  note.denomination = kValues[(h >> 8) % 6];
  note.edition = static_cast<int>((h >> 16) % 4);
  // Notes are 7 seconds apart and start over after ten hours, so times stay between 08:00:00 and
  // 17:59:58. Seconds are rounded down to even, which PackFsnTime stores without loss: index 1
  // gives 08:00:06.
  const int seconds = static_cast<int>(index * 7 % 36000);
  note.hour = 8 + seconds / 3600;
  note.minute = seconds / 60 % 60;
  note.second = seconds % 60 / 2 * 2;
  // Mostly genuine notes, now and then a suspect, damaged or worn one.
  const int roll = static_cast<int>((h >> 24) % 50);
  const bool wrf = variant == TVariant::Wrf;
  // WRF swaps the flags for genuine and suspect; 2 and 3 are the same in both families.
  if (roll == 0)
    note.authFlag = wrf ? 1 : 0;  // suspect
  else if (roll == 1)
    note.authFlag = 2;
  else if (roll == 2)
    note.authFlag = 3;
  else
    note.authFlag = wrf ? 0 : 1;  // genuine
  if (variant == TVariant::Zx) {
    // The modulo keeps the number at six digits, so the text has nine characters and fits its 20
    // units.
    note.transactionInfo = "TXN" + std::to_string(100000 + index % 900000);
    note.transactionType = index % 2 ? "01" : "02";
  }
  return note;
}

bool WriteGeneratedFile(const std::string& path, TVariant variant, uint64_t count, int* error) {
  TAtomicFileWriter file;
  // Every return goes through here, so the writer's error is fetched while the writer still
  // exists; error may be null.
  const auto done = [&](bool ok) {
    if (error) *error = file.Error();
    return ok;
  };
  if (!file.Open(path)) return done(false);
  const size_t header = HeaderSize(variant), record = RecordSize(variant);
  // One buffer serves the header and then each block of up to 4096 records, so memory does not
  // grow with count.
  std::vector<unsigned char> block(std::max<size_t>(header, 4096 * record));
  if (header) {
    MakeHeader(variant, block.data(), static_cast<uint32_t>(count));
    if (!file.Write(block.data(), header)) return done(false);
  }
  for (uint64_t written = 0; written < count;) {
    // 10000 notes go out as blocks of 4096, 4096 and 1808. Each record overwrites its full slot,
    // so nothing of the header or an earlier block remains in what is written.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(4096, count - written));
    for (size_t i = 0; i < n; ++i)
      MakeRecord(variant, GeneratedNote(variant, written + i), block.data() + i * record);
    if (!file.Write(block.data(), n * record)) return done(false);
    written += n;
  }
  // The file is put in place by Commit, so the early returns above leave path without a partial
  // file.
  return done(file.Commit());
}
