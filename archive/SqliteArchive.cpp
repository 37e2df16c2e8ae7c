// The archive in an SQLite file: WAL so that searches read while a file is
// imported, a busy timeout so that two imports into one file take turns,
// one transaction per file.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

#include "Archive.h"
#include "PicturePack.h"

namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS files("
    " id INTEGER PRIMARY KEY, path TEXT NOT NULL, size INTEGER NOT NULL,"
    " sha256 BLOB UNIQUE, variant INTEGER NOT NULL, imported_at INTEGER NOT NULL,"
    " notes INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS notes("
    " id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, row INTEGER NOT NULL,"
    " serial_key TEXT NOT NULL, serial TEXT NOT NULL, value INTEGER NOT NULL,"
    " currency TEXT NOT NULL, edition TEXT NOT NULL, time_s INTEGER, time_text TEXT NOT NULL,"
    " result INTEGER NOT NULL, result_text TEXT NOT NULL, machine TEXT NOT NULL,"
    " variant INTEGER NOT NULL, picture BLOB)",
    // Everything a search shows is in the serial index as well, so a search
    // by serial (exact, prefix or any pattern) reads the index alone, never
    // the rows with their pictures.
    "CREATE INDEX IF NOT EXISTS notes_serial ON notes(serial_key, time_s, file_id, row, serial,"
    " value, currency, edition, time_text, result, result_text, machine, variant)",
    "CREATE INDEX IF NOT EXISTS notes_time ON notes(time_s)",
    // Per file, how many notes of each currency, value and result: the
    // totals never read the notes themselves.
    "CREATE TABLE IF NOT EXISTS tallies("
    " file_id INTEGER NOT NULL, currency TEXT NOT NULL, value INTEGER NOT NULL,"
    " result INTEGER NOT NULL, result_text TEXT NOT NULL, notes INTEGER NOT NULL)",
};

