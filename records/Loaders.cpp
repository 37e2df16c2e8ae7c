/*
 * Loads a record file of any layout in the table below into a store in memory. A load looks up its
 * layout, then OpenForLoad opens the file, reads the header and lets PlanLoad work out the record
 * count from the file's size, and ReadBody reads the records from where the header ended. The new
 * records are built aside and replace the caller's store only at the end, so a failed or stopped
 * load leaves the old ones in place. LoadVariant chooses the store: the typed ones are filled
 * through LoadInto, the layouts without a record type through LoadNoteRecords. What went wrong is
 * gathered in a TLoadDetail, which LoadFailureText later puts into words.
 */
#include "Loaders.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "FileIO.h"

namespace {

// Each row gives the variant, its name, header bytes, record bytes, the rule for the header's
// count, where that count stands, and whether a partial record at the end is tolerated. A standard
// file of 3 records is thus 32 + 3 x 1644 = 4964 bytes. The offset is not used where the rule is
// None. The first row is also what LayoutOf falls back to.
constexpr TVariantLayout kLayouts[] = {
    {TVariant::Standard, "standard", 32, sizeof(TDetailFSNFileRecord), TCountRule::Warn,
     offsetof(FsnFileHeader, RecordCount), false},
    {TVariant::Realtime, "realtime", 0, sizeof(TDetailFSNFileRecord), TCountRule::None, 0, false},
    {TVariant::Zh, "zh", 32, sizeof(TDetailFSNFileRecord_ZH), TCountRule::None, 0, true},
    {TVariant::Zx, "zx", 32, sizeof(TDetailFSNFileRecord_ZX), TCountRule::None, 0, false},
    {TVariant::Wrf, "wrf", 512, sizeof(TDetailWRFFileRecord), TCountRule::Fail,
     offsetof(WrfFileHeader, RecordCount), false},
    {TVariant::NoPic, "nopic", 32, sizeof(TFsnNoPictureRecord), TCountRule::Warn,
     offsetof(FsnFileHeader, RecordCount), false},
    {TVariant::Fsn2018, "fsn2018", sizeof(TFsn2018FileHeader), sizeof(TFsn2018Record),
     TCountRule::Warn, offsetof(TFsn2018FileHeader, RecordCount), false},
    {TVariant::Fsn2018NoPic, "fsn2018-nopic", sizeof(TFsn2018FileHeader),
     kFsn2018NoPictureRecordSize, TCountRule::Warn, offsetof(TFsn2018FileHeader, RecordCount),
     false},
};


// Large stores are read once from end to end: asking for huge pages spares
// the kernel hundreds of thousands of page faults on a million records.
void AdviseHugePages(void* data, uint64_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Under 8 MiB the advice is not asked for.
  if (size < 4 * kHuge) return;
  // The start is rounded up and the end down to 2 MiB, so the advice stays within the block. A
  // block of 9 MiB at address 3 MiB gives 4 MiB to 12 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  // The result is ignored because this is only advice: without huge pages the load still works.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reads `items` items of type T from `file` into a new block of exactly that
// size, which becomes `store` only once the whole body has been read: a file
// that ends early or fails to read, or memory that runs out, leaves the store
// as it was. The body passes through a small buffer, so loading costs the
// file's size in memory once, not twice.
template <class T>
int ReadBody(TFileReader& file, uint64_t items, std::vector<T>& store, TLoadDetail& d,
             const TLoadProgress& progress) {
  const auto fail = [&d](TLoadProblem problem, int status) {
    d.problem = problem;
    return status;
  };
  // This cannot overflow: PlanLoad caps the records at INT_MAX - 1 and a record is at most 1708
  // bytes.
  const uint64_t bodySize = items * sizeof(T);
  if (!AddressableSize(bodySize)) return fail(TLoadProblem::TooLarge, kLoadTooLarge);
  std::vector<T> fresh;
  std::unique_ptr<T[]> chunk;
  // About 4 MiB at a time: 2551 records of 1644 bytes, or 4194304 items when T is a byte. The
  // floor of 1 keeps the read loop advancing however large T is.
  const size_t chunkItems = std::max<size_t>(1, (size_t{4} << 20) / sizeof(T));
  try {
    // Reserving the full size at once keeps the inserts below from reallocating, which would need
    // both blocks at the same time and lose the huge page advice.
    fresh.reserve(static_cast<size_t>(items));
    if (items) chunk.reset(new T[std::min<uint64_t>(chunkItems, items)]);
  } catch (const std::bad_alloc&) {
    return fail(TLoadProblem::NoMemory, kLoadTooLarge);
  } catch (const std::length_error&) {
    // reserve throws this instead of bad_alloc when the count is beyond the vector's max_size.
    return fail(TLoadProblem::NoMemory, kLoadTooLarge);
  }
  // Comes after reserve, which fixes the address, and before the first insert, which starts
  // touching the pages.
  AdviseHugePages(fresh.data(), bodySize);
  for (uint64_t done = 0; done < items;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunkItems, items - done));
    if (!file.Read(chunk.get(), n * sizeof(T))) {
      d.read = TReadResult::ShortRead;
      d.why = file.Why();
      return fail(TLoadProblem::Unreadable, kLoadBadSize);
    }
    fresh.insert(fresh.end(), chunk.get(), chunk.get() + n);  // within the reserved room
    done += n;
    // Called after each chunk, the last one included, so a stop can still drop a body that was
    // read completely. No problem is recorded in d: only the status tells of the stop. With no
    // items it is never called.
    if (progress && !progress(done * sizeof(T), bodySize)) return kLoadCancelled;
  }
  // Swapping cannot fail; the old records are freed with `fresh` on return.
  store.swap(fresh);
  return kLoadOk;
}

