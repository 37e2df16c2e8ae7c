// The SQLite store's rows of files as an import of a file that grew needs
// them: the file last imported whole at a path, the check that no other
// import took its new records meanwhile, and the rows written at the commit.
// Each returns false on an SQLite error (sqlite3_errmsg says which).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "Archive.h"

// Adds the columns an archive of schema version 6 or older lacks, those it
// lacks only.
bool SqliteAddFileGrowthColumns(sqlite3* db);

bool SqliteImportedAt(sqlite3* db, const std::string& path, std::optional<TImportedFile>& file);

// Whether the entry `file.grows` still holds `file.grewFrom` records: false
// in `current` when another import took the file's new records first.
bool SqliteGrowthCurrent(sqlite3* db, const TArchiveFile& file, bool& current);

// At the commit of `fileId`, the row BeginFile made for `file`: its notes, and
// the hash, records and head of the file it holds (for new records, written
// to the entry they continue).
bool SqliteCommitFileRow(sqlite3* db, int64_t fileId, const TArchiveFile& file,
                         const std::string& sha256, const std::string& head, uint64_t noteCount);
