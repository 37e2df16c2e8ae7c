#include "CellText.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "GbkText.h"
#include "Timestamps.h"

namespace {

constexpr const char* kCaptions[kGridColumns] = {
    "序号", "币种", "面额", "版别", "冠字号", "冠字号图像", "点钞时间", "鉴别", "设备编码", "", "", ""};
constexpr const char* kZxCaptions[2] = {"交易信息", "交易类型"};

// Character fields are read as bytes: the records are packed, so their 16-bit
// units need not be aligned.
template <class R>
const unsigned char* Bytes(const R& record, size_t offset) {
  return reinterpret_cast<const unsigned char*>(&record) + offset;
}

const char* FsnAuthText(uint16_t flag) {
  switch (flag) {
    case 0: return "疑币";
    case 1: return "真币";
    case 2: return "残币";
    case 3: return "旧币";
    default: return "其它";
  }
}

const char* WrfAuthText(uint8_t flag) {
  switch (flag) {
    case 0: return "真币";
    case 1: return "假疑币";
    case 2: return "残币";
    case 3: return "旧币";
    default: return "其它";
  }
}

std::string TimeText(std::time_t value) {
  const char* text = FormatTimestamp(value);
  return text ? text : "";
}

// Keeps a cache from growing without bound on a file of random words.
template <class Map>
void Bound(Map& map) {
  if (map.size() >= (size_t{1} << 20)) map.clear();
}

// Columns 0 to 8 (and 9, 10 of CITIC records) of the three FSN-family records.
template <class R>
std::string FsnCell(const R& r, int row, int column, TTimeTextCache* times) {
  switch (column) {
    case 0: return std::to_string(row);
    case 1: return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, CurrencyCode)), 2, 4, 3));
    case 2: return std::to_string(r.Denomination);
    case 3: return r.AuthFlag == 0 ? "9999" : EditionLabel(r.Edition);
    case 4: {
      // The field holds 12 units; a longer length shows those 12.
      const int length = std::min<int>(r.SerialLength, 12);
      return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, Serial)), 2, length, length));
    }
    case 6: return times ? times->Fsn(r.Date, r.Time) : TimeText(DecodeFsnDateTime(r.Date, r.Time));
    case 7: return FsnAuthText(r.AuthFlag);
    case 8: return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, MachineNumber)), 2, 24, 24));
  }
  if constexpr (std::is_same_v<R, TDetailFSNFileRecord_ZX>) {
    if (column == 9)
      return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, TransactionInfo)), 2, 20, 20));
    if (column == 10)
      return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, TransactionType)), 2, 2, 2));
  }
  return {};
}

std::string WrfCell(const TDetailWRFFileRecord& r, int row, int column, TTimeTextCache* times) {
  using R = TDetailWRFFileRecord;
  switch (column) {
    case 0: return std::to_string(row);
    case 1: return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, CurrencyCode)), 1, 4, 3));
    case 2: return std::to_string(r.Denomination);
    // In this variant 1 is the suspect note.
    case 3: return r.AuthFlag == 1 ? "9999" : EditionLabel(r.Edition);
    case 4: return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, Serial)), 1, 10, 10));
    case 6: return times ? times->Wrf(r.Date, r.Time) : TimeText(DecodeWrfDateTime(r.Date, r.Time));
    case 7: return WrfAuthText(r.AuthFlag);
    case 8: return GbkToUtf8(LowByteText(Bytes(r, offsetof(R, MachineNumber)), 1, 22, 22));
  }
  return {};
}

template <class Store, class CellFn>
std::string RecordCell(const Store& store, int row, int column, TTimeTextCache* times,
                       CellFn cell) {
  if (row < 1 || static_cast<size_t>(row) > store.size()) return {};
  return cell(store[static_cast<size_t>(row) - 1], row, column, times);
}

}  // namespace

int DisplayModeOf(TVariant variant) {
  switch (variant) {
    case TVariant::Standard:
    case TVariant::Realtime: return kModeStandard;
    case TVariant::Zh: return kModeZh;
    case TVariant::Zx: return kModeZx;
    case TVariant::Wrf: return kModeWrf;
  }
  return kModeStandard;
}

const char* HeaderCaption(int mode, int column) {
  if (mode < kModeStandard || mode > kModeWrf || column < 0 || column >= kGridColumns) return "";
  if (mode == kModeZx && (column == 9 || column == 10)) return kZxCaptions[column - 9];
  return kCaptions[column];
}

std::string LowByteText(const unsigned char* field, int unitSize, int count, int end) {
  std::string text;
  const int n = std::min(count, end);
  for (int i = 0; i < n; ++i) {
    const unsigned char c = field[i * unitSize];
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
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

int ModeRecordCount(int mode, const TRecordStores& stores) {
  switch (mode) {
    case kModeStandard: return static_cast<int>(stores.standard.size());
    case kModeZh: return static_cast<int>(stores.zh.size());
    case kModeZx: return static_cast<int>(stores.zx.size());
    case kModeWrf: return static_cast<int>(stores.wrf.size());
  }
  return 0;
}

const std::string& TTimeTextCache::Fsn(uint16_t date, uint16_t time) {
  const uint32_t key = uint32_t{date} << 16 | time;
  if (auto it = fsn_.find(key); it != fsn_.end()) return it->second;
  Bound(fsn_);
  return fsn_.emplace(key, TimeText(DecodeFsnDateTime(date, time))).first->second;
}

const std::string& TTimeTextCache::Wrf(uint32_t date, uint32_t time) {
  const uint64_t key = uint64_t{date} << 32 | time;
  if (auto it = wrf_.find(key); it != wrf_.end()) return it->second;
  Bound(wrf_);
  return wrf_.emplace(key, TimeText(DecodeWrfDateTime(date, time))).first->second;
}

std::string CellText(int mode, const TRecordStores& stores, int row, int column,
                     TTimeTextCache* times) {
  // An empty store shows nothing at all, not even the header.
  if (ModeRecordCount(mode, stores) == 0) return {};
  if (column == kImageColumn) return {};
  if (row == 0) return HeaderCaption(mode, column);
  switch (mode) {
    case kModeStandard:
      return RecordCell(stores.standard, row, column, times, FsnCell<TDetailFSNFileRecord>);
    case kModeZh: return RecordCell(stores.zh, row, column, times, FsnCell<TDetailFSNFileRecord_ZH>);
    case kModeZx: return RecordCell(stores.zx, row, column, times, FsnCell<TDetailFSNFileRecord_ZX>);
    case kModeWrf: return RecordCell(stores.wrf, row, column, times, WrfCell);
  }
  return {};
}