// The one load procedure behind the five typed loaders.
template <class Record>
int LoadInto(TVariant variant, const std::string& path, std::vector<Record>& store,
             TLoadNotice& notice, TLoadDetail* detail, const TLoadProgress& progress = {}) {
  TLoadDetail ignored;
  TLoadDetail& d = detail ? *detail : ignored;
  TFileReader file;
  std::vector<unsigned char> header;
  TSizePlan plan;
  // Any nonzero status ends the load, which relies on kLoadOk being 0. On success the file stands
  // at the first record, where ReadBody goes on.
  if (const int status = OpenForLoad(LayoutOf(variant), path, file, header, plan, notice, d))
    return status;
  return ReadBody(file, plan.records, store, d, progress);
}

}  // namespace

const char* LoadStatusText(int status) {
  switch (status) {
    case kLoadOk: return "loaded";
    case kLoadCountMismatch:
      return "the header's record count disagrees with the file's size";
    case kLoadBadSize:
      return "the file cannot be read, or its size does not fit this variant";
    case kLoadTooLarge: return "the file is too large to load, or memory ran out";
    case kLoadCancelled: return "the load was stopped";
  }
  return "unknown status";
}

// An unknown variant gets the first row rather than an error, so a caller that must notice
// compares the row's variant with its own, as LoadNoteRecords does.
const TVariantLayout& LayoutOf(TVariant variant) {
  for (const TVariantLayout& layout : kLayouts)
    if (layout.variant == variant) return layout;
  return kLayouts[0];
}

// The match is exact, case included; on false `variant` keeps its value.
bool VariantByName(const std::string& name, TVariant& variant) {
  for (const TVariantLayout& layout : kLayouts) {
    if (name == layout.name) {
      variant = layout.variant;
      return true;
    }
  }
  return false;
}

// Decides from the size and header alone, without touching the file. `head` must hold the whole
// header whenever `length` covers it and the layout has a count rule. For a standard file of 4964
// bytes, the body is 4932 bytes and gives 3 records.
TSizePlan PlanLoad(const TVariantLayout& layout, const unsigned char* head, uint64_t length) {
  TSizePlan plan;
  // A headerless file may be empty (a file of no records); every other file
  // must at least hold its header.
  if (length < layout.headerSize) {
    plan.status = kLoadBadSize;
    return plan;
  }
  const uint64_t body = length - layout.headerSize;
  // Where the tail is ignored, the division below drops it: a zh file of 3548 bytes has a body of
  // 3516, which is 2 records of 1708 and 100 bytes left over.
  if (!layout.tailIgnored && body % layout.recordSize != 0) {
    plan.status = kLoadBadSize;
    return plan;
  }
  plan.records = body / layout.recordSize;
  // Record counts are ints throughout the window (row numbers, status texts).
  if (plan.records > static_cast<uint64_t>(INT_MAX - 1)) {
    plan.status = kLoadTooLarge;
    return plan;
  }
  if (layout.countRule != TCountRule::None) {
    plan.headerCountRead = true;
    plan.headerCount = ReadField<uint32_t>(head + layout.countOffset);
    // A disagreement leaves the status alone; OpenForLoad applies the layout's rule. The number of
    // records to read comes from the size in either case.
    plan.countDisagrees = plan.headerCount != plan.records;
  }
  return plan;
}

