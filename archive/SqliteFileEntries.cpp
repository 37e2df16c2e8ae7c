/*
 * Serves the import of a file that grew: finds the last whole import at a path, checks that this
 * entry still has the record count the import started from, and writes the rows at the commit. New
 * records have a row of their own, while the hash, size, head and record count stay on the entry
 * they continue. Nothing here begins a transaction, so the check and the commit hold together only
 * within one of the caller's.
 */
#include "SqliteFileEntries.h"

#include <memory>

namespace {

using TStmt = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

TStmt Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  return TStmt(s, sqlite3_finalize);
}

void BindBlob(sqlite3_stmt* s, int i, const std::string& bytes) {
  // SQLITE_STATIC makes SQLite keep the pointer and copy nothing: `bytes` must live unchanged
  // until the statement has been stepped.
  sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

std::string ColumnBlob(sqlite3_stmt* s, int i) {
  const void* data = sqlite3_column_blob(s, i);
  return data ? std::string(static_cast<const char*>(data),
                            static_cast<size_t>(sqlite3_column_bytes(s, i)))
              : std::string();
}

}  // namespace

bool SqliteAddFileGrowthColumns(sqlite3* db) {
  static constexpr const char* kColumns[][2] = {
      {"records", "INTEGER"}, {"head", "BLOB"}, {"grows", "INTEGER"}};
  for (const auto& [name, type] : kColumns) {
    // ADD COLUMN fails on a column that exists, so each is looked up first and a second run
    // changes nothing.
    TStmt has = Prepare(db, "SELECT 1 FROM pragma_table_info('files') WHERE name = ?");
    if (!has) return false;
    sqlite3_bind_text(has.get(), 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(has.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    const std::string sql = std::string("ALTER TABLE files ADD COLUMN ") + name + " " + type;
    if (rc == SQLITE_DONE && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return false;
  }
  return true;
}

// True with `file` empty means that no entry fits. Rows that continue another entry and rows
// without a hash are passed over; of the rest the highest id wins.
bool SqliteImportedAt(sqlite3* db, const std::string& path, std::optional<TImportedFile>& file) {
  file.reset();
  TStmt s = Prepare(db,
                    "SELECT id, size, records, variant, sha256, head FROM files"
                    " WHERE path = ? AND grows IS NULL AND sha256 IS NOT NULL"
                    " ORDER BY id DESC LIMIT 1");
  if (!s) return false;
  sqlite3_bind_text(s.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) return false;
  TImportedFile f;
  f.id = sqlite3_column_int64(s.get(), 0);
  f.size = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 1));
  f.records = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 2));
  f.variant = sqlite3_column_int(s.get(), 3);
  f.sha256 = ColumnBlob(s.get(), 4);
  f.head = ColumnBlob(s.get(), 5);
  file = std::move(f);
  return true;
}

bool SqliteGrowthCurrent(sqlite3* db, const TArchiveFile& file, bool& current) {
  TStmt s = Prepare(db, "SELECT records FROM files WHERE id = ?");
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, file.grows);
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
  // A missing entry is no error: it only leaves `current` false.
  current = rc == SQLITE_ROW &&
            static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0)) == file.grewFrom;
  return true;
}

bool SqliteCommitFileRow(sqlite3* db, int64_t fileId, const TArchiveFile& file,
                         const std::string& sha256, const std::string& head, uint64_t noteCount) {
  const int64_t holder = file.grows ? file.grows : fileId;
  // Say row 9 brings 200 notes that continue entry 7: row 9 gets notes = 200 here, and entry 7
  // gets the new hash, size, records and head below but keeps its own notes.
  if (file.grows) {
    TStmt notes = Prepare(db, "UPDATE files SET notes = ? WHERE id = ?");
    if (!notes) return false;
    sqlite3_bind_int64(notes.get(), 1, static_cast<int64_t>(noteCount));
    sqlite3_bind_int64(notes.get(), 2, fileId);
    if (sqlite3_step(notes.get()) != SQLITE_DONE) return false;
  }
  TStmt s = Prepare(db,
                    "UPDATE files SET sha256 = ?, size = ?, records = ?, head = ?,"
                    " notes = CASE WHEN ? THEN notes ELSE ? END WHERE id = ?");
  if (!s) return false;
  BindBlob(s.get(), 1, sha256);
  sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(file.size));
  sqlite3_bind_int64(s.get(), 3, static_cast<int64_t>(file.records));
  // An empty head is stored as NULL, which ColumnBlob reads back as an empty string.
  if (head.empty())
    sqlite3_bind_null(s.get(), 4);
  else
    BindBlob(s.get(), 4, head);
  sqlite3_bind_int(s.get(), 5, file.grows ? 1 : 0);
  sqlite3_bind_int64(s.get(), 6, static_cast<int64_t>(noteCount));
  sqlite3_bind_int64(s.get(), 7, holder);
  return sqlite3_step(s.get()) == SQLITE_DONE;
}
