// The archive in an SQLite file: one transaction per file, a busy timeout so
// that two imports into one file take turns and a search waits for the file
// being written. A rollback journal rather than WAL: an import appends most
// of what it writes, which such a journal never copies, where WAL writes
// every page twice.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "Archive.h"
#include "AuditChain.h"
#include "Duplicates.h"
#include "Dups.h"
#include "PictureCodec.h"
#include "PicturePack.h"
#include "SqliteArchive.h"
#include "SqliteFileEntries.h"
#include "SqliteSerialIndex.h"
#include "WatchList.h"

namespace {

// The schema this program writes. Version 1 kept each note whole, picture
// and all, in one table; version 2 kept blocks of pictures as they are and
// had no index of serial runs; version 3 kept a file's runs in rows of its
// own; version 4 had no watch list; version 5 had no accounts and no audit
// trail; versions 4 to 6 could write shorter files' runs in rows that span a
// longer file's own (RowsMaySpanAFile); version 7 did not chain the audit
// trail's entries by their hashes; version 8 and those before kept a note's
// time as the seconds of its reading in the importer's zone
// (NoteTimesAsWallClock); versions up to 9 kept no record counts and heads of
// files, and no entries for the records a file gained after its import
// (SqliteFileEntries.h). An archive of any of them is brought up to date when
// it is opened.
constexpr int kSchemaVersion = 10;

// The audit trail's guard against a change to an entry written; an upgrade
// that chains the entries of an older archive lifts it while it does.
constexpr const char* kAuditNoUpdate =
    "CREATE TRIGGER IF NOT EXISTS audit_no_update BEFORE UPDATE ON audit"
    " BEGIN SELECT RAISE(ABORT, 'the audit trail cannot be changed'); END";

// The benchmark's build without the index of serial runs, to measure what
// the index costs an import; never a build for users.
#ifdef QUORLIN_ARCHIVE_UNINDEXED_BENCH
constexpr bool kSerialIndex = false;
#else
constexpr bool kSerialIndex = true;
#endif

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS files("
    " id INTEGER PRIMARY KEY, path TEXT NOT NULL, size INTEGER NOT NULL,"
    " sha256 BLOB UNIQUE, variant INTEGER NOT NULL, imported_at INTEGER NOT NULL,"
    " notes INTEGER NOT NULL DEFAULT 0, records INTEGER, head BLOB, grows INTEGER)",
    "CREATE INDEX IF NOT EXISTS files_path ON files(path)",
    // The notes kept in serial order: a search by serial, exact, by prefix or
    // by any pattern, reads one run of the table and nothing else. `serial`
    // is there only when the grid showed the serial otherwise than its key.
    "CREATE TABLE IF NOT EXISTS notes("
    " serial_key TEXT NOT NULL, file_id INTEGER NOT NULL, row INTEGER NOT NULL,"
    " serial TEXT, value INTEGER NOT NULL, currency TEXT NOT NULL, edition TEXT NOT NULL,"
    " time_s INTEGER, time_text TEXT NOT NULL, result INTEGER NOT NULL,"
    " result_text TEXT NOT NULL, machine TEXT NOT NULL, variant INTEGER NOT NULL,"
    " picture_id INTEGER, PRIMARY KEY(serial_key, file_id, row)) WITHOUT ROWID",
    // The pictures, most of an archive's bytes, apart and in the order they
    // came, in blocks: an import appends them. A note's picture_id is its
    // block's number times the pictures a block holds, plus its slot. A row
    // holds the compressed blocks (PictureCodec) up to block `id`, with the
    // dictionary dict_id names, 0 for none; dict_id NULL is block `id` of
    // an older archive, as it was written (TPictureBlock).
    "CREATE TABLE IF NOT EXISTS pictures("
    " id INTEGER PRIMARY KEY, dict_id INTEGER, data BLOB NOT NULL)",
    // The dictionaries the blocks are compressed with, trained on the
    // archive's own pictures (TPictureDict): `expected` is the bytes per
    // picture it gave pictures it was not trained on, what later files are
    // held to; `planes`, whether FSN pictures go in byte planes with it.
    "CREATE TABLE IF NOT EXISTS picture_dicts("
    " id INTEGER PRIMARY KEY, data BLOB NOT NULL, expected REAL NOT NULL,"
    " pictures INTEGER NOT NULL, planes INTEGER NOT NULL, created_at INTEGER NOT NULL)",
    // Per file, how many notes of each currency, value and result: the
    // totals never read the notes themselves.
    "CREATE TABLE IF NOT EXISTS tallies("
    " file_id INTEGER NOT NULL, currency TEXT NOT NULL, value INTEGER NOT NULL,"
    " result INTEGER NOT NULL, result_text TEXT NOT NULL, notes INTEGER NOT NULL)",
    // The watch list: patterns in find's syntax, upper case, with a currency
    // and a denomination when they are held to them. Ids are never used
    // again: a hit names its entry, and an import knows the list it read by
    // its count and greatest id.
    "CREATE TABLE IF NOT EXISTS watch_entries("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, pattern TEXT NOT NULL, currency TEXT,"
    " denomination INTEGER, reason TEXT NOT NULL, added_at INTEGER NOT NULL,"
    " added_by TEXT NOT NULL)",
    // A note found on the list: the entry, the note by its key in notes,
    // and when it was found. An entry removed takes its hits with it.
    "CREATE TABLE IF NOT EXISTS watch_hits("
    " entry_id INTEGER NOT NULL, serial_key TEXT NOT NULL, file_id INTEGER NOT NULL,"
    " row INTEGER NOT NULL, found_at INTEGER NOT NULL,"
    " PRIMARY KEY(entry_id, file_id, row)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS watch_hits_found ON watch_hits(found_at)",
    // The lookup service's accounts: argon2id hashes, never the passwords.
    "CREATE TABLE IF NOT EXISTS accounts("
    " name TEXT PRIMARY KEY, role TEXT NOT NULL, hash TEXT NOT NULL, created_at INTEGER NOT NULL)",
    // What the service did for whom, each line's hash chained to the one
    // before (AuditChain.h). Append-only: the triggers refuse any change to
    // a line written, its removal, and an insert over its id (REPLACE, which
    // would remove it without a DELETE trigger).
    "CREATE TABLE IF NOT EXISTS audit("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, user_name TEXT NOT NULL,"
    " client TEXT NOT NULL, action TEXT NOT NULL, pattern TEXT NOT NULL, filters TEXT NOT NULL,"
    " reason TEXT NOT NULL, results INTEGER, hash BLOB)",
    "CREATE INDEX IF NOT EXISTS audit_at ON audit(at)",
    kAuditNoUpdate,
    "CREATE TRIGGER IF NOT EXISTS audit_no_delete BEFORE DELETE ON audit"
    " BEGIN SELECT RAISE(ABORT, 'the audit trail cannot be changed'); END",
    "CREATE TRIGGER IF NOT EXISTS audit_no_replace BEFORE INSERT ON audit"
    " WHEN EXISTS (SELECT 1 FROM audit WHERE id = NEW.id)"
    " BEGIN SELECT RAISE(ABORT, 'the audit trail cannot be changed'); END",
};
// An entry added checks the notes already stored by a search of its own;
// more entries at once than this, by one pass over every serial.
constexpr size_t kWatchScanEntries = 64;

// The notes a search found through the index, and how they matched; kept in
// the connection's own temporary database, in the notes' own order: the
// notes are then read in the order they lie, each page of the tree above
// them once.
constexpr const char* kFoundNotesSchema =
    "CREATE TEMP TABLE IF NOT EXISTS found_notes(serial_key TEXT NOT NULL,"
    " file_id INTEGER NOT NULL, row INTEGER NOT NULL, matched INTEGER NOT NULL,"
    " PRIMARY KEY(serial_key, file_id, row)) WITHOUT ROWID";

// Characters in a UTF-8 text: the bytes that do not continue a sequence.
size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string_view ValueText(sqlite3_value* v) {
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

// The rest of a pattern after its literal prefix, or what the index of runs
// let through, is checked by this function.
void MatchFunction(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int(context, SerialMatches(ValueText(args[0]), ValueText(args[1])) ? 1 : 0);
}

// How a key matches a tolerant pattern: TSerialMatch as a number, Exact
// lowest, None highest.
void TolerantFunction(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int(context,
                     static_cast<int>(TolerantMatch(ValueText(args[0]), ValueText(args[1]))));
}

class TStatement {
 public:
  TStatement() = default;
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  ~TStatement() { Clear(); }
  void Clear() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  bool Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) ==
           SQLITE_OK;
  }
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string_view ColumnText(sqlite3_stmt* s, int i) {
  const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

void BindText(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

constexpr int kPageSize = 16384;

// Settings for the whole process, made before its first archive is opened.
// No allocation statistics: they cost a global mutex on every allocation.
// A process that imports gets its page cache in memory of its own, asked
// for in huge pages: filled 4 KiB at a time, a cache of hundreds of MiB
// costs a page fault for each, a fifth of an import's time.
void ConfigureSqlite(int64_t importCacheKiB) {
  static std::once_flag once;
  std::call_once(once, [importCacheKiB] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (importCacheKiB <= 0) return;
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
    const size_t slot = (kPageSize + static_cast<size_t>(header) + 63) / 64 * 64;
    const size_t slots = static_cast<size_t>(importCacheKiB) * 1024 / kPageSize + 64;
    // Only what the cache comes to hold is ever touched.
    void* memory = mmap(nullptr, slot * slots, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return;
    madvise(memory, slot * slots, MADV_HUGEPAGE);
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, memory, static_cast<int>(slot),
                       static_cast<int>(slots)) != SQLITE_OK)
      munmap(memory, slot * slots);
  });
}


class TSqliteArchive : public TArchive, private TPictureStore {
 public:
  explicit TSqliteArchive(std::string path) : path_(std::move(path)), encoder_(*this) {}
  ~TSqliteArchive() override {
    insertNote_.Clear();
    insertAudit_.Clear();
    insertPicture_.Clear();
    insertRun_.Clear();
    insertSerials_.Clear();
    selectRuns_.Clear();
    runBytes_.Clear();
    if (db_) sqlite3_close_v2(db_);
  }

