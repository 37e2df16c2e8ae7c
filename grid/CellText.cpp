/*
 * Turns a grid position, given as mode, row and column, into the text shown there. The mode picks
 * one of the record stores; CellText settles the header and blank cells itself, and for a data row
 * has NoteOfRow decode the raw record into a TNoteView, from which NoteCellText picks the column's
 * text. Rows count from 1 below the header while stores count from 0, so row 1 reads record 0. A
 * caller's TTimeTextCache carries time texts from one call to the next.
 */
#include "CellText.h"

#include "GbkText.h"
#include "Timestamps.h"

namespace {

constexpr const char* kCaptions[kGridColumns] = {
    "序号", "币种", "面额", "版别", "冠字号", "冠字号图像", "点钞时间", "鉴别", "设备编码", "", "", ""};
constexpr const char* kZxCaptions[2] = {"交易信息", "交易类型"};

// A null from FormatTimestamp becomes an empty text, since a std::string must not be built from a
// null pointer.
std::string TimeText(std::time_t value) {
  const char* text = FormatTimestamp(value);
  return text ? text : "";
}

// Keeps a cache from growing without bound on a file of random words.
template <class Map>
void Bound(Map& map) {
  // Drops every entry at 1,048,576, which also ends the references handed out earlier. Callers
  // therefore run this before they insert, never after.
  if (map.size() >= (size_t{1} << 20)) map.clear();
}

template <class Store>
const unsigned char* RecordBytes(const Store& store, int row) {
  // The test for row < 1 comes first: a negative row cast to size_t would turn into a huge number,
  // and row 0 would index before the first record.
  if (row < 1 || static_cast<size_t>(row) > store.size()) return nullptr;
  return reinterpret_cast<const unsigned char*>(&store[static_cast<size_t>(row) - 1]);
}

}  // namespace

int DisplayModeOf(TVariant variant) {
  switch (variant) {
    case TVariant::Standard:
    case TVariant::Realtime: return kModeStandard;
    case TVariant::Zh: return kModeZh;
    case TVariant::Zx: return kModeZx;
    case TVariant::Wrf: return kModeWrf;
    case TVariant::NoPic:
    case TVariant::Fsn2018:
    case TVariant::Fsn2018NoPic: return kModeNotes;
  }
  return kModeStandard;
}

const char* HeaderCaption(int mode, int column) {
  if (mode < kModeStandard || mode > kModeNotes || column < 0 || column >= kGridColumns) return "";
  if (mode == kModeZx && (column == 9 || column == 10)) return kZxCaptions[column - 9];
  return kCaptions[column];
}

int ModeRecordCount(int mode, const TRecordStores& stores) {
  switch (mode) {
    case kModeStandard: return static_cast<int>(stores.standard.size());
    case kModeZh: return static_cast<int>(stores.zh.size());
    case kModeZx: return static_cast<int>(stores.zx.size());
    case kModeWrf: return static_cast<int>(stores.wrf.size());
    case kModeNotes: return static_cast<int>(stores.notes.size());
  }
  return 0;
}

const std::string& TTimeTextCache::Fsn(uint16_t date, uint16_t time) {
  // Date in the high 16 bits, time in the low: date 2 and time 5 give 0x00020005, so no two stamps
  // share a key.
  const uint32_t key = uint32_t{date} << 16 | time;
  if (lastFsn_ && key == lastFsnKey_) return *lastFsn_;
  auto it = fsn_.find(key);
  if (it == fsn_.end()) {
    Bound(fsn_);
    // Bound may just have freed the text this points to. The pointer is set again below and
    // survives later inserts, because an unordered_map does not move its elements when it
    // rehashes.
    lastFsn_ = nullptr;
    it = fsn_.emplace(key, TimeText(DecodeFsnDateTime(date, time))).first;
  }
  lastFsnKey_ = key;
  lastFsn_ = &it->second;
  return it->second;
}

const std::string& TTimeTextCache::Wrf(uint32_t date, uint32_t time) {
  const uint64_t key = uint64_t{date} << 32 | time;
  if (auto it = wrf_.find(key); it != wrf_.end()) return it->second;
  Bound(wrf_);
  return wrf_.emplace(key, TimeText(DecodeWrfDateTime(date, time))).first->second;
}

bool NoteOfRow(int mode, const TRecordStores& stores, int row, TNoteView& note) {
  const unsigned char* record = nullptr;
  const unsigned char* header = nullptr;
  TVariant variant = TVariant::Standard;
  switch (mode) {
    // Standard and real-time records share one layout and one store.
    case kModeStandard: record = RecordBytes(stores.standard, row); break;
    case kModeZh: record = RecordBytes(stores.zh, row), variant = TVariant::Zh; break;
    case kModeZx: record = RecordBytes(stores.zx, row), variant = TVariant::Zx; break;
    case kModeWrf: record = RecordBytes(stores.wrf, row), variant = TVariant::Wrf; break;
    case kModeNotes:
      if (row < 1 || static_cast<size_t>(row) > stores.notes.size()) return false;
      record = stores.notes.Record(static_cast<size_t>(row) - 1);
      header = stores.notes.header.empty() ? nullptr : stores.notes.header.data();
      variant = stores.notes.variant;
      break;
  }
  if (!record) return false;
  // The index passed is row - 1, and column 0 prints index + 1, so row 7 shows 7.
  DecodeNote(variant, record, header, static_cast<uint64_t>(row) - 1, note);
  return true;
}

std::string NoteCellText(const TNoteView& note, int column, TTimeTextCache* times) {
  switch (column) {
    case 0: return std::to_string(note.index + 1);
    case 1: return GbkToUtf8(NoteCurrencyText(note));
    case 2: return std::to_string(note.value);
    case 3: return NoteEditionText(note);
    case 4: return GbkToUtf8(NoteSerialText(note));
    case 6:
      if (!times) return TimeText(NoteTime(note));
      // Grayscale notes need the cache keyed by full 32-bit words; the other variants' words are
      // cut to 16 bits for Fsn.
      if (IsGrayscale(note.variant)) return times->Wrf(note.date, note.time);
      return times->Fsn(static_cast<uint16_t>(note.date), static_cast<uint16_t>(note.time));
    case 7: return NoteResultText(note);
    case 8: return GbkToUtf8(NoteMachineText(note));
    case 9:
      if (note.hasTransaction) return GbkToUtf8(UnitText(note.transactionInfo, 20, 20));
      break;
    case 10:
      if (note.hasTransaction) return GbkToUtf8(UnitText(note.transactionType, 2, 2));
      break;
  }
  return {};
}

std::string CellText(int mode, const TRecordStores& stores, int row, int column,
                     TTimeTextCache* times) {
  // An empty store shows nothing at all, not even the header.
  if (ModeRecordCount(mode, stores) == 0) return {};
  // Tested before the header row, so row 0 of this column is empty here too, although
  // HeaderCaption has a caption for it.
  if (column == kImageColumn) return {};
  if (row == 0) return HeaderCaption(mode, column);
  TNoteView note;
  if (!NoteOfRow(mode, stores, row, note)) return {};
  return NoteCellText(note, column, times);
}
