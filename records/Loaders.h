// The five loaders, one per file variant, and the size rules they share.
//
// A loader reads the whole file, checks its size against its variant's layout
// and, on success only, replaces its store with the file's records. On any
// failure the store is left exactly as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileIO.h"
#include "FsnTypes.h"
#include "Stores.h"

// Loader statuses. The window shows them as signed numbers.
inline constexpr int kLoadOk = 0;
inline constexpr int kLoadCountMismatch = -1;  // grayscale header count disagrees with the size
inline constexpr int kLoadBadSize = -2;        // size does not fit, or the file cannot be read
inline constexpr int kLoadTooLarge = -3;       // too large for this process, or out of memory
inline constexpr int kLoadCancelled = -4;      // the progress callback asked to stop

// What a status means, in plain English (for the command line).
const char* LoadStatusText(int status);

// The text of the modal box shown when a header's record count disagrees with
// the number of records the file's size gives.
inline constexpr const char* kRecordCountMismatchText = "FSN头填写的记录数量和实际文件尺寸不符合";

// How a loader reports a disagreeing header count. It is called before the
// store changes; the window shows a modal box, the command line a warning.
class TLoadNotice {
 public:
  virtual ~TLoadNotice() = default;
  virtual void RecordCountMismatch(const std::string& path, uint32_t headerCount,
                                   uint64_t fileRecords) = 0;
};

// Told, after each block of the body read, how many of the body's bytes are
// in; false stops the load (kLoadCancelled, the store as it was). It runs on
// the loading thread.
using TLoadProgress = std::function<bool(uint64_t bytesRead, uint64_t bytesTotal)>;

enum class TCountRule {
  None,  // the header's count is never read
  Warn,  // a disagreeing count is reported, and the records load all the same
  Fail,  // a disagreeing count is reported, and the load fails with kLoadCountMismatch
};

struct TVariantLayout {
  TVariant variant;
  const char* name;  // as the command line spells it
  uint32_t headerSize;
  uint32_t recordSize;
  TCountRule countRule;
  uint32_t countOffset;  // of the 32-bit record count within the header
  bool tailIgnored;      // bytes after the last whole record are dropped, not an error
};

// Every variant, in the order the command line and the window list them.
inline constexpr TVariant kAllVariants[] = {
    TVariant::Standard, TVariant::Realtime, TVariant::Zh,      TVariant::Zx,
    TVariant::Wrf,      TVariant::NoPic,    TVariant::Fsn2018, TVariant::Fsn2018NoPic};

const TVariantLayout& LayoutOf(TVariant variant);
// Looks a variant up by its command-line name; false when there is none.
bool VariantByName(const std::string& name, TVariant& variant);

// What a loader will do with a file of `length` bytes whose first bytes are
// `head` (at least the layout's header size of them when length allows).
struct TSizePlan {
  int status = kLoadOk;          // kLoadOk, kLoadBadSize or kLoadTooLarge
  uint64_t records = 0;          // whole records the size gives
  bool headerCountRead = false;  // the layout reads a count and the file has a header
  uint32_t headerCount = 0;
  bool countDisagrees = false;
};
TSizePlan PlanLoad(const TVariantLayout& layout, const unsigned char* head, uint64_t length);

// The sizes a layout allows nearest to `length`: the largest below it and the
// smallest above it (none below a size shorter than the header). For a size
// that fits, the neighbours one record away.
struct TNearestSizes {
  std::optional<uint64_t> below, above;
};
TNearestSizes NearestSizes(const TVariantLayout& layout, uint64_t length);

// What a failed load ran into, beyond its status: a loader fills one in when
// asked to, for messages that say which of the reasons behind a status it was.
enum class TLoadProblem {
  None,            // loaded
  Unreadable,      // the file could not be opened or read: see `read` and `why`
  SizeDoesNotFit,  // the size is no size the layout allows: see `size`
  TooManyRecords,  // more records than the window can number
  TooLarge,        // more bytes than this process can address
  NoMemory,        // the records could not be given memory
  CountMismatch,   // the grayscale header's count disagrees: see `plan`
};

struct TLoadDetail {
  TLoadProblem problem = TLoadProblem::None;
  TReadResult read = TReadResult::Ok;
  TReadWhy why;
  uint64_t size = 0;  // the file's size, once it was opened
  TSizePlan plan;     // what the size and the header gave
};

// Why a load failed, in words, from the detail its loader filled in: "cannot
// be opened: No such file or directory", or for a size that does not fit,
// the size, the layout, and the nearest sizes it allows.
std::string LoadFailureText(TVariant variant, const TLoadDetail& detail);

// The first step of every load: opens `path`, reads the layout's header into
// `header` and decides from the size and the header what the load will do;
// a disagreeing count goes to `notice`. Returns the status the load would end
// with so far (kLoadOk to go on and read plan.records records from `file`),
// and says why in `detail`.
int OpenForLoad(const TVariantLayout& layout, const std::string& path, TFileReader& file,
                std::vector<unsigned char>& header, TSizePlan& plan, TLoadNotice& notice,
                TLoadDetail& detail);

// The loaders. Each returns its status; `detail`, when given, is filled in
// with what the load ran into.
int LoadStandardFsn(const std::string& path, TDetailFSNFileRecordVECOTOR& store,
                    TLoadNotice& notice, TLoadDetail* detail = nullptr);
int LoadRealtimeFsn(const std::string& path, TDetailFSNFileRecordVECOTOR& store,
                    TLoadNotice& notice, TLoadDetail* detail = nullptr);
int LoadZhFsn(const std::string& path, TDetailFSNFileRecord_ZHVECOTOR& store, TLoadNotice& notice,
              TLoadDetail* detail = nullptr);
int LoadZxFsn(const std::string& path, TDetailFSNFileRecord_ZXVECOTOR& store, TLoadNotice& notice,
              TLoadDetail* detail = nullptr);
int LoadWrfFile(const std::string& path, TDetailWRFFileRecordVECOTOR& store, TLoadNotice& notice,
                TLoadDetail* detail = nullptr);
// Files without pictures and the 2018 layout, by the same rules: a
// disagreeing header count is reported and the records load all the same.
int LoadNoteRecords(TVariant variant, const std::string& path, TNoteRecordStore& store,
                    TLoadNotice& notice, TLoadDetail* detail = nullptr,
                    const TLoadProgress& progress = {});

// Runs the loader of `variant` into its store of `stores`, telling
// `progress` (when given) of the body read so far.
int LoadVariant(TVariant variant, const std::string& path, const TStoreRefs& stores,
                TLoadNotice& notice, TLoadDetail* detail = nullptr,
                const TLoadProgress& progress = {});
inline int LoadVariant(TVariant variant, const std::string& path, const TStoreRefs& stores,
                       TLoadNotice& notice, const TLoadProgress& progress) {
  return LoadVariant(variant, path, stores, notice, nullptr, progress);
}
