#include "Recognize.h"

#include <cstring>

#include "FsnTypes.h"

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
  if (!HasFsnStart(head, size) || size < 14)
    return {V::Realtime, V::Wrf, V::Standard, V::Zh, V::Zx, V::NoPic, V::Fsn2018, V::Fsn2018NoPic};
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

}  // namespace

TRecognition Recognize(const unsigned char* head, uint64_t size) {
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
  if (r.candidates.size() == 1) {
    r.known = true;
    r.variant = r.candidates.front();
  }
  return r;
}

TRecognition RecognizeFile(const std::string& path) {
  std::vector<unsigned char> head;
  uint64_t size = 0;
  TReadWhy why;
  const TReadResult read = ReadFileHead(path, kRecognitionHeadSize, head, size, &why);
  if (read != TReadResult::Ok) {
    TRecognition r;
    r.read = read;
    r.why = why;
    return r;
  }
  // A file that shrank since it was sized is judged by what was read.
  head.resize(kRecognitionHeadSize, 0);
  return Recognize(head.data(), size);
}

std::string VariantList(const std::vector<TVariant>& variants) {
  std::string list;
  for (TVariant v : variants) {
    if (!list.empty()) list += ", ";
    list += LayoutOf(v).name;
  }
  return list;
}