int OpenForLoad(const TVariantLayout& layout, const std::string& path, TFileReader& file,
                std::vector<unsigned char>& header, TSizePlan& plan, TLoadNotice& notice,
                TLoadDetail& d) {
  d = TLoadDetail{};
  const auto fail = [&d](TLoadProblem problem, int status) {
    d.problem = problem;
    return status;
  };
  d.read = file.Open(path);
  if (d.read != TReadResult::Ok) {
    d.why = file.Why();
    return fail(TLoadProblem::Unreadable, kLoadBadSize);
  }
  d.size = file.Size();
  // The size and the header decide everything before the body is read, so a
  // file that does not fit is turned down without reading it.
  header.assign(std::min<uint64_t>(file.Size(), layout.headerSize), 0);
  // The header buffer is cut to the file's size, so a file shorter than its header passes here and
  // is turned down by PlanLoad as a wrong size, not as a short read.
  if (!file.Read(header.data(), header.size())) {
    d.read = TReadResult::ShortRead;
    d.why = file.Why();
    return fail(TLoadProblem::Unreadable, kLoadBadSize);
  }
  plan = PlanLoad(layout, header.data(), file.Size());
  // Copied before the checks, so that a failure text can quote the counts.
  d.plan = plan;
  if (plan.status == kLoadBadSize) return fail(TLoadProblem::SizeDoesNotFit, plan.status);
  if (plan.status != kLoadOk) return fail(TLoadProblem::TooManyRecords, plan.status);
  if (plan.countDisagrees) {
    // The notice is given under both Warn and Fail; only Fail then ends the load.
    notice.RecordCountMismatch(path, plan.headerCount, plan.records);
    if (layout.countRule == TCountRule::Fail)
      return fail(TLoadProblem::CountMismatch, kLoadCountMismatch);
  }
  return kLoadOk;
}

int LoadStandardFsn(const std::string& path, TDetailFSNFileRecordVECOTOR& store,
                    TLoadNotice& notice, TLoadDetail* detail) {
  return LoadInto(TVariant::Standard, path, store, notice, detail);
}

// Same records and store type as the standard variant, but with no header, so an empty file loads
// as no records.
int LoadRealtimeFsn(const std::string& path, TDetailFSNFileRecordVECOTOR& store,
                    TLoadNotice& notice, TLoadDetail* detail) {
  return LoadInto(TVariant::Realtime, path, store, notice, detail);
}

int LoadZhFsn(const std::string& path, TDetailFSNFileRecord_ZHVECOTOR& store, TLoadNotice& notice,
              TLoadDetail* detail) {
  return LoadInto(TVariant::Zh, path, store, notice, detail);
}

int LoadZxFsn(const std::string& path, TDetailFSNFileRecord_ZXVECOTOR& store, TLoadNotice& notice,
              TLoadDetail* detail) {
  return LoadInto(TVariant::Zx, path, store, notice, detail);
}

int LoadWrfFile(const std::string& path, TDetailWRFFileRecordVECOTOR& store, TLoadNotice& notice,
                TLoadDetail* detail) {
  return LoadInto(TVariant::Wrf, path, store, notice, detail);
}

