// Importing one record file into the archive: recognised, hashed, read
// through the note view and stored whole in one transaction, or not at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Archive.h"

enum class TImportStatus {
  Imported,
  AlreadyPresent,  // a file of the same content is in the archive
  Fresh,           // changed a moment ago: a sorter may still be writing it
  NotRecordFile,   // not recognised, and not named as one: left alone
  Failed,
  Cancelled,       // stopped on request before its commit: nothing of it stored
};

struct TImportResult {
  TImportStatus status = TImportStatus::Failed;
  uint64_t notes = 0;
  // Of an imported file, its notes on the archive's watch list (a note on
  // two entries counted once); none when the archive has no watch list.
  std::optional<uint64_t> watched;
  std::string detail;   // why it was skipped or failed
  bool storeFailed = false;  // Failed because of the archive, not of the file
  // Failed as it ends inside a record: a sorter may still be writing it.
  bool incomplete = false;
  // Imported: the records of the file already in the archive before, its
  // notes the records after them (rows from grewFrom + 1 on); 0 for a file
  // imported whole.
  uint64_t grewFrom = 0;
  std::string warning;  // a file read otherwise than recognised: how it was read
};

struct TImportOptions {
  bool takeFresh = false;  // import files changed within kFreshSeconds too
  // Read every file as this variant, whatever recognition says of it; a file
  // not named as a record file is left alone when it does not fit it.
  std::optional<TVariant> variant;
  // Called now and then with the notes stored so far of this file and its count.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Set from elsewhere (a signal handler) to stop the file in hand: it is
  // rolled back, unless it is already being committed, which then finishes.
  const std::atomic<bool>* cancel = nullptr;
};

// A file whose modification time is this close to now is still being written.
inline constexpr int kFreshSeconds = 5;

// True for a name that says it is a record file: *.fsn or *.now in any case.
bool NamedAsRecordFile(const std::string& path);

// A file imported before from the same path that has since grown (whole
// records added, its imported part unchanged but for the header's record
// count) gets only its new records imported, rows numbered on; one whose
// imported part changed fails, never imported twice (FileGrowth.h).
TImportResult ImportFile(TArchive& archive, const std::string& path, const TImportOptions& options);