// The rest of a pattern after its literal prefix is checked by this function.
void MatchFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const auto text = [](sqlite3_value* v) {
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  sqlite3_result_int(context, SerialMatches(text(args[0]), text(args[1])) ? 1 : 0);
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

class TSqliteArchive : public TArchive {
 public:
  explicit TSqliteArchive(std::string path) : path_(std::move(path)) {}
  ~TSqliteArchive() override {
    insertNote_.Clear();
    if (db_) sqlite3_close_v2(db_);
  }

  bool Open(TOpenMode mode) {
    // No allocation statistics: they cost a global mutex on every allocation.
    static const bool configured = [] {
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
      return true;
    }();
    (void)configured;
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) {
      if (mode == TOpenMode::Existing) return Fail(path_ + ": no such archive");
      st.st_size = 0;
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == TOpenMode::Create) flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      return Fail(path_ + ": cannot be opened: " + sqlite3_errmsg(db_));
    sqlite3_extended_result_codes(db_, 1);
    // An import of a big file holds the write lock for a while: a second
    // importer waits its turn rather than failing.
    sqlite3_busy_timeout(db_, 600000);
    // Pages of 16 KiB: a note with its picture is 0.6 to 2 KiB, and fewer,
    // larger pages make fewer writes. Only a new, empty file takes it.
    if (!Exec("PRAGMA page_size=16384") || !Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") ||
        !Exec(("PRAGMA cache_size=-" + std::to_string(CacheKiB(mode, st))).c_str()))
      return Fail(path_ + ": not an archive: " + error_);
    sqlite3_create_function(db_, "quorlin_match", 2,
                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            MatchFunction, nullptr, nullptr);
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
    tallies_.clear();
    if (!Exec("BEGIN IMMEDIATE")) return TFileStep::Failed;
    // Another importer may have taken the same file while this one waited.
    bool present = false;
    if (!file.sha256.empty() && !HasFile(file.sha256, present)) {
      RollbackFile();
      return TFileStep::Failed;
    }
    if (present) {
      RollbackFile();
      return TFileStep::AlreadyPresent;
    }
    TStatement s;
    if (!s.Prepare(db_,
                   "INSERT INTO files(path, size, sha256, variant, imported_at) "
                   "VALUES (?, ?, ?, ?, ?)")) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    BindText(s.get(), 1, file.path);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(file.size));
    if (file.sha256.empty())
      sqlite3_bind_null(s.get(), 3);  // set at the commit
    else
      sqlite3_bind_blob(s.get(), 3, file.sha256.data(), static_cast<int>(file.sha256.size()),
                        SQLITE_STATIC);
    sqlite3_bind_int(s.get(), 4, file.variant);
    sqlite3_bind_int64(s.get(), 5, file.importedAt);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    fileId_ = sqlite3_last_insert_rowid(db_);
    if (!insertNote_ &&
        !insertNote_.Prepare(db_,
                             "INSERT INTO notes(file_id, row, serial_key, serial, value, currency,"
                             " edition, time_s, time_text, result, result_text, machine, variant,"
                             " picture) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)")) {
      Fail(Message());
      RollbackFile();
      return TFileStep::Failed;
    }
    return TFileStep::Ok;
  }

  bool AddNote(const TArchiveNote& n) override {
    sqlite3_stmt* s = insertNote_.get();
    sqlite3_bind_int64(s, 1, fileId_);
    sqlite3_bind_int64(s, 2, static_cast<int64_t>(n.row));
    BindText(s, 3, n.serialKey);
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
    if (n.picture.empty())
      sqlite3_bind_null(s, 14);
    else
      sqlite3_bind_blob(s, 14, n.picture.data(), static_cast<int>(n.picture.size()),
                        SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return Fail(Message());
    TTally& t = tallies_[{n.currency, n.value, n.result}];
    if (t.notes++ == 0) t.resultText = n.resultText;
    return true;
  }

  TFileStep CommitFile(const std::string& sha256, uint64_t noteCount) override {
    bool present = false;
    if (!HasFile(sha256, present)) return TFileStep::Failed;
    if (present) return TFileStep::AlreadyPresent;
    TStatement update, tally;
    if (!update.Prepare(db_, "UPDATE files SET notes = ?, sha256 = ? WHERE id = ?") ||
        !tally.Prepare(db_,
                       "INSERT INTO tallies(file_id, currency, value, result, result_text, notes)"
                       " VALUES (?, ?, ?, ?, ?, ?)"))
      return Failed(Message());
    sqlite3_bind_int64(update.get(), 1, static_cast<int64_t>(noteCount));
    sqlite3_bind_blob(update.get(), 2, sha256.data(), static_cast<int>(sha256.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(update.get(), 3, fileId_);
    if (sqlite3_step(update.get()) != SQLITE_DONE) return Failed(Message());
    for (const auto& [key, t] : tallies_) {
      sqlite3_bind_int64(tally.get(), 1, fileId_);
      BindText(tally.get(), 2, std::get<0>(key));
      sqlite3_bind_int64(tally.get(), 3, static_cast<int64_t>(std::get<1>(key)));
      sqlite3_bind_int(tally.get(), 4, std::get<2>(key));
      BindText(tally.get(), 5, t.resultText);
      sqlite3_bind_int64(tally.get(), 6, static_cast<int64_t>(t.notes));
      const int rc = sqlite3_step(tally.get());
      sqlite3_reset(tally.get());
      if (rc != SQLITE_DONE) return Failed(Message());
    }
    return Exec("COMMIT") ? TFileStep::Ok : TFileStep::Failed;
  }

  void RollbackFile() override {
    const std::string saved = error_;
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
    error_ = saved;
  }

  bool Find(const TFindQuery& q, const std::function<bool(const TFoundNote&)>& row) override {
    std::string sql =
        "SELECT f.path, n.row, n.serial, n.value, n.currency, n.edition, n.time_text,"
        " n.result_text, n.machine, n.variant";
    sql += q.pictures ? ", n.picture" : ", NULL";
    sql += " FROM notes n JOIN files f ON f.id = n.file_id WHERE 1";
    // Each condition adds its text and binds its value: nothing a user typed
    // becomes SQL.
    std::vector<std::function<void(sqlite3_stmt*, int)>> binds;
    const auto bindText = [&](std::string text) {
      binds.push_back([text = std::move(text)](sqlite3_stmt* s, int i) {
        sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      });
    };
    const auto bindInt = [&](int64_t v) {
      binds.push_back([v](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, v); });
    };
    const TSerialPattern& p = q.pattern;
    if (p.exact) {
      sql += " AND n.serial_key = ?";
      bindText(p.prefix);
    } else {
      if (!p.prefix.empty()) {
        sql += " AND n.serial_key >= ?";
        bindText(p.prefix);
        if (!p.upperBound.empty()) {
          sql += " AND n.serial_key < ?";
          bindText(p.upperBound);
        }
      }
      if (p.text.find_first_not_of('*', p.prefix.size()) != std::string::npos) {
        sql += " AND quorlin_match(?, n.serial_key)";
        bindText(p.text);
      }
    }
    if (q.from) {
      sql += " AND n.time_s >= ?";
      bindInt(*q.from);
    }
    if (q.to) {
      sql += " AND n.time_s <= ?";
      bindInt(*q.to);
    }
    if (q.denomination) {
      sql += " AND n.value = ?";
      bindInt(static_cast<int64_t>(*q.denomination));
    }
    if (q.currency) {
      sql += " AND upper(n.currency) = ?";
      bindText(UpperAscii(*q.currency));
    }
    if (q.result) {
      sql += " AND n.result = ?";
      bindInt(*q.result);
    }
    if (q.machine) {
      sql += " AND instr(upper(n.machine), ?) > 0";
      bindText(UpperAscii(*q.machine));
    }
    // Any serial in the pattern: the unary + keeps the planner from walking
    // the time index (and the rows, pictures and all) for the order; the
    // serial index, which holds everything shown, is searched or scanned
    // instead and its matches sorted. Every note: in time order as it stands.
    const bool bySerial = p.text.find_first_not_of('*') != std::string::npos;
    sql += bySerial ? " ORDER BY +n.time_s NULLS FIRST, f.path, n.row"
                    : " ORDER BY n.time_s NULLS FIRST, f.path, n.row";
    TStatement s;
    if (!s.Prepare(db_, sql)) return Fail(Message());
    for (size_t i = 0; i < binds.size(); ++i) binds[i](s.get(), static_cast<int>(i + 1));
    TFoundNote found;
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(Message());
      sqlite3_stmt* r = s.get();
      found.path = ColumnText(r, 0);
      found.row = static_cast<uint64_t>(sqlite3_column_int64(r, 1));
      found.serial = ColumnText(r, 2);
      found.value = static_cast<uint64_t>(sqlite3_column_int64(r, 3));
      found.currency = ColumnText(r, 4);
      found.edition = ColumnText(r, 5);
      found.timeText = ColumnText(r, 6);
      found.resultText = ColumnText(r, 7);
      found.machine = ColumnText(r, 8);
      found.variant = sqlite3_column_int(r, 9);
      const void* blob = sqlite3_column_blob(r, 10);
      found.picture.clear();
      if (blob &&
          !UnpackPicture(std::string_view(static_cast<const char*>(blob),
                                          static_cast<size_t>(sqlite3_column_bytes(r, 10))),
                         found.variant == kWrfVariant, found.picture))
        return Fail(path_ + ": a stored picture is damaged");
      if (!row(found)) return true;
    }
  }

  bool Stats(TArchiveStats& stats) override {
    stats = {};
    TStatement files, groups;
    if (!files.Prepare(db_, "SELECT count(*), coalesce(sum(notes), 0) FROM files") ||
        !groups.Prepare(db_,
                        "SELECT currency, value, result, min(result_text), sum(notes) FROM tallies"
                        " GROUP BY currency, value, result ORDER BY currency, value, result"))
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

 private:
  struct TTally {
    uint64_t notes = 0;
    std::string resultText;
  };

  // An import dirties index pages all over the archive: its cache grows with
  // the archive (an eighth of the file on top of 256 MiB, at most 1 GiB,
  // taken only as it fills) so that they are written once per file. A fresh
  // archive keeps the smaller one: filling a large cache costs more than it
  // saves there. A search needs little.
  static int64_t CacheKiB(TOpenMode mode, const struct stat& st) {
    if (mode != TOpenMode::Create) return 65536;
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

  bool VersionAccepted(int version) { return SchemaAccepted(path_, version, false); }

  bool CheckSchema() {
    int version = 0;
    return ReadVersion(version) && SchemaAccepted(path_, version, true);
  }

  bool CreateSchema() {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    int version = 0;
    bool ok = ReadVersion(version) && VersionAccepted(version);
    if (ok && version == 0) {
      for (const char* sql : kSchema) ok = ok && Exec(sql);
      TStatement s;
      ok = ok && s.Prepare(db_, "INSERT INTO meta(key, value) VALUES ('schema_version', ?)");
      if (ok) {
        sqlite3_bind_int(s.get(), 1, kArchiveSchemaVersion);
        ok = sqlite3_step(s.get()) == SQLITE_DONE || Fail(Message());
      }
    }
    if (!ok) {
      RollbackFile();
      return false;
    }
    return Exec("COMMIT");
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  TStatement insertNote_;
  int64_t fileId_ = 0;
  std::map<std::tuple<std::string, uint64_t, int>, TTally> tallies_;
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