int LoadNoteRecords(TVariant variant, const std::string& path, TNoteRecordStore& store,
                    TLoadNotice& notice, TLoadDetail* detail, const TLoadProgress& progress) {
  const TVariantLayout& layout = LayoutOf(variant);
  // The first test catches LayoutOf's fallback. The second relies on the enum's order, with NoPic
  // and the 2018 variants last. This return comes before `detail` is reset, so it is left as it
  // was.
  if (variant != layout.variant || variant < TVariant::NoPic) return kLoadBadSize;
  TLoadDetail ignored;
  TLoadDetail& d = detail ? *detail : ignored;
  TNoteRecordStore fresh;
  TFileReader file;
  TSizePlan plan;
  if (const int status = OpenForLoad(layout, path, file, fresh.header, plan, notice, d))
    return status;
  fresh.variant = variant;
  fresh.recordSize = layout.recordSize;
  // The body is read as plain bytes, so the item count is in bytes: 3 nopic records are 300 items.
  if (const int status =
          ReadBody(file, plan.records * layout.recordSize, fresh.body, d, progress))
    return status;
  // Header, body and record size change together, so the store never mixes two files.
  store = std::move(fresh);
  return kLoadOk;
}

int LoadVariant(TVariant variant, const std::string& path, const TStoreRefs& set,
                TLoadNotice& notice, TLoadDetail* detail, const TLoadProgress& progress) {
  switch (variant) {
    case TVariant::Standard:
    case TVariant::Realtime: return LoadInto(variant, path, set.standard, notice, detail, progress);
    case TVariant::Zh: return LoadInto(variant, path, set.zh, notice, detail, progress);
    case TVariant::Zx: return LoadInto(variant, path, set.zx, notice, detail, progress);
    case TVariant::Wrf: return LoadInto(variant, path, set.wrf, notice, detail, progress);
    case TVariant::NoPic:
    case TVariant::Fsn2018:
    case TVariant::Fsn2018NoPic:
      return LoadNoteRecords(variant, path, set.notes, notice, detail, progress);
  }
  // Reached only by a value outside the enum.
  return kLoadBadSize;
}

// For a standard layout, 2000 bytes gives 1676 below and 3320 above. A length that fits exactly
// gives its neighbours, one record less and one more; with only a header, or less, there is
// nothing below.
TNearestSizes NearestSizes(const TVariantLayout& layout, uint64_t length) {
  TNearestSizes near;
  if (length < layout.headerSize) {
    near.above = layout.headerSize;
    return near;
  }
  const uint64_t body = length - layout.headerSize;
  const uint64_t whole = layout.headerSize + body / layout.recordSize * layout.recordSize;
  if (whole < length)
    near.below = whole;
  else if (whole >= uint64_t{layout.headerSize} + layout.recordSize)
    near.below = whole - layout.recordSize;
  near.above = whole + layout.recordSize;
  return near;
}

// `variant` must be the one `detail` was filled for, since the sizes quoted are taken from its
// layout.
std::string LoadFailureText(TVariant variant, const TLoadDetail& detail) {
  const TVariantLayout& layout = LayoutOf(variant);
  switch (detail.problem) {
    case TLoadProblem::None: return "loaded";
    case TLoadProblem::Unreadable: return "the file " + ReadFailureText(detail.read, detail.why);
    case TLoadProblem::SizeDoesNotFit: {
      std::string shape = layout.headerSize ? std::to_string(layout.headerSize) + " + " : "";
      shape += "N x " + std::to_string(layout.recordSize);
      std::string text = "its size, " + std::to_string(detail.size) + " bytes, does not fit a " +
                         layout.name + " file (" + shape + " bytes)";
      const TNearestSizes near = NearestSizes(layout, detail.size);
      // This tests whether a size is set, not its value: for a realtime file of 100 bytes, `below`
      // is set and holds 0. A standard file of 10 bytes has only `above`, 32, and takes the other
      // branch.
      if (near.below && near.above)
        text += "; the nearest sizes that do are " + std::to_string(*near.below) + " and " +
                std::to_string(*near.above) + " bytes";
      else if (near.above)
        text += "; the smallest that does is " + std::to_string(*near.above) + " bytes";
      return text;
    }
    case TLoadProblem::TooManyRecords:
      return "its size gives " + std::to_string(detail.plan.records) +
             " records, more than the " + std::to_string(INT_MAX - 1) + " the viewer can number";
    case TLoadProblem::TooLarge: return "the file is too large for this process to load";
    case TLoadProblem::NoMemory: return "memory ran out for its records";
    case TLoadProblem::CountMismatch:
      return "the header says " + std::to_string(detail.plan.headerCount) +
             " records, the file's size gives " + std::to_string(detail.plan.records);
  }
  return "unknown";
}
