/*
 * Hashes a record file in one pass, feeding each block to up to four SHA-256 states that stop at
 * different offsets, and tests whether a file would be recognized if its unfinished last record
 * were cut off. The layout's header and record sizes give the offsets in both. The digests differ
 * in one more way: two cover the bytes as stored, two see the header's record count as zeros.
 */
#include "FileGrowth.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileIO.h"
#include "Loaders.h"
#include "Recognize.h"
#include "Sha256.h"

namespace {

// Where a layout's header holds its record count: the count a loader reads,
// or, in the 32-byte FSN header, the count it has even where no loader reads
// it (FsnFileHeader). Zero length for none.
void CountField(const TVariantLayout& layout, uint32_t& offset, uint32_t& length) {
  offset = length = 0;
  if (layout.countRule != TCountRule::None) {
    offset = layout.countOffset;
    length = sizeof(uint32_t);
  } else if (layout.headerSize == sizeof(FsnFileHeader)) {
    offset = offsetof(FsnFileHeader, RecordCount);
    length = sizeof(uint32_t);
  }
}

// Feeds `hash` the bytes of [at, at + size) that lie before `limit`.
bool FeedBefore(TSha256& hash, uint64_t limit, uint64_t at, const unsigned char* data,
                uint64_t size) {
  // Past the limit there is nothing to feed, and `limit - at` would wrap. With limit 100, a block
  // of 50 bytes at 64 gives its first 36.
  if (at >= limit) return true;
  return hash.Update(data, static_cast<size_t>(std::min(size, limit - at)));
}

}  // namespace

bool ReadFileDigests(const std::string& path, const TDigestPlan& plan, TFileDigests& digests,
                     std::string& error) {
  digests = {};
  const TVariantLayout& layout = LayoutOf(plan.variant);
  TFileReader file;
  if (const TReadResult read = file.Open(path); read != TReadResult::Ok) {
    error = ReadFailureText(read, file.Why());
    return false;
  }
  const uint64_t size = file.Size();
  const uint64_t headEnd = layout.headerSize + plan.records * layout.recordSize;
  const uint64_t prefixEnd =
      plan.prefixRecords ? layout.headerSize + *plan.prefixRecords * layout.recordSize : 0;
  // Checked before any hashing, so no digest covers less than was asked for. As `headEnd` includes
  // the header, this also ensures that the header read below stays within the file.
  if (headEnd > size || prefixEnd > size || plan.rawBytes > size) {
    error = "it is shorter than it was";
    return false;
  }
  TSha256 whole, head, prefix, raw;
  if (!whole.Start(error) || !head.Start(error) || (plan.prefixRecords && !prefix.Start(error)) ||
      (plan.rawBytes && !raw.Start(error)))
    return false;
  uint32_t countAt = 0, countLength = 0;
  CountField(layout, countAt, countLength);
  std::vector<unsigned char> buffer(size_t{1} << 20);
  bool ok = true;
  for (uint64_t at = 0; ok && at < size;) {
    // The header alone first, so that its count can be read as zeros.
    const uint64_t n = at < layout.headerSize ? layout.headerSize - at
                                              : std::min<uint64_t>(buffer.size(), size - at);
    if (!file.Read(buffer.data(), n)) {
      error = ReadFailureText(TReadResult::ShortRead, file.Why());
      return false;
    }
    // These two take the bytes as they are in the file, so they must be fed before the count is
    // zeroed in the buffer.
    ok = whole.Update(buffer.data(), static_cast<size_t>(n)) &&
         (!plan.rawBytes || FeedBefore(raw, plan.rawBytes, at, buffer.data(), n));
    // Only the buffer changes, never the file. Both digests fed below then stay the same when
    // nothing but the count in the header has moved on.
    if (at == 0 && countLength) std::memset(buffer.data() + countAt, 0, countLength);
    ok = ok && FeedBefore(head, headEnd, at, buffer.data(), n) &&
         (!plan.prefixRecords || FeedBefore(prefix, prefixEnd, at, buffer.data(), n));
    at += n;
  }
  // A digest not asked for is skipped and its string stays empty.
  ok = ok && whole.Digest(digests.whole) && head.Digest(digests.head) &&
       (!plan.prefixRecords || prefix.Digest(digests.prefix)) &&
       (!plan.rawBytes || raw.Digest(digests.raw));
  if (!ok && error.empty()) error = "SHA-256 failed";
  return ok;
}

// A file that cannot be opened or read gives false too, the same answer as one that ends on a
// record's edge.
bool EndsInsideARecord(const std::string& path) {
  std::vector<unsigned char> head;
  uint64_t size = 0;
  if (ReadFileHead(path, kRecognitionHeadSize, head, size) != TReadResult::Ok) return false;
  TFileReader file;
  if (file.Open(path) != TReadResult::Ok) return false;
  for (const TVariant variant : kAllVariants) {
    const TVariantLayout& layout = LayoutOf(variant);
    if (size <= layout.headerSize) continue;
    const uint64_t body = size - layout.headerSize;
    // A body of whole records has nothing to cut, and one shorter than a record would leave none.
    if (body % layout.recordSize == 0 || body < layout.recordSize) continue;
    // With a header of 32, records of 100 and a size of 282, the body is 250 and the cut falls at
    // 232.
    const uint64_t cut = layout.headerSize + body / layout.recordSize * layout.recordSize;
    // Bytes past the cut stay zero, so nothing of the unfinished record reaches the recognizer
    // through the head.
    std::vector<unsigned char> start(kRecognitionHeadSize, 0);
    std::copy_n(head.begin(), std::min<uint64_t>(head.size(), cut), start.begin());
    const TRecognition r =
        Recognize(start.data(), cut, [&](uint64_t offset, unsigned char* dst, size_t count) {
          // Reads past the cut fail as they would at a real end of file, though the bytes are
          // there.
          return offset + count <= cut && file.ReadAt(offset, dst, count);
        });
    // Only the layout the cut was worked out for counts; another one that happens to fit at this
    // length does not.
    if (std::find(r.candidates.begin(), r.candidates.end(), variant) != r.candidates.end())
      return true;
  }
  return false;
}