  bool Open(TOpenMode mode) {
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) {
      if (mode == TOpenMode::Existing) return Fail(path_ + ": no such archive");
      st.st_size = 0;
      // It holds password hashes and every serial: its owner's alone (its
      // journals take the same permissions).
      const int fd = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    ConfigureSqlite(mode == TOpenMode::Create ? CacheKiB(mode, st) : 0);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == TOpenMode::Create) flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      return Fail(path_ + ": cannot be opened: " + sqlite3_errmsg(db_));
    sqlite3_extended_result_codes(db_, 1);
    // An import of a big file holds the write lock for a while: a second
    // importer waits its turn rather than failing.
    sqlite3_busy_timeout(db_, 600000);
    // Pages of 16 KiB: a block of pictures is 30 to 100 KiB, and fewer,
    // larger pages make fewer writes. Only a new, empty file takes it.
    if (!Exec(("PRAGMA page_size=" + std::to_string(kPageSize)).c_str()) || !Exec("PRAGMA synchronous=NORMAL") ||
        !Exec(("PRAGMA cache_size=-" + std::to_string(CacheKiB(mode, st))).c_str()))
      return Fail(path_ + ": not an archive: " + error_);
    // An archive of the first version was kept in WAL mode; it leaves it
    // once no one else has it open. A search changes nothing.
    if (mode == TOpenMode::Create) (void)Exec("PRAGMA journal_mode=TRUNCATE");
    constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db_, "quorlin_match", 2, kPure, nullptr, MatchFunction, nullptr,
                            nullptr);
    sqlite3_create_function(db_, "quorlin_tolerant", 2, kPure, nullptr, TolerantFunction, nullptr,
                            nullptr);
    return mode == TOpenMode::Create ? CreateSchema() : CheckSchema();
  }

  bool HasFile(const std::string& sha256, bool& present) override {
    TStatement s;
    if (!s.Prepare(db_, "SELECT 1 FROM files WHERE sha256 = ?")) return Fail(Message());
    sqlite3_bind_blob(s.get(), 1, sha256.data(), static_cast<int>(sha256.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(Message());
    present = rc == SQLITE_ROW;
    return true;
  }

  TFileStep BeginFile(const TArchiveFile& file) override {
    tallies_.Clear();
    watchedNotes_.reset();
    fileWatch_.Begin(nullptr);
    if (!Exec("BEGIN IMMEDIATE")) return TFileStep::Failed;
    // Another importer may have taken the same file while this one waited.
    bool present = false;
    if (!file.sha256.empty() && !HasFile(file.sha256, present)) {
      RollbackFile();
      return TFileStep::Failed;
    }
    // Or the new records of the same grown file.
    bool current = true;
    if (file.grows && !SqliteGrowthCurrent(db_, file, current)) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    if (present || !current) {
      RollbackFile();
      return TFileStep::AlreadyPresent;
    }
    TStatement s;
    if (!s.Prepare(db_,
                   "INSERT INTO files(path, size, sha256, variant, imported_at, grows) "
                   "VALUES (?, ?, ?, ?, ?, ?)")) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    BindText(s.get(), 1, file.path);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(file.size));
    sqlite3_bind_null(s.get(), 3);  // set at the commit, which looks for it first
    sqlite3_bind_int(s.get(), 4, file.variant);
    sqlite3_bind_int64(s.get(), 5, file.importedAt);
    if (file.grows)
      sqlite3_bind_int64(s.get(), 6, file.grows);
    else
      sqlite3_bind_null(s.get(), 6);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    fileId_ = sqlite3_last_insert_rowid(db_);
    file_ = file;
    fileFoundAt_ = file.importedAt;
    if (!LoadWatchList()) {
      RollbackFile();
      return TFileStep::Failed;
    }
    fileWatch_.Begin(watch_.get());
    if (kSerialIndex) indexer_.Begin(fileId_);
    if (!PrepareInserts() || !PrepareIndexInserts()) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    // The write lock is held: the blocks of this file follow the last one,
    // and the dictionaries are as other importers left them.
    TStatement last;
    if (!last.Prepare(db_, "SELECT coalesce(max(id), 0) + 1 FROM pictures") ||
        sqlite3_step(last.get()) != SQLITE_ROW || !SyncDicts()) {
      if (error_.empty()) Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    encoder_.BeginFile(sqlite3_column_int64(last.get(), 0));
    return TFileStep::Ok;
  }

  bool SyncDicts() {
    error_.clear();
    TStatement s;
    if (!s.Prepare(db_, "SELECT id FROM picture_dicts ORDER BY id")) return Fail(Message());
    std::vector<int64_t> ids;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      ids.push_back(sqlite3_column_int64(s.get(), 0));
    if (rc != SQLITE_DONE) return Fail(Message());
    return encoder_.SyncDicts(ids) || Fail(error_.empty() ? Message() : error_);
  }

  bool PrepareInserts() {
    return (insertNote_ ||
            insertNote_.Prepare(
                db_,
                "INSERT INTO notes(serial_key, file_id, row, serial, value, currency,"
                " edition, time_s, time_text, result, result_text, machine, variant,"
                " picture_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)")) &&
           (insertPicture_ || insertPicture_.Prepare(
                                  db_, "INSERT INTO pictures(id, data, dict_id) VALUES (?, ?, ?)"));
  }

  // TPictureStore: the SQL of the picture codec.
  bool PutRow(int64_t lastBlock, std::string_view data, int64_t dictId) override {
    sqlite3_stmt* p = insertPicture_.get();
    sqlite3_bind_int64(p, 1, lastBlock);
    sqlite3_bind_blob(p, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_bind_int64(p, 3, dictId);
    const int rc = sqlite3_step(p);
    sqlite3_reset(p);
    return rc == SQLITE_DONE || Fail(Message());
  }

  bool PutDict(TPictureDict& dict) override {
    TStatement s;
    if (!s.Prepare(db_,
                   "INSERT INTO picture_dicts(data, expected, pictures, planes, created_at)"
                   " VALUES (?, ?, ?, ?, strftime('%s', 'now'))"))
      return Fail(Message());
    sqlite3_bind_blob(s.get(), 1, dict.bytes.data(), static_cast<int>(dict.bytes.size()),
                      SQLITE_STATIC);
    sqlite3_bind_double(s.get(), 2, dict.expected);
    sqlite3_bind_int64(s.get(), 3, static_cast<int64_t>(dict.pictures));
    sqlite3_bind_int(s.get(), 4, dict.planes ? 1 : 0);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(Message());
    dict.id = sqlite3_last_insert_rowid(db_);
    return true;
  }

  bool GetDict(int64_t id, TPictureDict& dict, bool& missing) override {
    missing = false;
    TStatement s;
    if (!s.Prepare(db_, "SELECT data, expected, pictures, planes FROM picture_dicts WHERE id = ?"))
      return Fail(Message());
    sqlite3_bind_int64(s.get(), 1, id);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) missing = true;
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? false : Fail(Message());
    const void* data = sqlite3_column_blob(s.get(), 0);
    dict.id = id;
    dict.bytes.assign(static_cast<const char*>(data),
                      data ? static_cast<size_t>(sqlite3_column_bytes(s.get(), 0)) : 0);
    dict.expected = sqlite3_column_double(s.get(), 1);
    dict.pictures = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 2));
    dict.planes = sqlite3_column_int(s.get(), 3) != 0;
    return true;
  }

  // Among the last rows written only, not all of a large archive's: a
  // dictionary learns from recent pictures.
  bool RowsWithoutDict(const std::function<bool(std::string_view)>& each) override {
    TStatement s;
    if (!s.Prepare(db_,
                   "SELECT data FROM (SELECT data, dict_id FROM pictures"
                   " ORDER BY id DESC LIMIT 256) WHERE dict_id = 0"))
      return Fail(Message());
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      const void* data = sqlite3_column_blob(s.get(), 0);
      const std::string_view bytes(
          static_cast<const char*>(data),
          data ? static_cast<size_t>(sqlite3_column_bytes(s.get(), 0)) : 0);
      if (!each(bytes)) return true;
    }
  }

  bool AddNote(const TArchiveNote& n) override {
    if (!InsertNote(n, fileId_)) return false;
    if (kSerialIndex) indexer_.Add(n.row, n.serialKey);
    tallies_.Add(n);
    fileWatch_.Check(n);
    return true;
  }

  bool PrepareIndexInserts() {
    return !kSerialIndex ||
           ((insertRun_ ||
             insertRun_.Prepare(
                 db_,
                 "INSERT INTO serial_runs(run, file_id, first_row, rows) VALUES (?, ?, ?, ?)")) &&
            (insertSerials_ ||
             insertSerials_.Prepare(
                 db_, "INSERT INTO file_serials(file_id, chunk, serials) VALUES (?, ?, ?)")));
  }

  // Writes what was gathered of a file's notes: its serials, and its runs
  // too when it has kGroupNotes notes or more; a shorter file waits in
  // index_pending for others to share rows of runs with.
  bool StoreIndex(int64_t fileId, const TIndexBuilder& b) {
    if (!b.inOrder) return Fail(path_ + ": the notes of a file came out of order");
    if (!StoreSerials(fileId, b)) return false;
    // Rows of its own: those waiting are written first, however few their
    // notes, or a row they shared with a later file would hold notes on
    // both sides of this file's, out of the order of the rows' keys.
    if (b.notes >= kGroupNotes) return IndexPending(true) && StoreRuns(b);
    if (b.notes == 0) return true;
    TStatement pending;
    if (!pending.Prepare(db_, "INSERT INTO index_pending(file_id, notes) VALUES (?, ?)"))
      return Fail(Message());
    sqlite3_bind_int64(pending.get(), 1, fileId);
    sqlite3_bind_int64(pending.get(), 2, static_cast<int64_t>(b.notes));
    if (sqlite3_step(pending.get()) != SQLITE_DONE) return Fail(Message());
    return IndexPending(false);
  }

  bool StoreSerials(int64_t fileId, const TIndexBuilder& b) {
    for (const auto& [chunk, serials] : b.chunks) {
      sqlite3_stmt* s = insertSerials_.get();
      sqlite3_bind_int64(s, 1, fileId);
      sqlite3_bind_int64(s, 2, chunk);
      sqlite3_bind_blob(s, 3, serials.data(), static_cast<int>(serials.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return Fail(Message());
    }
    return true;
  }

  bool StoreRuns(const TIndexBuilder& b) {
    const auto store = [&](std::string_view run, const TIndexBuilder::TRows& rows) {
      sqlite3_stmt* s = insertRun_.get();
      for (const TIndexBuilder::TRows::TPiece& piece : rows.pieces) {
        sqlite3_bind_blob(s, 1, run.data(), static_cast<int>(run.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, piece.firstFile);
        sqlite3_bind_int64(s, 3, static_cast<int64_t>(piece.firstRow));
        sqlite3_bind_blob(s, 4, piece.deltas.data(), static_cast<int>(piece.deltas.size()),
                          SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return Fail(Message());
      }
      return true;
    };
    for (const auto& [key, rows] : b.ascii) {
      const char kind = static_cast<char>(key >> 24);
      const size_t size = TIndexBuilder::Size(kind);
      char run[4] = {kind};
      for (size_t i = 0; i < size; ++i) run[1 + i] = static_cast<char>(key >> (8 * (size - 1 - i)));
      if (!store(std::string_view(run, 1 + size), rows)) return false;
    }
    for (const auto& [run, rows] : b.others)
      if (!store(run, rows)) return false;
    return true;
  }

  // Writes the runs of the files in index_pending, in file order, as soon
  // as they come to kGroupNotes notes, or all of them when `all`; those
  // that do not stay there. Their serials are read back from file_serials.
  bool IndexPending(bool all) {
    TStatement total;
    if (!total.Prepare(db_, "SELECT coalesce(sum(notes), 0) FROM index_pending") ||
        sqlite3_step(total.get()) != SQLITE_ROW)
      return Fail(Message());
    if (!all && static_cast<uint64_t>(sqlite3_column_int64(total.get(), 0)) < kGroupNotes)
      return true;
    TStatement serials, done;
    if (!serials.Prepare(db_, kSelectPendingSerials) ||
        !done.Prepare(db_, "DELETE FROM index_pending WHERE file_id <= ?") ||
        !PrepareIndexInserts())
      return Fail(Message());
    TIndexBuilder group;
    int64_t written = -1;  // the last file whose runs are written
    const auto flush = [&] {
      if (!StoreRuns(group)) return false;
      written = group.file;
      group.Clear();
      return true;
    };
    for (;;) {
      const int rc = sqlite3_step(serials.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Fail(Message());
      const int64_t file = sqlite3_column_int64(serials.get(), 0);
      if (file != group.file && group.notes >= kGroupNotes && !flush()) return false;
      group.file = file;
      bool damaged = false;
      ForEachSerial(serials.get(), 1, [&](uint64_t row, std::string_view key) {
        group.AddRuns(row, key);
      }, damaged);
      if (damaged) return Damaged();
    }
    if (group.notes > 0 && (all || group.notes >= kGroupNotes) && !flush()) return false;
    // Not while the statement that reads the table is running.
    sqlite3_reset(serials.get());
    if (written < 0) return true;
    sqlite3_bind_int64(done.get(), 1, written);
    return sqlite3_step(done.get()) == SQLITE_DONE || Fail(Message());
  }

  // Calls f(row, serial key) with each serial of a chunk of file_serials:
  // columns `column` (the chunk) and `column` + 1 (its serials) of `s`.
  template <class F>
  static void ForEachSerial(sqlite3_stmt* s, int column, F&& f, bool& damaged) {
    const auto chunk = static_cast<uint64_t>(sqlite3_column_int64(s, column));
    const auto* data = static_cast<const char*>(sqlite3_column_blob(s, column + 1));
    const std::string_view serials(data ? data : "",
                                   static_cast<size_t>(sqlite3_column_bytes(s, column + 1)));
    for (size_t at = 0; at < serials.size();) {
      uint64_t slot = 0, size = 0;
      if (!ReadVarint(serials, at, slot) || !ReadVarint(serials, at, size) ||
          slot >= (uint64_t{1} << kChunkShift) || size > serials.size() - at) {
        damaged = true;
        return;
      }
      f(chunk << kChunkShift | slot, serials.substr(at, size));
      at += size;
    }
  }

  bool InsertNote(const TArchiveNote& n, int64_t fileId) {
    sqlite3_stmt* s = insertNote_.get();
    if (n.picture.empty()) {
      sqlite3_bind_null(s, 14);
    } else {
      int64_t pictureId = 0;
      if (!encoder_.Add(n.picture, n.variant == kWrfVariant, pictureId)) return PictureFailed();
      sqlite3_bind_int64(s, 14, pictureId);
    }
    BindText(s, 1, n.serialKey);
    sqlite3_bind_int64(s, 2, fileId);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(n.row));
    if (n.serial == n.serialKey)
      sqlite3_bind_null(s, 4);
    else
      BindText(s, 4, n.serial);
    sqlite3_bind_int64(s, 5, static_cast<int64_t>(n.value));
    BindText(s, 6, n.currency);
    BindText(s, 7, n.edition);
    if (n.time < 0)
      sqlite3_bind_null(s, 8);
    else
      sqlite3_bind_int64(s, 8, n.time);
    BindText(s, 9, n.timeText);
    sqlite3_bind_int(s, 10, n.result);
    BindText(s, 11, n.resultText);
    BindText(s, 12, n.machine);
    sqlite3_bind_int(s, 13, n.variant);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return Fail(Message());
    return true;
  }

  // A failure of the codec that the store did not already explain.
  bool PictureFailed() {
    if (error_.empty()) Fail(path_ + ": a picture could not be compressed");
    return false;
  }

  TFileStep CommitFile(const std::string& sha256, uint64_t noteCount) override {
    error_.clear();
    if (!encoder_.EndFile()) {
      PictureFailed();
      return TFileStep::Failed;
    }
    if (kSerialIndex && !StoreIndex(fileId_, indexer_.Finish())) return TFileStep::Failed;
    bool present = false;
    if (!HasFile(sha256, present)) return TFileStep::Failed;
    if (present) return TFileStep::AlreadyPresent;
    TStatement tally;
    if (!SqliteCommitFileRow(db_, fileId_, file_, sha256, fileHead_, noteCount) ||
        !tally.Prepare(db_,
                       "INSERT INTO tallies(file_id, currency, value, result, result_text, notes)"
                       " VALUES (?, ?, ?, ?, ?, ?)"))
      return Failed(Message());
    bool stored = true;
    tallies_.ForEach([&](const TFileTallies::TTally& t) {
      if (!stored) return;
      sqlite3_bind_int64(tally.get(), 1, fileId_);
      BindText(tally.get(), 2, t.currency);
      sqlite3_bind_int64(tally.get(), 3, static_cast<int64_t>(t.value));
      sqlite3_bind_int(tally.get(), 4, t.result);
      BindText(tally.get(), 5, t.resultText);
      sqlite3_bind_int64(tally.get(), 6, static_cast<int64_t>(t.notes));
      stored = sqlite3_step(tally.get()) == SQLITE_DONE;
      sqlite3_reset(tally.get());
    });
    if (!stored) return Failed(Message());
    if (!StoreFileHits()) return TFileStep::Failed;
    if (!Exec("COMMIT")) return TFileStep::Failed;
    watchedNotes_ = fileWatch_.Notes();
    return TFileStep::Ok;
  }

  bool ImportedAt(const std::string& path, std::optional<TImportedFile>& file) override {
    error_.clear();
    return SqliteImportedAt(db_, path, file) || Fail(Message());
  }

  void RollbackFile() override {
    const std::string saved = error_;
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
    encoder_.Abandon();
    error_ = saved;
  }

  // The row and the block a picture was last read from, kept: the pictures
  // of a file's neighbouring notes share them.
  struct TBlockReader {
    TStatement select, dict;
    int64_t rowLast = -1, rowFirst = 0, rowDict = 0;
    bool rowCompressed = false;
    std::string row;
    int64_t id = -1;  // the block in `bytes`
    bool damaged = false;
    std::string bytes, stored;
  };

  // A match gathered to be sorted: its sort key, and where the rest of it
  // lies in the chunks of gathered texts.
  struct TMatch {
    uint8_t match;  // TSerialMatch
    bool timed;
    int64_t time, pathRank;  // the file's id until the paths are ranked
    uint64_t row;
    int64_t fileId;
    uint32_t chunk, at;
  };
  static constexpr size_t kSortedHere = 200000;
  static constexpr size_t kChunk = size_t{1} << 18;
  // The columns of a found note as Find selects them.
  enum : int {
    kPath, kRow, kSerial, kValue, kCurrency, kEdition, kTimeText, kResultText, kMachine,
    kVariant, kPictureId, kTime, kFileId, kSerialKey, kMatch
  };
  static constexpr int kGathered[] = {kSerial,     kCurrency, kEdition,  kTimeText,
                                      kResultText, kMachine,  kSerialKey};

  // A search as SQL, and what its parameters are bound to.
  struct TFindSql {
    std::string sql;
    std::vector<std::function<void(sqlite3_stmt*, int)>> binds;
    std::string orderBy;  // the order the matches are listed in, for the sorted re-run
    bool Prepare(sqlite3* db, TStatement& s, bool sorted) const {
      if (!s.Prepare(db, sorted ? sql + orderBy : sql)) return false;
      for (size_t i = 0; i < binds.size(); ++i) binds[i](s.get(), static_cast<int>(i + 1));
      return true;
    }
  };

  // The plan of the index of runs a search follows; none (no group) when
  // it reads the notes themselves: an exact serial, or a range from the
  // pattern's prefix, in the notes' own serial order, or all of them.
  //  - A prefix of four characters or more bounds a short range, read in
  //    one stretch: it is kept, as is a prefix of three when the index knows
  //    no other run.
  //  - A tolerant search has no prefix to trust: a misread character may be
  //    anywhere.
  static TSerialIndexPlan IndexPlan(const TFindQuery& q) {
    const TSerialPattern& p = q.pattern;
    if (!kSerialIndex || (p.exact && !q.tolerant)) return {};
    TSerialIndexPlan plan = PlanSerialIndex(p, q.tolerant);
    const size_t prefixLength = CharacterCount(p.prefix);
    if (!q.tolerant && (prefixLength >= 4 || (prefixLength == 3 && plan.anyOf.size() == 1 &&
                                              plan.anyOf[0].size() == 1)))
      return {};
    return plan;
  }

  // The search as SQL. With the index, the notes come from temp.found_notes,
  // which IndexedMatches fills first with the notes that matched the
  // pattern, and how.
  TFindSql FindSql(const TFindQuery& q, bool indexed) const {
    TFindSql f;
    const auto bindText = [&](std::string text) {
      f.binds.push_back([text = std::move(text)](sqlite3_stmt* s, int i) {
        sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      });
    };
    const auto bindInt = [&](int64_t v) {
      f.binds.push_back([v](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, v); });
    };
    const TSerialPattern& p = q.pattern;
    f.sql =
        "SELECT f.path, n.row, coalesce(n.serial, n.serial_key), n.value, n.currency, n.edition,"
        " n.time_text, n.result_text, n.machine, n.variant, n.picture_id, n.time_s, n.file_id,"
        " n.serial_key, ";
    if (indexed) {
      f.sql += "c.matched FROM temp.found_notes c CROSS JOIN notes n"
               " ON n.serial_key = c.serial_key AND n.file_id = c.file_id AND n.row = c.row"
               " JOIN files f ON f.id = n.file_id WHERE 1";
    } else if (q.tolerant) {
      // Parameter 1 is the pattern: the match is both a column and a condition.
      f.sql += "quorlin_tolerant(?1, n.serial_key) FROM notes n JOIN files f ON f.id = n.file_id"
               " WHERE quorlin_tolerant(?1, n.serial_key) < " +
               std::to_string(static_cast<int>(TSerialMatch::None));
      bindText(p.text);
    } else {
      f.sql += "0 FROM notes n JOIN files f ON f.id = n.file_id WHERE 1";
    }
    // Each condition adds its text and binds its value: nothing a user typed
    // becomes SQL.
    if (indexed || q.tolerant) {
      // matched already
    } else if (p.exact) {
      f.sql += " AND n.serial_key = ?";
      bindText(p.prefix);
    } else {
      if (!p.prefix.empty()) {
        f.sql += " AND n.serial_key >= ?";
        bindText(p.prefix);
        if (!p.upperBound.empty()) {
          f.sql += " AND n.serial_key < ?";
          bindText(p.upperBound);
        }
      }
      if (p.text.find_first_not_of('*', p.prefix.size()) != std::string::npos) {
        f.sql += " AND quorlin_match(?, n.serial_key)";
        bindText(p.text);
      }
    }
    if (q.from) {
      f.sql += " AND n.time_s >= ?";
      bindInt(*q.from);
    }
    if (q.to) {
      f.sql += " AND n.time_s <= ?";
      bindInt(*q.to);
    }
    if (q.denomination) {
      f.sql += " AND n.value = ?";
      bindInt(static_cast<int64_t>(*q.denomination));
    }
    if (q.currency) {
      f.sql += " AND upper(n.currency) = ?";
      bindText(UpperAscii(*q.currency));
    }
    if (!q.results.empty()) {
      f.sql += " AND n.result IN (";
      for (size_t i = 0; i < q.results.size(); ++i) {
        f.sql += i ? ", ?" : "?";
        bindInt(q.results[i]);
      }
      f.sql += ")";
    }
    if (q.machine) {
      f.sql += " AND instr(upper(n.machine), ?) > 0";
      bindText(UpperAscii(*q.machine));
    }
    // Column 15: how the note matched.
    f.orderBy = q.tolerant ? " ORDER BY 15, n.time_s NULLS FIRST, f.path, n.row, n.file_id"
                           : " ORDER BY n.time_s NULLS FIRST, f.path, n.row, n.file_id";
    return f;
  }

  // Calls f(note) with each note whose folded serial holds `run`, in
  // ascending order: the rows of a run are keyed by their first note, and
  // each holds its notes ascending.
  template <class F>
  bool ForEachNoteWithRun(const std::string& run, F&& f) {
    if (!selectRuns_ && !selectRuns_.Prepare(db_, kSelectRuns)) return Fail(Message());
    sqlite3_stmt* s = selectRuns_.get();
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, run.data(), static_cast<int>(run.size()), SQLITE_STATIC);
    bool any = false;
    TNoteAt last{}, at{};
    for (;;) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 1));
      const std::string_view deltas(data ? data : "",
                                    static_cast<size_t>(sqlite3_column_bytes(s, 1)));
      at.file = sqlite3_column_int64(s, 0);
      bool started = false;
      uint64_t step = 0;
      for (size_t i = 0; i < deltas.size();) {
        if (!ReadVarint(deltas, i, step)) return Damaged();
        if (step & 1) {  // another file, and its row
          if (!ReadVarint(deltas, i, at.row) || (started && step == 1) ||
              step / 2 > static_cast<uint64_t>(INT64_MAX - at.file))
            return Damaged();
          at.file += static_cast<int64_t>(step / 2);
        } else if (!started || step == 0) {
          return Damaged();
        } else {
          at.row += step / 2;
        }
        started = true;
        if (any && at <= last) return Damaged();
        any = true;
        last = at;
        f(at);
      }
    }
  }

  bool Damaged() { return Fail(path_ + ": the index of serials is damaged"); }

  // The bytes of the rows that hold `run`: what reading them costs.
  bool RunBytes(const std::string& run, int64_t& bytes) {
    if (!runBytes_ && !runBytes_.Prepare(db_,
                                         "SELECT coalesce(sum(length(rows)), 0) FROM serial_runs"
                                         " WHERE run = ?"))
      return Fail(Message());
    sqlite3_stmt* s = runBytes_.get();
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, run.data(), static_cast<int>(run.size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_ROW) return Fail(Message());
    bytes = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return true;
  }

  // The notes whose folded serials hold every run of one of the plan's
  // groups: its three-character runs, and the first and last characters its
  // LIKE text fixes. A superset will do, as each is checked on its serial:
  // a group's runs are read fewest bytes first, and a run is left unread
  // when checking the notes the others left costs less than reading it (a
  // run of a serial's first two characters may hold most of the archive).
  bool Candidates(const TSerialIndexPlan& plan, TNotesAt& candidates) {
    std::map<std::string, int64_t> bytes;
    for (size_t g = 0; g < plan.anyOf.size(); ++g) {
      std::vector<std::string> runs = AnchoredRuns(plan.likes[g]);
      for (const std::string& run : plan.anyOf[g])
        ForEachTrigram(run,
                       [&](std::string_view t) { runs.push_back(kRunAnywhere + std::string(t)); });
      std::sort(runs.begin(), runs.end());
      runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
      for (const std::string& run : runs)
        if (!bytes.count(run) && !RunBytes(run, bytes[run])) return false;
      std::stable_sort(runs.begin(), runs.end(), [&](const std::string& a, const std::string& b) {
        return bytes[a] < bytes[b];
      });
      TNotesAt group;
      for (size_t r = 0; r < runs.size(); ++r) {
        if (r == 0) {
          // A note takes a byte of a run's rows at least; memory reserved
          // and never filled is never touched.
          group.reserve(static_cast<size_t>(bytes[runs[r]]));
          if (!ForEachNoteWithRun(runs[r], [&](const TNoteAt& n) { group.push_back(n); }))
            return false;
        } else if (static_cast<int64_t>(group.size()) * kCheckBytes < bytes[runs[r]]) {
          break;
        } else {
          // Keeps the notes of the group the run holds too, in place.
          size_t from = 0, kept = 0;
          if (!ForEachNoteWithRun(runs[r], [&](const TNoteAt& n) {
                while (from < group.size() && group[from] < n) ++from;
                if (from < group.size() && group[from] == n) group[kept++] = group[from++];
              }))
            return false;
          group.resize(kept);
        }
        if (group.empty()) break;
      }
      if (candidates.empty()) {
        candidates.swap(group);
      } else {
        TNotesAt merged;
        std::set_union(candidates.begin(), candidates.end(), group.begin(), group.end(),
                       std::back_inserter(merged));
        candidates.swap(merged);
      }
    }
    return true;
  }

  // Fills temp.found_notes with the notes the index leads to that match the
  // pattern, checked on their serials as the file kept them (the index
  // holds folded ones), and those of the files whose runs are not written
  // yet, all of whose serials are checked.
  bool IndexedMatches(const TFindQuery& q, const TSerialIndexPlan& plan) {
    TNotesAt candidates;
    TStatement insert, chunk, pending;
    if (!Candidates(plan, candidates)) return false;
    if (!Exec(kFoundNotesSchema) || !Exec("DELETE FROM temp.found_notes")) return false;
    if (!insert.Prepare(db_, "INSERT INTO temp.found_notes VALUES (?, ?, ?, ?)") ||
        !chunk.Prepare(db_, kSelectSerials) || !pending.Prepare(db_, kSelectPendingSerials))
      return Fail(Message());
    bool failed = false, damaged = false;
    const auto check = [&](int64_t fileId, uint64_t row, std::string_view key) {
      const TSerialMatch match = q.tolerant ? TolerantMatch(q.pattern.text, key)
                                 : SerialMatches(q.pattern.text, key) ? TSerialMatch::Exact
                                                                      : TSerialMatch::None;
      if (match == TSerialMatch::None || failed) return;
      sqlite3_stmt* s = insert.get();
      BindText(s, 1, key);
      sqlite3_bind_int64(s, 2, fileId);
      sqlite3_bind_int64(s, 3, static_cast<int64_t>(row));
      sqlite3_bind_int(s, 4, static_cast<int>(match));
      const int rc = sqlite3_step(s);
      sqlite3_reset(s);
      failed = rc != SQLITE_DONE;
    };
    std::string_view bySlot[size_t{1} << kChunkShift];
    int64_t loadedFile = -1, loadedChunk = -1;
    for (const auto& [fileId, row] : candidates) {
      {
        const auto chunkId = static_cast<int64_t>(row >> kChunkShift);
        if (fileId != loadedFile || chunkId != loadedChunk) {
          loadedFile = fileId;
          loadedChunk = chunkId;
          std::fill(std::begin(bySlot), std::end(bySlot), std::string_view());
          sqlite3_reset(chunk.get());
          sqlite3_bind_int64(chunk.get(), 1, fileId);
          sqlite3_bind_int64(chunk.get(), 2, chunkId);
          const int rc = sqlite3_step(chunk.get());
          if (rc == SQLITE_ROW) {
            // The chunk's serials stay where SQLite keeps them until the reset.
            ForEachSerial(chunk.get(), 0, [&](uint64_t at, std::string_view key) {
              bySlot[at & ((1u << kChunkShift) - 1)] = key;
            }, damaged);
            if (damaged) return Damaged();
          } else if (rc != SQLITE_DONE) {
            return Fail(Message());
          }
        }
        check(fileId, row, bySlot[row & ((1u << kChunkShift) - 1)]);
        if (failed) return Fail(Message());
      }
    }
    for (;;) {
      const int rc = sqlite3_step(pending.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Fail(Message());
      const int64_t fileId = sqlite3_column_int64(pending.get(), 0);
      ForEachSerial(pending.get(), 1,
                    [&](uint64_t row, std::string_view key) { check(fileId, row, key); }, damaged);
      if (damaged) return Damaged();
      if (failed) return Fail(Message());
    }
    return true;
  }

  // A read transaction a search or a listing opens, unless one is open
  // already, and ends when it goes.
  struct TReadTransaction {
    sqlite3* db = nullptr;
    ~TReadTransaction() {
      if (db) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  };
  bool BeginRead(TReadTransaction& t) {
    if (sqlite3_get_autocommit(db_) == 0) return true;
    if (!Exec("BEGIN")) return false;
    t.db = db_;
    return true;
  }

  bool Find(const TFindQuery& q, const std::function<bool(const TFoundNote&)>& row) override {
    error_.clear();
    // One read transaction (unless one is open already): the index and the
    // notes it leads to are read as of one moment, and the file is locked
    // and checked once, not at every statement.
    TReadTransaction end;
    if (!BeginRead(end)) return false;
    const TSerialIndexPlan plan = IndexPlan(q);
    if (plan.Indexed() && !IndexedMatches(q, plan)) return false;
    const TFindSql f = FindSql(q, plan.Indexed());
    // Up to kSortedHere matches are gathered and sorted by how they matched,
    // time, path and row here; a search that finds more is run again with
    // SQLite's sorter, which spills to disk rather than hold them all.
    TStatement s;
    if (!f.Prepare(db_, s, false)) return Fail(Message());
    std::vector<TMatch> matches;
    std::vector<std::string> arena;
    std::map<int64_t, std::string> paths;  // of the files matched, by id
    bool all = false;
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) {
        all = true;
        break;
      }
      if (rc != SQLITE_ROW) return Fail(Message());
      if (matches.size() == kSortedHere) break;
      sqlite3_stmt* r = s.get();
      const int64_t fileId = sqlite3_column_int64(r, kFileId);
      paths.try_emplace(fileId, ColumnText(r, kPath));
      std::string_view texts[std::size(kGathered)];
      size_t bytes = 3 * sizeof(int64_t);
      for (size_t i = 0; i < std::size(kGathered); ++i) {
        texts[i] = ColumnText(r, kGathered[i]);
        bytes += sizeof(uint32_t) + texts[i].size();
      }
      // Chunks filled one after the other: memory is touched once, where a
      // buffer that doubles would copy itself into fresh pages again and again.
      if (arena.empty() || arena.back().size() + bytes > arena.back().capacity()) {
        arena.emplace_back().reserve(std::max(kChunk, bytes));
      }
      std::string& chunk = arena.back();
      matches.push_back({static_cast<uint8_t>(sqlite3_column_int(r, kMatch)),
                         sqlite3_column_type(r, kTime) != SQLITE_NULL,
                         sqlite3_column_int64(r, kTime), fileId,
                         static_cast<uint64_t>(sqlite3_column_int64(r, kRow)), fileId,
                         static_cast<uint32_t>(arena.size() - 1),
                         static_cast<uint32_t>(chunk.size())});
      for (std::string_view text : texts) {
        const uint32_t size = static_cast<uint32_t>(text.size());
        chunk.append(reinterpret_cast<const char*>(&size), sizeof size);
        chunk.append(text);
      }
      const int64_t numbers[] = {sqlite3_column_int64(r, kValue), sqlite3_column_int64(r, kVariant),
                                 sqlite3_column_type(r, kPictureId) == SQLITE_NULL
                                     ? -1
                                     : sqlite3_column_int64(r, kPictureId)};
      chunk.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    }
    TBlockReader blocks;
    TFoundNote found;
    std::string serialKey;
    if (all) {
      // Paths ranked, so that the sort compares numbers only; files of one
      // path share a rank.
      std::vector<std::string_view> byPath;
      for (const auto& entry : paths) byPath.push_back(entry.second);
      std::sort(byPath.begin(), byPath.end());
      byPath.erase(std::unique(byPath.begin(), byPath.end()), byPath.end());
      std::map<int64_t, int64_t> rank;
      for (const auto& [id, path] : paths)
        rank[id] = std::lower_bound(byPath.begin(), byPath.end(), path) - byPath.begin();
      for (TMatch& m : matches) m.pathRank = rank[m.pathRank];
      std::sort(matches.begin(), matches.end(), [](const TMatch& a, const TMatch& b) {
        return std::tie(a.match, a.timed, a.time, a.pathRank, a.row, a.fileId) <
               std::tie(b.match, b.timed, b.time, b.pathRank, b.row, b.fileId);
      });
      for (const TMatch& m : matches) {
        found.path = byPath[static_cast<size_t>(m.pathRank)];
        found.row = m.row;
        found.match = static_cast<TSerialMatch>(m.match);
        const std::string& chunk = arena[m.chunk];
        size_t at = m.at;
        std::string* texts[] = {&found.serial,     &found.currency, &found.edition, &found.timeText,
                                &found.resultText, &found.machine,  &serialKey};
        for (std::string* text : texts) {
          uint32_t size = 0;
          std::memcpy(&size, chunk.data() + at, sizeof size);
          text->assign(chunk, at + sizeof size, size);
          at += sizeof size + size;
        }
        int64_t numbers[3];
        std::memcpy(numbers, chunk.data() + at, sizeof numbers);
        found.value = static_cast<uint64_t>(numbers[0]);
        found.variant = static_cast<int>(numbers[1]);
        found.id = NoteId(m.fileId, m.row, serialKey);
        if (!Deliver(found, numbers[2], q.pictures, blocks, row)) return error_.empty();
      }
      return true;
    }
    matches.clear();
    arena.clear();
    if (!f.Prepare(db_, s, true)) return Fail(Message());
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      sqlite3_stmt* r = s.get();
      found.path = ColumnText(r, kPath);
      found.row = static_cast<uint64_t>(sqlite3_column_int64(r, kRow));
      found.serial = ColumnText(r, kSerial);
      found.value = static_cast<uint64_t>(sqlite3_column_int64(r, kValue));
      found.currency = ColumnText(r, kCurrency);
      found.edition = ColumnText(r, kEdition);
      found.timeText = ColumnText(r, kTimeText);
      found.resultText = ColumnText(r, kResultText);
      found.machine = ColumnText(r, kMachine);
      found.variant = sqlite3_column_int(r, kVariant);
      found.match = static_cast<TSerialMatch>(sqlite3_column_int(r, kMatch));
      found.id = NoteId(sqlite3_column_int64(r, kFileId), found.row, ColumnText(r, kSerialKey));
      const int64_t pictureId =
          sqlite3_column_type(r, kPictureId) == SQLITE_NULL ? -1 : sqlite3_column_int64(r, kPictureId);
      if (!Deliver(found, pictureId, q.pictures, blocks, row)) return error_.empty();
    }
  }

  bool Explain(const TFindQuery& q, std::string& plan) {
    const TSerialIndexPlan index = IndexPlan(q);
    plan.clear();
    const auto explain = [&](const std::string& sql, const TFindSql* bound, bool sorted) {
      TStatement s;
      TFindSql f;
      if (bound) f = *bound;
      f.sql = "EXPLAIN QUERY PLAN " + (bound ? bound->sql : sql);
      if (!f.Prepare(db_, s, sorted)) return Fail(Message());
      for (;;) {
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) return Fail(Message());
        plan += ColumnText(s.get(), 3);
        plan += '\n';
      }
    };
    if (index.Indexed()) {
      // What the index is read with, then the notes it led to.
      plan += "runs:\n";
      if (!explain(kSelectRuns, nullptr, false)) return false;
      plan += "serials:\n";
      if (!explain(kSelectSerials, nullptr, false) ||
          !Exec(kFoundNotesSchema))
        return false;
      plan += "notes:\n";
    }
    const TFindSql f = FindSql(q, index.Indexed());
    if (!explain({}, &f, false)) return false;
    plan += "sorted:\n";
    return explain({}, &f, true);
  }

  // Hands a note on, its picture read when asked for. False to stop: with
  // error_ set when that is a failure.
  bool Deliver(TFoundNote& found, int64_t pictureId, bool pictures, TBlockReader& blocks,
               const std::function<bool(const TFoundNote&)>& row) {
    found.picture.clear();
    if (pictures && pictureId >= 0 &&
        !ReadPicture(pictureId, found.variant == kWrfVariant, blocks, found.picture))
      return false;
    return row(found);
  }

  bool ReadPicture(int64_t pictureId, bool grayscale, TBlockReader& blocks, std::string& picture) {
    const int64_t id = pictureId / kPicturesPerBlock;
    if (id != blocks.id && !ReadBlock(id, blocks)) return false;
    if (blocks.damaged ||
        !StoredPictureInBlock(blocks.bytes, blocks.rowCompressed,
                              static_cast<unsigned>(pictureId % kPicturesPerBlock),
                              blocks.stored) ||
        !UnpackPicture(blocks.stored, grayscale, picture))
      return Fail(path_ + ": a stored picture is damaged");
    return true;
  }

  // Block `id` as it was before it was compressed; `damaged` set when it
  // cannot be had (gone, its dictionary gone, or not what was written).
  bool ReadBlock(int64_t id, TBlockReader& blocks) {
    blocks.id = id;
    if (id < blocks.rowFirst || id > blocks.rowLast) {
      if (!ReadRow(id, blocks)) return false;
      if (blocks.rowLast < 0) {  // no such row
        blocks.damaged = true;
        return true;
      }
    }
    if (!blocks.rowCompressed) {
      blocks.damaged = id != blocks.rowLast;
      blocks.bytes = blocks.row;
      return true;
    }
    if (!decoder_.HasDict(blocks.rowDict)) {
      if (!blocks.dict && !blocks.dict.Prepare(db_, "SELECT data FROM picture_dicts WHERE id = ?"))
        return Fail(Message());
      sqlite3_stmt* d = blocks.dict.get();
      sqlite3_bind_int64(d, 1, blocks.rowDict);
      const int rc = sqlite3_step(d);
      if (rc == SQLITE_ROW) {
        const void* data = sqlite3_column_blob(d, 0);
        decoder_.AddDict(
            blocks.rowDict,
            std::string_view(static_cast<const char*>(data),
                             data ? static_cast<size_t>(sqlite3_column_bytes(d, 0)) : 0));
      }
      sqlite3_reset(d);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(Message());
    }
    blocks.damaged =
        !decoder_.HasDict(blocks.rowDict) ||
        !decoder_.DecodeInRow(blocks.row, blocks.rowLast, id, blocks.rowDict, blocks.bytes);
    return true;
  }

  // The row that holds block `id`: the first that ends with it or after it.
  bool ReadRow(int64_t id, TBlockReader& blocks) {
    if (!blocks.select &&
        !blocks.select.Prepare(
            db_, "SELECT id, data, dict_id FROM pictures WHERE id >= ? ORDER BY id LIMIT 1"))
      return Fail(Message());
    sqlite3_stmt* s = blocks.select.get();
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    blocks.rowLast = -1;
    blocks.rowFirst = 0;
    if (rc == SQLITE_ROW) {
      blocks.rowLast = sqlite3_column_int64(s, 0);
      const void* data = sqlite3_column_blob(s, 1);
      blocks.row.assign(static_cast<const char*>(data),
                        data ? static_cast<size_t>(sqlite3_column_bytes(s, 1)) : 0);
      blocks.rowCompressed = sqlite3_column_type(s, 2) != SQLITE_NULL;
      blocks.rowDict = sqlite3_column_int64(s, 2);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(Message());
    if (rc == SQLITE_DONE) return true;
    // A row of an older archive holds one block; a damaged row none that
    // can be found.
    std::vector<std::string_view> frames;
    blocks.rowFirst = blocks.rowLast;
    if (blocks.rowCompressed && FramesOfRow(blocks.row, frames))
      blocks.rowFirst = blocks.rowLast - static_cast<int64_t>(frames.size()) + 1;
    return true;
  }

  bool Stats(TArchiveStats& stats) override {
    stats = {};
    TStatement files, groups;
    // Values are 64-bit unsigned, stored as signed: those past 2^63 are
    // negative here and come after the others.
    if (!files.Prepare(db_, "SELECT count(*) - count(grows), coalesce(sum(notes), 0) FROM files") ||
        !groups.Prepare(db_,
                        "SELECT currency, value, result, min(result_text), sum(notes) FROM tallies"
                        " GROUP BY currency, value, result"
                        " ORDER BY currency, value < 0, value, result"))
      return Fail(Message());
    if (sqlite3_step(files.get()) != SQLITE_ROW) return Fail(Message());
    stats.files = static_cast<uint64_t>(sqlite3_column_int64(files.get(), 0));
    stats.notes = static_cast<uint64_t>(sqlite3_column_int64(files.get(), 1));
    for (;;) {
      const int rc = sqlite3_step(groups.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      TStatsGroup g;
      g.currency = ColumnText(groups.get(), 0);
      g.value = static_cast<uint64_t>(sqlite3_column_int64(groups.get(), 1));
      g.result = sqlite3_column_int(groups.get(), 2);
      g.resultText = ColumnText(groups.get(), 3);
      g.notes = static_cast<uint64_t>(sqlite3_column_int64(groups.get(), 4));
      stats.groups.push_back(std::move(g));
    }
  }

  // One pass over the notes in the order they are kept, by serial key: the
  // notes of a key come together, and only a key held more than once is
  // looked at further (TDupChains). No sort, no join.
  bool Dups(const TDupsQuery& q, const std::function<bool(const TDupNote&)>& row) override {
    error_.clear();
    // One read transaction, as a search has: the files and the notes as of
    // one moment.
    TReadTransaction end;
    if (!BeginRead(end)) return false;
    std::map<int64_t, std::string> paths;
    TStatement files, notes;
    if (!files.Prepare(db_, "SELECT id, path FROM files")) return Fail(Message());
    for (int rc; (rc = sqlite3_step(files.get())) != SQLITE_DONE;) {
      if (rc != SQLITE_ROW) return Fail(Message());
      paths.emplace(sqlite3_column_int64(files.get(), 0), ColumnText(files.get(), 1));
    }
    std::string sql =
        "SELECT serial_key, file_id, row, coalesce(serial, serial_key), value, currency, time_s,"
        " time_text, machine FROM notes WHERE time_s IS NOT NULL";
    if (q.from) sql += " AND time_s >= ?1";
    if (q.to) sql += " AND time_s <= ?2";
    sql += " ORDER BY serial_key";
    if (!notes.Prepare(db_, sql)) return Fail(Message());
    if (q.from) sqlite3_bind_int64(notes.get(), 1, *q.from);
    if (q.to) sqlite3_bind_int64(notes.get(), 2, *q.to);

    TDupChains chains(q.within);
    std::string key;
    bool countable = false;
    // The notes of the key at hand; their texts are reused from key to key.
    std::vector<TDupCandidate> run;
    size_t used = 0;
    const auto endOfKey = [&] {
      if (used < 2) return;
      std::vector<TDupCandidate> same(
          std::make_move_iterator(run.begin()),
          std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(used)));
      for (TDupCandidate& c : same) c.note.path = paths[c.fileId];
      chains.AddSerial(key, same);
    };
    sqlite3_stmt* r = notes.get();
    for (;;) {
      const int rc = sqlite3_step(r);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Fail(Message());
      if (const std::string_view k = ColumnText(r, 0); k != key || used == 0) {
        endOfKey();
        used = 0;
        key.assign(k);
        countable = DuplicateSerial(key);
      }
      if (!countable) continue;
      if (used == run.size()) run.emplace_back();
      TDupCandidate& c = run[used++];
      c.fileId = sqlite3_column_int64(r, 1);
      c.note.row = static_cast<uint64_t>(sqlite3_column_int64(r, 2));
      c.note.serial.assign(ColumnText(r, 3));
      c.note.value = static_cast<uint64_t>(sqlite3_column_int64(r, 4));
      c.note.currency.assign(ColumnText(r, 5));
      c.time = sqlite3_column_int64(r, 6);
      c.note.timeText.assign(ColumnText(r, 7));
      c.note.machine.assign(ColumnText(r, 8));
    }
    endOfKey();
    chains.Deliver(row);  // `row` may stop it: that is no failure
    return true;
  }

  // ---- The watch list.

  bool AddWatchEntries(std::vector<TWatchEntry>& entries, uint64_t& notesOnList) override {
    error_.clear();
    notesOnList = 0;
    if (!StampedWatchEntries(entries, path_)) return false;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    if (!InsertWatchEntries(entries) || !CheckStoredNotes(entries, notesOnList) ||
        !Exec("COMMIT")) {
      EndWrite();
      for (TWatchEntry& e : entries) e.id = 0;
      return false;
    }
    return true;
  }

  bool WatchEntries(std::vector<TWatchEntry>& entries) override {
    entries.clear();
    TStatement s;
    if (!s.Prepare(db_,
                   "SELECT id, pattern, currency, denomination, reason, added_at, added_by"
                   " FROM watch_entries ORDER BY id"))
      return Fail(Message());
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      sqlite3_stmt* r = s.get();
      TWatchEntry& e = entries.emplace_back();
      e.id = sqlite3_column_int64(r, 0);
      e.pattern = ColumnText(r, 1);
      if (sqlite3_column_type(r, 2) != SQLITE_NULL) e.currency = std::string(ColumnText(r, 2));
      if (sqlite3_column_type(r, 3) != SQLITE_NULL)
        e.denomination = static_cast<uint64_t>(sqlite3_column_int64(r, 3));
      e.reason = ColumnText(r, 4);
      e.addedAt = sqlite3_column_int64(r, 5);
      e.addedBy = ColumnText(r, 6);
    }
  }

  bool RemoveWatchEntries(const std::vector<int64_t>& ids, uint64_t& removed) override {
    error_.clear();
    removed = 0;
    TStatement hits, entries;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    bool ok = (hits.Prepare(db_, "DELETE FROM watch_hits WHERE entry_id = ?") &&
               entries.Prepare(db_, "DELETE FROM watch_entries WHERE id = ?")) ||
              Fail(Message());
    for (size_t i = 0; ok && i < ids.size(); ++i) {
      for (sqlite3_stmt* s : {hits.get(), entries.get()}) {
        sqlite3_bind_int64(s, 1, ids[i]);
        ok = ok && (sqlite3_step(s) == SQLITE_DONE || Fail(Message()));
        sqlite3_reset(s);
      }
      if (ok) removed += static_cast<uint64_t>(sqlite3_changes(db_));
    }
    if (!ok || !Exec("COMMIT")) {
      EndWrite();
      removed = 0;
      return false;
    }
    return true;
  }

  // Keeping time: the notes counted before `before` go, with their hits,
  // their pictures (a row of blocks once none of its pictures is a kept
  // note's) and what the index of serials says of them; files keep their
  // rows and hashes, so that one still lying about is not taken again, and
  // their counts and tallies lose what went.
  bool Prune(int64_t before, uint64_t& removed) override {
    error_.clear();
    removed = 0;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    if (!PruneNotes(before, removed) || !Exec("COMMIT")) {
      EndWrite();
      removed = 0;
      return false;
    }
    return true;
  }

  bool PruneNotes(int64_t before, uint64_t& removed) {
    // The notes going, by file: their rows, and their pictures' blocks.
    std::map<int64_t, std::set<uint64_t>> rows;
    std::map<int64_t, std::pair<int64_t, int64_t>> blocks;  // by file: lowest and highest
    const auto widen = [&](int64_t file, int64_t block) {
      auto [it, added] = blocks.try_emplace(file, block, block);
      it->second.first = std::min(it->second.first, block);
      it->second.second = std::max(it->second.second, block);
    };
    {
      TStatement going;
      if (!going.Prepare(db_, "SELECT file_id, row, picture_id FROM notes WHERE time_s < ?"))
        return Fail(Message());
      sqlite3_bind_int64(going.get(), 1, before);
      int rc;
      while ((rc = sqlite3_step(going.get())) == SQLITE_ROW) {
        const int64_t file = sqlite3_column_int64(going.get(), 0);
        rows[file].insert(static_cast<uint64_t>(sqlite3_column_int64(going.get(), 1)));
        if (sqlite3_column_type(going.get(), 2) != SQLITE_NULL)
          widen(file, sqlite3_column_int64(going.get(), 2) / kPicturesPerBlock);
        ++removed;
      }
      if (rc != SQLITE_DONE) return Fail(Message());
    }
    if (removed == 0) return true;
    // Counts first, while the notes are there to be counted.
    const std::string gone =
        "(SELECT file_id, currency, value, result, count(*) AS n FROM notes WHERE time_s < ?1"
        " GROUP BY file_id, currency, value, result)";
    if (!ExecBound("UPDATE tallies SET notes = tallies.notes - g.n FROM " + gone +
                       " AS g WHERE tallies.file_id = g.file_id AND tallies.currency = g.currency"
                       " AND tallies.value = g.value AND tallies.result = g.result",
                   before) ||
        !Exec("DELETE FROM tallies WHERE notes <= 0") ||
        !ExecBound("UPDATE files SET notes = files.notes - g.n FROM (SELECT file_id, count(*) AS n"
                   " FROM notes WHERE time_s < ?1 GROUP BY file_id) AS g WHERE files.id = g.file_id",
                   before) ||
        !ExecBound("DELETE FROM notes WHERE time_s < ?1", before) ||
        !Exec("DELETE FROM watch_hits WHERE NOT EXISTS (SELECT 1 FROM notes n WHERE"
              " n.serial_key = watch_hits.serial_key AND n.file_id = watch_hits.file_id"
              " AND n.row = watch_hits.row)"))
      return false;
    return PrunePictures(blocks) && (!kSerialIndex || PruneSerials(rows));
  }

  // Runs `sql` with ?1 bound to `value`.
  bool ExecBound(const std::string& sql, int64_t value) {
    TStatement s;
    if (!s.Prepare(db_, sql)) return Fail(Message());
    sqlite3_bind_int64(s.get(), 1, value);
    return sqlite3_step(s.get()) == SQLITE_DONE || Fail(Message());
  }

  // A file's blocks lie together, in rows of its own: a row goes when no
  // note left has a picture in one of its blocks.
  bool PrunePictures(const std::map<int64_t, std::pair<int64_t, int64_t>>& blocks) {
    if (blocks.empty()) return true;
    std::map<int64_t, std::set<int64_t>> kept;  // by file: the blocks notes still use
    {
      TStatement s;
      if (!s.Prepare(db_, "SELECT file_id, picture_id FROM notes WHERE picture_id IS NOT NULL"))
        return Fail(Message());
      int rc;
      while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const int64_t file = sqlite3_column_int64(s.get(), 0);
        if (blocks.count(file))
          kept[file].insert(sqlite3_column_int64(s.get(), 1) / kPicturesPerBlock);
      }
      if (rc != SQLITE_DONE) return Fail(Message());
    }
    TStatement rowsOf, drop;
    if (!rowsOf.Prepare(db_, "SELECT id FROM pictures WHERE id >= ? AND id <= ? ORDER BY id") ||
        !drop.Prepare(db_, "DELETE FROM pictures WHERE id = ?"))
      return Fail(Message());
    for (const auto& [file, range] : blocks) {
      const std::set<int64_t>& uses = kept[file];
      // Its rows run from its lowest block to the first row ending at or
      // after its highest.
      std::vector<int64_t> ids;
      sqlite3_bind_int64(rowsOf.get(), 1, range.first);
      sqlite3_bind_int64(rowsOf.get(), 2,
                         std::max(range.second, uses.empty() ? range.second : *uses.rbegin()));
      int rc;
      while ((rc = sqlite3_step(rowsOf.get())) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(rowsOf.get(), 0));
      sqlite3_reset(rowsOf.get());
      if (rc != SQLITE_DONE) return Fail(Message());
      int64_t first = std::min(range.first, uses.empty() ? range.first : *uses.begin());
      for (const int64_t last : ids) {
        const auto use = uses.lower_bound(first);
        if (use == uses.end() || *use > last) {
          sqlite3_bind_int64(drop.get(), 1, last);
          rc = sqlite3_step(drop.get());
          sqlite3_reset(drop.get());
          if (rc != SQLITE_DONE) return Fail(Message());
        }
        first = last + 1;
      }
    }
    return true;
  }

  // The serials of the files that lost notes are written again without
  // them, and the runs of every file made again from the serials: the index
  // then names no note that is gone.
  bool PruneSerials(const std::map<int64_t, std::set<uint64_t>>& rows) {
    TStatement chunks, update, drop;
    if (!chunks.Prepare(db_, "SELECT chunk, serials FROM file_serials WHERE file_id = ?") ||
        !update.Prepare(db_, "UPDATE file_serials SET serials = ? WHERE file_id = ? AND chunk = ?") ||
        !drop.Prepare(db_, "DELETE FROM file_serials WHERE file_id = ? AND chunk = ?"))
      return Fail(Message());
    for (const auto& [file, going] : rows) {
      std::vector<std::pair<int64_t, std::string>> rewritten;  // chunk, serials ("" to go)
      sqlite3_bind_int64(chunks.get(), 1, file);
      int rc;
      bool damaged = false;
      while ((rc = sqlite3_step(chunks.get())) == SQLITE_ROW) {
        std::string serials;
        bool changed = false;
        ForEachSerial(chunks.get(), 0, [&](uint64_t row, std::string_view key) {
          if (going.count(row)) {
            changed = true;
            return;
          }
          AppendVarint(serials, row & ((1u << kChunkShift) - 1));
          AppendVarint(serials, key.size());
          serials += key;
        }, damaged);
        if (damaged) break;
        if (changed) rewritten.emplace_back(sqlite3_column_int64(chunks.get(), 0), std::move(serials));
      }
      sqlite3_reset(chunks.get());
      if (damaged) return Damaged();
      if (rc != SQLITE_DONE) return Fail(Message());
      for (const auto& [chunk, serials] : rewritten) {
        sqlite3_stmt* s = serials.empty() ? drop.get() : update.get();
        int at = 1;
        if (!serials.empty())
          sqlite3_bind_blob(s, at++, serials.data(), static_cast<int>(serials.size()),
                            SQLITE_STATIC);
        sqlite3_bind_int64(s, at++, file);
        sqlite3_bind_int64(s, at, chunk);
        rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return Fail(Message());
      }
    }
    return RewriteRuns();
  }

  bool WatchHits(std::optional<int64_t> from, std::optional<int64_t> to,
                 const std::function<bool(const TWatchHit&)>& hit) override {
    error_.clear();
    std::string sql =
        "SELECT h.entry_id, e.reason, h.found_at, f.path, n.row, coalesce(n.serial, n.serial_key),"
        " n.value, n.currency, n.edition, n.time_text, n.result_text, n.machine, n.variant"
        " FROM watch_hits h JOIN watch_entries e ON e.id = h.entry_id"
        " JOIN notes n ON n.serial_key = h.serial_key AND n.file_id = h.file_id AND n.row = h.row"
        " JOIN files f ON f.id = h.file_id WHERE 1";
    if (from) sql += " AND h.found_at >= ?";
    if (to) sql += " AND h.found_at <= ?";
    sql += " ORDER BY h.found_at DESC, h.entry_id, f.path, n.row, h.file_id";
    TStatement s;
    if (!s.Prepare(db_, sql)) return Fail(Message());
    int bound = 0;
    if (from) sqlite3_bind_int64(s.get(), ++bound, *from);
    if (to) sqlite3_bind_int64(s.get(), ++bound, *to);
    TWatchHit h;
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      sqlite3_stmt* r = s.get();
      h.entryId = sqlite3_column_int64(r, 0);
      h.reason = ColumnText(r, 1);
      h.foundAt = sqlite3_column_int64(r, 2);
      TFoundNote& n = h.note;
      n.path = ColumnText(r, 3);
      n.row = static_cast<uint64_t>(sqlite3_column_int64(r, 4));
      n.serial = ColumnText(r, 5);
      n.value = static_cast<uint64_t>(sqlite3_column_int64(r, 6));
      n.currency = ColumnText(r, 7);
      n.edition = ColumnText(r, 8);
      n.timeText = ColumnText(r, 9);
      n.resultText = ColumnText(r, 10);
      n.machine = ColumnText(r, 11);
      n.variant = sqlite3_column_int(r, 12);
      if (!hit(h)) return true;
    }
  }

  bool AddAccount(const TAccount& a, bool& added) override {
    error_.clear();
    added = false;
    TStatement s;
    if (!s.Prepare(db_, "INSERT INTO accounts(name, role, hash, created_at) VALUES (?, ?, ?, ?)"
                        " ON CONFLICT(name) DO NOTHING"))
      return Fail(Message());
    BindText(s.get(), 1, a.name);
    BindText(s.get(), 2, a.role);
    BindText(s.get(), 3, a.hash);
    sqlite3_bind_int64(s.get(), 4, a.createdAt);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(Message());
    added = sqlite3_changes(db_) > 0;
    return true;
  }

  bool RemoveAccount(const std::string& name, bool& removed) override {
    error_.clear();
    removed = false;
    TStatement s;
    if (!s.Prepare(db_, "DELETE FROM accounts WHERE name = ?")) return Fail(Message());
    BindText(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(Message());
    removed = sqlite3_changes(db_) > 0;
    return true;
  }

  bool SetAccountHash(const std::string& name, const std::string& hash, bool& changed) override {
    error_.clear();
    changed = false;
    TStatement s;
    if (!s.Prepare(db_, "UPDATE accounts SET hash = ? WHERE name = ?")) return Fail(Message());
    BindText(s.get(), 1, hash);
    BindText(s.get(), 2, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(Message());
    changed = sqlite3_changes(db_) > 0;
    return true;
  }

  bool Accounts(std::vector<TAccount>& accounts) override {
    error_.clear();
    accounts.clear();
    TStatement s;
    if (!s.Prepare(db_, "SELECT name, role, hash, created_at FROM accounts ORDER BY name"))
      return Fail(Message());
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      accounts.push_back({std::string(ColumnText(s.get(), 0)), std::string(ColumnText(s.get(), 1)),
                          std::string(ColumnText(s.get(), 2)), sqlite3_column_int64(s.get(), 3)});
    }
  }

  bool AppendAudit(const std::vector<TAuditEntry>& entries) override {
    error_.clear();
    if (entries.empty()) return true;
    // The write lock, taken at once, keeps the chain in one line: another
    // writer reads the last entry only after this one's commit.
    if (!Exec("BEGIN IMMEDIATE")) return false;
    std::vector<TAuditEntry> chained = entries;
    if (!ChainAfterLast(chained)) {
      EndWrite();
      return false;
    }
    if (!insertAudit_ &&
        !insertAudit_.Prepare(db_,
                              "INSERT INTO audit(id, at, user_name, client, action, pattern,"
                              " filters, reason, results, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")) {
      Fail(Message());
      EndWrite();
      return false;
    }
    sqlite3_stmt* s = insertAudit_.get();
    for (const TAuditEntry& e : chained) {
      sqlite3_bind_int64(s, 1, e.id);
      sqlite3_bind_int64(s, 2, e.time);
      BindText(s, 3, e.user);
      BindText(s, 4, e.client);
      BindText(s, 5, e.action);
      BindText(s, 6, e.pattern);
      BindText(s, 7, e.filters);
      BindText(s, 8, e.reason);
      if (e.results < 0)
        sqlite3_bind_null(s, 9);
      else
        sqlite3_bind_int64(s, 9, e.results);
      sqlite3_bind_blob(s, 10, e.hash.data(), static_cast<int>(e.hash.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) {
        Fail(Message());
        EndWrite();
        return false;
      }
    }
    if (!Exec("COMMIT")) {
      EndWrite();
      return false;
    }
    return true;
  }

  bool Audit(const TAuditQuery& q, const std::function<bool(const TAuditEntry&)>& entry) override {
    error_.clear();
    std::string sql =
        "SELECT id, at, user_name, client, action, pattern, filters, reason, results, hash"
        " FROM audit WHERE 1";
    if (q.from) sql += " AND at >= ?1";
    if (q.to) sql += " AND at <= ?2";
    if (q.user) sql += " AND user_name = ?3";
    if (q.after) sql += " AND id > ?4";
    sql += " ORDER BY id";
    if (q.limit) sql += " LIMIT ?5";
    TStatement s;
    if (!s.Prepare(db_, sql)) return Fail(Message());
    if (q.from) sqlite3_bind_int64(s.get(), 1, *q.from);
    if (q.to) sqlite3_bind_int64(s.get(), 2, *q.to);
    if (q.user) BindText(s.get(), 3, *q.user);
    if (q.after) sqlite3_bind_int64(s.get(), 4, *q.after);
    if (q.limit) sqlite3_bind_int64(s.get(), 5, static_cast<int64_t>(q.limit));
    TAuditEntry e;
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      sqlite3_stmt* r = s.get();
      e.id = sqlite3_column_int64(r, 0);
      e.time = sqlite3_column_int64(r, 1);
      e.user = ColumnText(r, 2);
      e.client = ColumnText(r, 3);
      e.action = ColumnText(r, 4);
      e.pattern = ColumnText(r, 5);
      e.filters = ColumnText(r, 6);
      e.reason = ColumnText(r, 7);
      e.results = sqlite3_column_type(r, 8) == SQLITE_NULL ? -1 : sqlite3_column_int64(r, 8);
      e.hash.assign(static_cast<const char*>(sqlite3_column_blob(r, 9)),
                    static_cast<size_t>(sqlite3_column_bytes(r, 9)));
      if (!entry(e)) return true;
    }
  }

  bool ReadNoteAt(int64_t fileId, uint64_t row, const std::string& key, TFoundNote& note,
                  bool& found) override {
    TReadTransaction end;
    if (!BeginRead(end)) return false;
    TStatement s;
    if (!s.Prepare(db_,
                   "SELECT f.path, coalesce(n.serial, n.serial_key), n.value, n.currency,"
                   " n.edition, n.time_text, n.result_text, n.machine, n.variant, n.picture_id"
                   " FROM notes n JOIN files f ON f.id = n.file_id"
                   " WHERE n.serial_key = ? AND n.file_id = ? AND n.row = ?"))
      return Fail(Message());
    BindText(s.get(), 1, key);
    sqlite3_bind_int64(s.get(), 2, fileId);
    sqlite3_bind_int64(s.get(), 3, static_cast<int64_t>(row));
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return Fail(Message());
    sqlite3_stmt* r = s.get();
    note = {};
    note.path = ColumnText(r, 0);
    note.serial = ColumnText(r, 1);
    note.value = static_cast<uint64_t>(sqlite3_column_int64(r, 2));
    note.currency = ColumnText(r, 3);
    note.edition = ColumnText(r, 4);
    note.timeText = ColumnText(r, 5);
    note.resultText = ColumnText(r, 6);
    note.machine = ColumnText(r, 7);
    note.variant = sqlite3_column_int(r, 8);
    if (sqlite3_column_type(r, 9) != SQLITE_NULL) {
      TBlockReader blocks;
      if (!ReadPicture(sqlite3_column_int64(r, 9), note.variant == kWrfVariant, blocks,
                       note.picture))
        return false;
    }
    found = true;
    return true;
  }

  // Many connections read while one appends to the audit trail: in a
  // write-ahead log none waits for the other, and each audit commit is
  // synced before the request it records is answered.
  bool PrepareForService() override {
    return Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=FULL");
  }

 private:
  TStatement insertAudit_;
  // Ends a write transaction that failed, keeping the first error.
  void EndWrite() {
    const std::string saved = error_;
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
    error_ = saved;
  }

  // Gives the entries the ids after the trail's last and chains them to its
  // hash; inside the append's transaction.
  bool ChainAfterLast(std::vector<TAuditEntry>& entries) {
    TStatement s;
    if (!s.Prepare(db_, "SELECT id, hash FROM audit ORDER BY id DESC LIMIT 1")) return Fail(Message());
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(Message());
    int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
    const std::string previous =
        rc == SQLITE_ROW ? std::string(static_cast<const char*>(sqlite3_column_blob(s.get(), 1)),
                                       static_cast<size_t>(sqlite3_column_bytes(s.get(), 1)))
                         : AuditChainStart();
    for (TAuditEntry& e : entries) e.id = ++id;
    std::string why;
    return ChainAuditEntries(previous, entries, why) || Fail(path_ + ": " + why);
  }

  // An archive of version 6 gets the hash column, and its entries, written
  // before there was a chain, are chained in the order of their ids.
  bool ChainOlderAudit() {
    TStatement has;
    if (!has.Prepare(db_, "SELECT 1 FROM pragma_table_info('audit') WHERE name = 'hash'"))
      return Fail(Message());
    const int rc = sqlite3_step(has.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(Message());
    if (rc == SQLITE_DONE && !Exec("ALTER TABLE audit ADD COLUMN hash BLOB")) return false;
    std::vector<TAuditEntry> entries;
    if (!Audit({}, [&](const TAuditEntry& e) {
          entries.push_back(e);
          return true;
        }))
      return false;
    if (std::none_of(entries.begin(), entries.end(),
                     [](const TAuditEntry& e) { return e.hash.empty(); }))
      return true;
    std::string why;
    if (!ChainAuditEntries(AuditChainStart(), entries, why)) return Fail(path_ + ": " + why);
    TStatement set;
    if (!Exec("DROP TRIGGER IF EXISTS audit_no_update") ||
        !set.Prepare(db_, "UPDATE audit SET hash = ? WHERE id = ?"))
      return Fail(Message());
    for (const TAuditEntry& e : entries) {
      sqlite3_bind_blob(set.get(), 1, e.hash.data(), static_cast<int>(e.hash.size()), SQLITE_STATIC);
      sqlite3_bind_int64(set.get(), 2, e.id);
      const int step = sqlite3_step(set.get());
      sqlite3_reset(set.get());
      if (step != SQLITE_DONE) return Fail(Message());
    }
    return Exec(kAuditNoUpdate);
  }

  // Reads the watch list again when it changed since the last file: ids are
  // never used again, so its count and greatest id tell.
  bool LoadWatchList() {
    TStatement s;
    if (!s.Prepare(db_, "SELECT count(*), coalesce(max(id), 0) FROM watch_entries") ||
        sqlite3_step(s.get()) != SQLITE_ROW)
      return Fail(Message());
    const std::pair<int64_t, int64_t> signature{sqlite3_column_int64(s.get(), 0),
                                                sqlite3_column_int64(s.get(), 1)};
    if (watch_ && signature == watchSignature_) return true;
    std::vector<TWatchEntry> entries;
    if (!WatchEntries(entries)) return false;
    watch_ = std::make_unique<TWatchMatcher>(entries);
    watchSignature_ = signature;
    return true;
  }

  // The hits of the file being imported, before its commit.
  bool StoreFileHits() {
    if (fileWatch_.Hits().empty()) return true;
    TStatement s;
    if (!s.Prepare(db_,
                   "INSERT OR IGNORE INTO watch_hits(entry_id, serial_key, file_id, row, found_at)"
                   " VALUES (?, ?, ?, ?, ?)"))
      return Fail(Message());
    for (const TFileWatch::THit& h : fileWatch_.Hits()) {
      sqlite3_bind_int64(s.get(), 1, h.entryId);
      BindText(s.get(), 2, h.serialKey);
      sqlite3_bind_int64(s.get(), 3, fileId_);
      sqlite3_bind_int64(s.get(), 4, static_cast<int64_t>(h.row));
      sqlite3_bind_int64(s.get(), 5, fileFoundAt_);
      const int rc = sqlite3_step(s.get());
      sqlite3_reset(s.get());
      if (rc != SQLITE_DONE) return Fail(Message());
    }
    return true;
  }

  bool InsertWatchEntries(std::vector<TWatchEntry>& entries) {
    TStatement s;
    if (!s.Prepare(db_,
                   "INSERT INTO watch_entries(pattern, currency, denomination, reason, added_at,"
                   " added_by) VALUES (?, ?, ?, ?, ?, ?)"))
      return Fail(Message());
    for (TWatchEntry& e : entries) {
      sqlite3_stmt* r = s.get();
      BindText(r, 1, e.pattern);
      if (e.currency)
        BindText(r, 2, *e.currency);
      else
        sqlite3_bind_null(r, 2);
      if (e.denomination)
        sqlite3_bind_int64(r, 3, static_cast<int64_t>(*e.denomination));
      else
        sqlite3_bind_null(r, 3);
      BindText(r, 4, e.reason);
      sqlite3_bind_int64(r, 5, e.addedAt);
      BindText(r, 6, e.addedBy);
      const int rc = sqlite3_step(r);
      sqlite3_reset(r);
      if (rc != SQLITE_DONE) return Fail(Message());
      e.id = sqlite3_last_insert_rowid(db_);
    }
    return true;
  }

  // Checks the notes already stored against new entries and keeps their
  // hits: a few entries by searches of their own, as `find` runs them;
  // many by one pass over every serial (file_serials), where a note's
  // currency and value are read only when its serial matches an entry
  // held to them.
  bool CheckStoredNotes(const std::vector<TWatchEntry>& entries, uint64_t& notes) {
    TStatement insert;
    if (!insert.Prepare(db_,
                        "INSERT OR IGNORE INTO watch_hits(entry_id, serial_key, file_id, row,"
                        " found_at) VALUES (?, ?, ?, ?, ?)"))
      return Fail(Message());
    std::vector<TNoteAt> found;
    // A note already stored is found when the entry is added: at its addedAt.
    const auto hit = [&](const TWatchEntry& entry, std::string_view key, int64_t file,
                         uint64_t row) {
      sqlite3_stmt* s = insert.get();
      sqlite3_bind_int64(s, 1, entry.id);
      BindText(s, 2, key);
      sqlite3_bind_int64(s, 3, file);
      sqlite3_bind_int64(s, 4, static_cast<int64_t>(row));
      sqlite3_bind_int64(s, 5, entry.addedAt);
      const int rc = sqlite3_step(s);
      sqlite3_reset(s);
      found.push_back({file, row});
      return rc == SQLITE_DONE || Fail(Message());
    };
    if (kSerialIndex && entries.size() > kWatchScanEntries) {
      if (!ScanForWatch(entries, hit)) return false;
    } else {
      for (const TWatchEntry& e : entries) {
        TFindQuery q;
        q.pattern = CompileSerialPattern(e.pattern);
        q.currency = e.currency;
        q.denomination = e.denomination;
        if (!FindKeys(q, [&](std::string_view key, int64_t file, uint64_t row) {
              return hit(e, key, file, row);
            }))
          return false;
      }
    }
    std::sort(found.begin(), found.end());
    notes = static_cast<uint64_t>(std::unique(found.begin(), found.end()) - found.begin());
    return true;
  }

  // Calls f(serial key, file, row) with each note `find` would find for
  // `q`, in no particular order; f returns false to fail.
  template <class F>
  bool FindKeys(const TFindQuery& q, F&& f) {
    const TSerialIndexPlan plan = IndexPlan(q);
    if (plan.Indexed() && !IndexedMatches(q, plan)) return false;
    const TFindSql sql = FindSql(q, plan.Indexed());
    TStatement s;
    if (!sql.Prepare(db_, s, false)) return Fail(Message());
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      if (!f(ColumnText(s.get(), kSerialKey), sqlite3_column_int64(s.get(), kFileId),
             static_cast<uint64_t>(sqlite3_column_int64(s.get(), kRow))))
        return false;
    }
  }

  template <class F>
  bool ScanForWatch(const std::vector<TWatchEntry>& entries, F&& hit) {
    std::vector<TWatchEntry> serialsOnly = entries;
    std::map<int64_t, const TWatchEntry*> byId;
    for (size_t i = 0; i < entries.size(); ++i) {
      serialsOnly[i].currency.reset();
      serialsOnly[i].denomination.reset();
      byId[entries[i].id] = &entries[i];
    }
    const TWatchMatcher matcher(serialsOnly);
    TStatement serials, note;
    if (!serials.Prepare(db_, "SELECT file_id, chunk, serials FROM file_serials"
                              " ORDER BY file_id, chunk") ||
        !note.Prepare(db_, "SELECT currency, value FROM notes"
                           " WHERE serial_key = ? AND file_id = ? AND row = ?"))
      return Fail(Message());
    std::vector<int64_t> ids;
    bool ok = true, damaged = false;
    for (;;) {
      const int rc = sqlite3_step(serials.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      const int64_t fileId = sqlite3_column_int64(serials.get(), 0);
      ForEachSerial(serials.get(), 1, [&](uint64_t row, std::string_view key) {
        ids.clear();
        if (ok) matcher.Match(key, {}, 0, ids);
        bool read = false;
        std::string currency;
        uint64_t value = 0;
        for (const int64_t id : ids) {
          const TWatchEntry& e = *byId.at(id);
          if ((e.currency || e.denomination) && !read) {
            sqlite3_stmt* s = note.get();
            BindText(s, 1, key);
            sqlite3_bind_int64(s, 2, fileId);
            sqlite3_bind_int64(s, 3, static_cast<int64_t>(row));
            const int step = sqlite3_step(s);
            if (step == SQLITE_ROW) {
              currency = UpperAscii(ColumnText(s, 0));
              value = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
            }
            sqlite3_reset(s);
            if (step != SQLITE_ROW) {
              ok = Fail(step == SQLITE_DONE ? path_ + ": the index of serials is damaged"
                                            : Message());
              return;
            }
            read = true;
          }
          if ((e.currency && UpperAscii(*e.currency) != currency) ||
              (e.denomination && *e.denomination != value))
            continue;
          if (!(ok = hit(e, key, fileId, row))) return;
        }
      }, damaged);
      if (damaged) return Damaged();
      if (!ok) return false;
    }
  }

  std::unique_ptr<TWatchMatcher> watch_;  // the list as the last file found it
  std::pair<int64_t, int64_t> watchSignature_{-1, -1};
  TFileWatch fileWatch_;
  int64_t fileFoundAt_ = 0;

  // An import dirties pages of the notes all over the archive: its cache grows with
  // the archive (an eighth of the file on top of 256 MiB, at most 1 GiB,
  // taken only as it fills) so that they are written once per file. A fresh
  // archive keeps the smaller one: filling a large cache costs more than it
  // saves there. A search needs little: it reads each page about once, and
  // memory a cache takes afresh costs a page fault per 4 KiB, where a small
  // one reuses its own (a search through the index of runs reads hundreds of
  // pages from all over the file).
  static int64_t CacheKiB(TOpenMode mode, const struct stat& st) {
    if (mode != TOpenMode::Create) return 2048;
    return std::min<int64_t>(262144 + st.st_size / 8 / 1024, 1048576);
  }
  TFileStep Failed(std::string message) {
    Fail(std::move(message));
    return TFileStep::Failed;
  }
  std::string Message() const { return path_ + ": " + sqlite3_errmsg(db_); }

  bool Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = path_ + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }

  // The stored version, 0 when the file has no archive tables at all.
  bool ReadVersion(int& version) {
    version = 0;
    TStatement s;
    if (!s.Prepare(db_, "SELECT value FROM meta WHERE key = 'schema_version'")) {
      if (sqlite3_errcode(db_) == SQLITE_ERROR) return true;  // no meta table
      return Fail(Message());
    }
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) version = std::atoi(std::string(ColumnText(s.get(), 0)).c_str());
    else if (rc != SQLITE_DONE) return Fail(Message());
    return true;
  }

  bool CheckSchema() {
    int version = 0;
    if (!ReadVersion(version) || !SchemaAccepted(path_, version, true, kSchemaVersion)) return false;
    return version == kSchemaVersion || CreateSchema();
  }

  // Version 3 compresses the blocks of pictures: the table of dictionaries
  // comes with the schema, and an archive of version 2 marks each block it
  // has as written before (dict_id NULL). Those blocks stay as they are.
  bool AddPictureDictionaries(int version) {
    return version != 2 || Exec("ALTER TABLE pictures ADD COLUMN dict_id INTEGER");
  }

  // Makes the tables of a new archive, or brings an older one up to date,
  // in one transaction.
  bool CreateSchema() {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    int version = 0;
    bool ok = ReadVersion(version) && SchemaAccepted(path_, version, false, kSchemaVersion);
    if (ok && version < kSchemaVersion) {
      if (version == 1) ok = Exec("ALTER TABLE notes RENAME TO notes_v1");
      for (const char* sql : kSchema) ok = ok && Exec(sql);
      ok = ok && ChainOlderAudit();
      ok = ok && AddPictureDictionaries(version);
      // Version 10 keeps what a file that grows is checked by.
      ok = ok && (SqliteAddFileGrowthColumns(db_) || Fail(Message()));
      if (version == 1) ok = ok && MoveVersion1Notes() && Exec("DROP TABLE notes_v1");
      if (version > 0 && version < 9) ok = ok && NoteTimesAsWallClock();  // zone seconds before 9
      if (kSerialIndex) ok = ok && AddSerialIndex(version);
      TStatement s;
      ok = ok && s.Prepare(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES ('schema_version', ?)");
      if (ok) {
        sqlite3_bind_int(s.get(), 1, kSchemaVersion);
        ok = sqlite3_step(s.get()) == SQLITE_DONE || Fail(Message());
      }
    }
    if (!ok) {
      RollbackFile();
      return false;
    }
    return Exec("COMMIT");
  }

  // Writes every run again from the serials in file_serials, each file's
  // with its neighbours' in file order.
  bool RewriteRuns() {
    return Exec("DELETE FROM serial_runs") && Exec("DELETE FROM index_pending") &&
           Exec("INSERT INTO index_pending(file_id, notes)"
                " SELECT id, notes FROM files WHERE notes > 0") &&
           IndexPending(true);
  }

  // Whether a version 4 to 6 archive may have, or be about to have, a row
  // of runs that spans a file with rows of its own: files that waited in
  // index_pending while such a file came were later written in rows with
  // the files after it, keyed by the first of them. It takes a file of
  // kGroupNotes notes or more with a shorter one before it, and a shorter
  // one after it or one still waiting before it. Read from the files alone,
  // never the rows: an archive without such a file is left as it is.
  bool RowsMaySpanAFile(bool& may) {
    // One pass over the files for the first and last shorter one, one for
    // the longer ones between them.
    const std::string n = std::to_string(kGroupNotes);
    const std::string shorter = "FROM files WHERE notes BETWEEN 1 AND " + n + " - 1";
    TStatement s;
    if (!s.Prepare(db_, "SELECT EXISTS(SELECT 1 FROM files l WHERE l.notes >= " + n +
                            " AND l.id > (SELECT min(id) " + shorter + ")"
                            " AND (l.id < (SELECT max(id) " + shorter + ")"
                            " OR l.id > (SELECT min(file_id) FROM index_pending)))") ||
        sqlite3_step(s.get()) != SQLITE_ROW)
      return Fail(Message());
    may = sqlite3_column_int(s.get(), 0) != 0;
    return true;
  }

  // The index of serial runs, made for a new archive, or for one of an
  // older version and the notes already in it. Version 3 kept the serials
  // as they are now, and each file's runs in rows of its own: those are
  // written again, shared; so are those of an archive of version 4 to 6
  // whose rows may span a file's own. Otherwise an archive that has the
  // index as it is now keeps it.
  bool AddSerialIndex(int version) {
    TStatement had;
    if (!had.Prepare(db_, "SELECT 1 FROM sqlite_schema WHERE name = 'serial_runs'"))
      return Fail(Message());
    const int rc = sqlite3_step(had.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(Message());
    const bool serials = rc == SQLITE_ROW;
    if (serials && version != 3) {
      bool may = false;
      return RowsMaySpanAFile(may) && (!may || RewriteRuns());
    }
    for (const char* sql : kSerialIndexSchema)
      if (!Exec(sql)) return false;
    if (serials) return RewriteRuns();
    TStatement notes, pending;
    if (!notes.Prepare(db_, "SELECT file_id, row, serial_key FROM notes ORDER BY file_id, row") ||
        !pending.Prepare(db_, "INSERT INTO index_pending(file_id, notes) VALUES (?, ?)") ||
        !PrepareIndexInserts())
      return Fail(Message());
    // Each file's serials, then the runs of all of them.
    TIndexBuilder index;
    const auto store = [&] {
      if (!index.inOrder) return Fail(path_ + ": the notes of a file came out of order");
      if (!StoreSerials(index.file, index)) return false;
      sqlite3_bind_int64(pending.get(), 1, index.file);
      sqlite3_bind_int64(pending.get(), 2, static_cast<int64_t>(index.notes));
      const int rc = sqlite3_step(pending.get());
      sqlite3_reset(pending.get());
      index.Clear();
      return rc == SQLITE_DONE || Fail(Message());
    };
    for (;;) {
      const int rc = sqlite3_step(notes.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Fail(Message());
      const int64_t id = sqlite3_column_int64(notes.get(), 0);
      if (id != index.file && index.notes > 0 && !store()) return false;
      index.file = id;
      index.AddSerial(static_cast<uint64_t>(sqlite3_column_int64(notes.get(), 1)),
                      ColumnText(notes.get(), 2));
    }
    return (index.notes == 0 || store()) && IndexPending(true);
  }

  // Before version 7 a note's time was the seconds of its reading in the zone
  // it was imported in, which the archive does not know; its text is that
  // reading, which gives the wall-clock seconds exactly ('%s' of a text reads
  // it as UTC). A text SQLite cannot read (a year past 9999) has its seconds
  // read in this process's zone instead, the best there is.
  bool NoteTimesAsWallClock() {
    return Exec(
        "UPDATE notes SET time_s = coalesce(CAST(strftime('%s', time_text) AS INTEGER),"
        " CAST(strftime('%s', time_s, 'unixepoch', 'localtime') AS INTEGER), time_s)"
        " WHERE time_s IS NOT NULL");
  }

  // The notes of a version 1 archive go into the present tables as an
  // import would have put them there.
  bool MoveVersion1Notes() {
    TStatement rows;
    if (!rows.Prepare(db_,
                      "SELECT file_id, row, serial_key, serial, value, currency, edition, time_s,"
                      " time_text, result, result_text, machine, variant, picture"
                      " FROM notes_v1 ORDER BY id") ||
        !PrepareInserts())
      return Fail(Message());
    encoder_.BeginFile(1);
    TArchiveNote n;
    sqlite3_stmt* r = rows.get();
    for (;;) {
      const int rc = sqlite3_step(r);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return Fail(Message());
      n.row = static_cast<uint64_t>(sqlite3_column_int64(r, 1));
      n.serialKey = ColumnText(r, 2);
      n.serial = ColumnText(r, 3);
      n.value = static_cast<uint64_t>(sqlite3_column_int64(r, 4));
      n.currency = ColumnText(r, 5);
      n.edition = ColumnText(r, 6);
      n.time = sqlite3_column_type(r, 7) == SQLITE_NULL ? -1 : sqlite3_column_int64(r, 7);
      n.timeText = ColumnText(r, 8);
      n.result = sqlite3_column_int(r, 9);
      n.resultText = ColumnText(r, 10);
      n.machine = ColumnText(r, 11);
      n.variant = sqlite3_column_int(r, 12);
      const void* picture = sqlite3_column_blob(r, 13);
      n.picture = std::string_view(static_cast<const char*>(picture),
                                   picture ? static_cast<size_t>(sqlite3_column_bytes(r, 13)) : 0);
      if (!InsertNote(n, sqlite3_column_int64(r, 0))) return false;
    }
    return encoder_.EndFile() || PictureFailed();
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  TStatement insertNote_, insertPicture_, insertRun_, insertSerials_, selectRuns_, runBytes_;
  TIndexThread indexer_;
  TPictureEncoder encoder_;
  TPictureDecoder decoder_;
  int64_t fileId_ = 0;
  TArchiveFile file_;  // the one being imported
  TFileTallies tallies_;
};

}  // namespace

std::unique_ptr<TArchive> OpenSqliteArchive(const std::string& path, TOpenMode mode,
                                            std::string& error) {
  auto archive = std::make_unique<TSqliteArchive>(path);
  if (!archive->Open(mode)) {
    error = archive->Error();
    return nullptr;
  }
  return archive;
}

bool ExplainSqliteFind(const std::string& path, const TFindQuery& query, std::string& plan,
                       std::string& error) {
  TSqliteArchive archive(path);
  if (!archive.Open(TOpenMode::Existing) || !archive.Explain(query, plan)) {
    error = archive.Error();
    return false;
  }
  return true;
}
