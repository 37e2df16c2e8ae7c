// A record file taken again at the path it was imported from: a sorter may
// still have been writing it then. What one read of it gives to tell whether
// it only grew (the part imported unchanged, whole records after it), and
// whether a file that fits no layout only ends inside a record being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FsnTypes.h"

// What to hash besides the whole file (the archive knows a file's content by
// that). A head is the header, with its record count read as zeros (a sorter
// counts it up as it writes), and the records after it.
struct TDigestPlan {
  TVariant variant = TVariant::Standard;
  uint64_t records = 0;                // `head`: the header and this many records
  std::optional<uint64_t> prefixRecords;  // `prefix`: the header and this many records
  uint64_t rawBytes = 0;               // `raw`: the first bytes as they are; 0 for none
};

struct TFileDigests {
  std::string whole, head, prefix, raw;  // 32 raw bytes each; empty when not asked for
};

// Reads the file once for every digest the plan asks for. False, with
// `error` set, when it cannot be read, or ends before the bytes asked for.
[[nodiscard]] bool ReadFileDigests(const std::string& path, const TDigestPlan& plan,
                                   TFileDigests& digests, std::string& error);

// True when the file would be a record file of at least one record were it
// cut back to its last whole record: it ends inside a record, as a file does
// while a sorter is between two writes.
bool EndsInsideARecord(const std::string& path);
