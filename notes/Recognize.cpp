#include "Recognize.h"

#include <cstring>

#include "FsnTypes.h"
#include "NoteView.h"

namespace {

uint16_t U16(const unsigned char* p) { return ReadField<uint16_t>(p); }
uint32_t U32(const unsigned char* p) { return ReadField<uint32_t>(p); }

constexpr uint16_t kStartUnits[4] = {20, 10, 7, 26};
constexpr uint16_t kWithPictures = 0x2E, kWithoutPictures = 0x2D;

bool HasFsnStart(const unsigned char* head, uint64_t size) {
  if (size < 8) return false;
  for (int i = 0; i < 4; ++i)
    if (U16(head + 2 * i) != kStartUnits[i]) return false;
  return true;
}

// The size rule of a layout, exact: a header and whole records, nothing after.
bool SizeFits(const TVariantLayout& layout, uint64_t size) {
  if (size < layout.headerSize) return false;
  if (layout.headerSize == 0 && size == 0) return false;  // decided before the rules
  return (size - layout.headerSize) % layout.recordSize == 0;
}

// Where a layout's header keeps its record count; the Bank of China and CITIC
// files carry the 2014 header too, though their loaders never read it.
bool CountAgrees(const TVariantLayout& layout, const unsigned char* head, uint64_t size) {
  if (layout.headerSize == 0 || size < layout.headerSize) return false;
  uint32_t offset = layout.countOffset;
  if (layout.countRule == TCountRule::None) offset = offsetof(FsnFileHeader, RecordCount);
  const uint64_t records = (size - layout.headerSize) / layout.recordSize;
  return U32(head + offset) == records;
}

std::vector<TVariant> Pool(const unsigned char* head, uint64_t size) {
  using V = TVariant;
  // The picture-less and 2018 layouts are known only by their header's
  // version and flag: a file without the start words is none of them.
  if (!HasFsnStart(head, size) || size < 14)
    return {V::Realtime, V::Wrf, V::Standard, V::Zh, V::Zx};
  const uint16_t version = U16(head + 10);
  const uint16_t flag = U16(head + 12);
  if (version == 2) {
    if (flag == kWithPictures) return {V::Fsn2018};
    if (flag == kWithoutPictures) return {V::Fsn2018NoPic};
    return {V::Fsn2018, V::Fsn2018NoPic};
  }
  if (version == 1) {
    if (flag == kWithPictures) return {V::Standard, V::Zh, V::Zx};
    if (flag == kWithoutPictures) return {V::NoPic};
    return {V::Standard, V::Zh, V::Zx, V::NoPic};
  }
  return {V::Standard, V::Zh, V::Zx, V::NoPic, V::Fsn2018, V::Fsn2018NoPic};
}

// Text units hold one character in their low byte; the high byte is zero.
bool PlainUnits(const uint16_t* units, int count, bool printable) {
  for (int i = 0; i < count; ++i) {
    if (units[i] >> 8) return false;
    const uint16_t c = units[i];
    if (printable && c != 0 && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Whether the bytes at `record` read as a record of `variant`: a time stamp
// that decodes (or none), currency and serial in plain characters, a machine
// number in 16-bit units, and a picture description that fits its cells.
// Read at the wrong record size, the same bytes put pictures and serials
// where these fields are expected.
bool PlausibleRecord(TVariant variant, const unsigned char* record, const unsigned char* head) {
  if (IsGrayscale(variant)) return true;  // its header count has already agreed
  TNoteView note;
  DecodeNote(variant, record, head, 0, note);
  const unsigned month = (note.date >> 5) & 0xF, day = note.date & 0x1F;
  if (note.date != 0 && (month < 1 || month > 12 || day < 1)) return false;
  if ((note.time >> 11) > 23 || ((note.time >> 5) & 0x3F) > 59 || (note.time & 0x1F) > 29)
    return false;
  if (!PlainUnits(note.currency, 4, true) || !PlainUnits(note.serial, 12, true)) return false;
  const bool ownMachine = variant != TVariant::Fsn2018 && variant != TVariant::Fsn2018NoPic;
  if (ownMachine && !PlainUnits(note.machine, 24, false)) return false;
  if (note.picture.kind == TNotePicture::Kind::Fsn) {
    const unsigned char* description = note.picture.data - 8;  // count, height, width, reserved
    if (U16(description) > 12 || U16(description + 2) > 32 || U16(description + 4) > 32)
      return false;
  }
  return true;
}

// How many records of a file the records check reads: the first few and
// others spread to the last.
constexpr uint64_t kCheckedRecords = 16;

// False when a record that could be read does not look like one of `variant`.
bool RecordsFit(TVariant variant, const unsigned char* head, uint64_t size,
                const TRecordSource& source) {
  const TVariantLayout& layout = LayoutOf(variant);
  const uint64_t records = (size - layout.headerSize) / layout.recordSize;
  std::vector<unsigned char> record(layout.recordSize);
  for (uint64_t i = 0; i < std::min(records, kCheckedRecords); ++i) {
    const uint64_t index = records <= kCheckedRecords ? i
                           : i < 4                    ? i
                                   : 4 + (i - 4) * (records - 5) / (kCheckedRecords - 5);
    if (!source(layout.headerSize + index * layout.recordSize, record.data(), record.size()))
      continue;  // what cannot be read speaks against no layout
    if (!PlausibleRecord(variant, record.data(), head)) return false;
  }
  return true;
}

}  // namespace

TRecognition Recognize(const unsigned char* head, uint64_t size, const TRecordSource& records) {
  TRecognition r;
  r.size = size;
  if (size == 0) {
    r.known = true;
    r.variant = TVariant::Realtime;
    r.candidates = {TVariant::Realtime};
    return r;
  }
  for (TVariant v : Pool(head, size)) {
    const TVariantLayout& layout = LayoutOf(v);
    if (!SizeFits(layout, size)) continue;
    if (v == TVariant::Wrf && !CountAgrees(layout, head, size)) continue;
    r.candidates.push_back(v);
  }
  if (r.candidates.size() > 1) {
    std::vector<TVariant> agreeing;
    for (TVariant v : r.candidates)
      if (CountAgrees(LayoutOf(v), head, size)) agreeing.push_back(v);
    if (agreeing.size() == 1) r.candidates = agreeing;
  }
  // Sizes that fit more than one layout: the records decide, where those of
  // exactly one layout read as records.
  if (r.candidates.size() > 1 && records) {
    std::vector<TVariant> fitting;
    for (TVariant v : r.candidates)
      if (RecordsFit(v, head, size, records)) fitting.push_back(v);
    if (!fitting.empty()) r.candidates = fitting;
  }
  if (r.candidates.size() == 1) {
    r.known = true;
    r.variant = r.candidates.front();
  }
  return r;
}

TRecognition RecognizeFile(const std::string& path) {
  TRecognition r;
  TFileReader file;
  if ((r.read = file.Open(path)) != TReadResult::Ok) {
    r.why = file.Why();
    return r;
  }
  const uint64_t size = file.Size();
  std::vector<unsigned char> head(
      static_cast<size_t>(std::min<uint64_t>(size, kRecognitionHeadSize)));
  if (!file.ReadAt(0, head.data(), head.size())) {
    r.read = TReadResult::ShortRead;
    r.why = file.Why();
    return r;
  }
  // Bytes past the end of a short file read as zeros.
  head.resize(kRecognitionHeadSize, 0);
  return Recognize(head.data(), size, [&](uint64_t offset, unsigned char* dst, size_t count) {
    return file.ReadAt(offset, dst, count);
  });
}

TRecordSource MemoryRecords(const unsigned char* data, uint64_t size) {
  return [data, size](uint64_t offset, unsigned char* dst, size_t count) {
    if (offset > size || count > size - offset) return false;
    std::memcpy(dst, data + offset, count);
    return true;
  };
}

std::string VariantList(const std::vector<TVariant>& variants) {
  std::string list;
  for (TVariant v : variants) {
    if (!list.empty()) list += ", ";
    list += LayoutOf(v).name;
  }
  return list;
}
