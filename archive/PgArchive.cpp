// The archive in a PostgreSQL database, for a bank's scale: notes partitioned
// by month of their time stamp (a partition is made when a file first needs
// it), a byte-ordered serial index that exact and prefix searches use, a
// trigram index of the folded serial for patterns with a run of known
// characters anywhere and for tolerant searches, COPY in binary for the
// notes, one transaction per file, and files known by a unique hash so that
// two cash centres importing the same file at once import it once.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Archive.h"
#include "AuditChain.h"
#include "Duplicates.h"
#include "Dups.h"
#include "Libpq.h"
#include "PicturePack.h"
#include "WatchList.h"

namespace {

// The schema this program writes.
constexpr int kSchemaVersion = 7;
// The version whose upgrade chains the audit trail's entries written before.
constexpr int kChainedAuditVersion = 5;

// The serial key with each group of characters sorters read for each other
// folded to one of them, as FoldConfusables does (the key is already upper
// case). Searches write it exactly so, for the planner to match it to the
// index over it.
constexpr const char* kFoldedKey = "translate(serial_key, 'ODQILZSGBV', '000112568U')";

// Taken (for the length of a transaction) while the schema or a partition is made.
constexpr const char* kDdlLock = "SELECT pg_advisory_xact_lock(7381215900431)";
// Taken by an append to the audit trail: two writers take turns, and each
// chains its entries to the last one the other committed.
constexpr const char* kAuditLock = "SELECT pg_advisory_xact_lock(7381215900432)";

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key text PRIMARY KEY, value text NOT NULL)",
    // Paths are bytes: a Linux file name need not be UTF-8.
    "CREATE TABLE IF NOT EXISTS files("
    " id bigserial PRIMARY KEY, path bytea NOT NULL, size bigint NOT NULL,"
    " sha256 bytea UNIQUE, variant smallint NOT NULL, imported_at bigint NOT NULL,"
    " notes bigint NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS notes("
    " file_id bigint NOT NULL, row bigint NOT NULL,"
    " serial_key text COLLATE \"C\" NOT NULL, serial text NOT NULL, value bigint NOT NULL,"
    " currency text NOT NULL, edition text NOT NULL, time_s bigint, time_text text NOT NULL,"
    " result smallint NOT NULL, result_text text NOT NULL, machine text NOT NULL,"
    " variant smallint NOT NULL, picture bytea)"
    " PARTITION BY RANGE (time_s)",
    "CREATE INDEX IF NOT EXISTS notes_serial ON notes(serial_key)",
    "CREATE INDEX IF NOT EXISTS notes_time ON notes(time_s)",
    // Notes without a time stamp. Its check lets a new month be attached
    // without scanning it.
    "CREATE TABLE IF NOT EXISTS notes_none PARTITION OF notes"
    " (CONSTRAINT notes_none_time CHECK (time_s IS NULL)) DEFAULT",
    "CREATE TABLE IF NOT EXISTS tallies("
    " file_id bigint NOT NULL REFERENCES files(id), currency text NOT NULL,"
    " value bigint NOT NULL, result smallint NOT NULL, result_text text NOT NULL,"
    " notes bigint NOT NULL)",
};

// What each version adds to the one before, from version 1 on: an archive of
// an older version is brought up to date when this program first opens it.
// Version 2: the folded serial's trigram index, on the partitioned table so
// that every month partition, attached now or later, has its own. Version 3:
// the watch list, its entries (ids never used again) and their hits, a note
// named by its file, row and serial key (which the serial index finds in
// each month); an entry removed takes its hits with it. Version 4: the
// service's accounts and its audit trail, which triggers keep append-only.
// Version 5: each audit entry's hash, chained to the one before
// (AuditChain.h); the entries written before are chained by the upgrade.
// Version 6: a note's time as its wall-clock reading (WallClockSeconds), not
// the seconds of that reading in the importer's zone (NoteTimesAsWallClock).
// Version 7: what a file that grows is checked by (its records and head), and
// the entries of the records it gained after its import (`grows`).
const std::vector<std::vector<std::string>>& Upgrades() {
  static const std::vector<std::vector<std::string>> upgrades = {
      {},  // to version 1: the tables themselves (kSchema)
      {"CREATE EXTENSION IF NOT EXISTS pg_trgm",
       std::string("CREATE INDEX IF NOT EXISTS notes_serial_fold ON notes USING gin (") +
           kFoldedKey + " gin_trgm_ops)"},
      {"CREATE TABLE IF NOT EXISTS watch_entries("
       " id bigserial PRIMARY KEY, pattern text NOT NULL, currency text, denomination bigint,"
       " reason text NOT NULL, added_at bigint NOT NULL, added_by text NOT NULL)",
       "CREATE TABLE IF NOT EXISTS watch_hits("
       " entry_id bigint NOT NULL REFERENCES watch_entries(id) ON DELETE CASCADE,"
       " file_id bigint NOT NULL, row bigint NOT NULL, serial_key text COLLATE \"C\" NOT NULL,"
       " found_at bigint NOT NULL, PRIMARY KEY(entry_id, file_id, row))",
       "CREATE INDEX IF NOT EXISTS watch_hits_found ON watch_hits(found_at)"},
      {"CREATE TABLE IF NOT EXISTS accounts("
       " name text PRIMARY KEY, role text NOT NULL, hash text NOT NULL, created_at bigint NOT NULL)",
       "CREATE TABLE IF NOT EXISTS audit("
       " id bigserial PRIMARY KEY, at bigint NOT NULL, user_name text NOT NULL,"
       " client text NOT NULL, action text NOT NULL, pattern text NOT NULL,"
       " filters text NOT NULL, reason text NOT NULL, results bigint)",
       "CREATE INDEX IF NOT EXISTS audit_at ON audit(at)",
       "CREATE OR REPLACE FUNCTION audit_refuse() RETURNS trigger LANGUAGE plpgsql AS"
       " $$BEGIN RAISE EXCEPTION 'the audit trail cannot be changed'; END$$",
       "CREATE OR REPLACE TRIGGER audit_no_change BEFORE UPDATE OR DELETE ON audit"
       " FOR EACH STATEMENT EXECUTE FUNCTION audit_refuse()",
       "CREATE OR REPLACE TRIGGER audit_no_truncate BEFORE TRUNCATE ON audit"
       " FOR EACH STATEMENT EXECUTE FUNCTION audit_refuse()"},
      {"ALTER TABLE audit ADD COLUMN IF NOT EXISTS hash bytea"},
      {},  // to version 6: NoteTimesAsWallClock
      {"ALTER TABLE files ADD COLUMN IF NOT EXISTS records bigint",
       "ALTER TABLE files ADD COLUMN IF NOT EXISTS head bytea",
       "ALTER TABLE files ADD COLUMN IF NOT EXISTS grows bigint",
       "CREATE INDEX IF NOT EXISTS files_path ON files(path)"},
  };
  return upgrades;
}

constexpr const char* kCopyColumns =
    "COPY notes(file_id, row, serial_key, serial, value, currency, edition, time_s, time_text,"
    " result, result_text, machine, variant, picture) FROM STDIN WITH (FORMAT binary)";
constexpr int16_t kCopyFields = 14;

// Set once libpq is loaded, before any connection is made.
const TLibpq* gLibpq = nullptr;
const TLibpq& Pq() { return *gLibpq; }

using TResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

TResult Wrap(PGresult* r) { return TResult(r, [](PGresult* p) { Pq().PQclear(p); }); }

// Parameters of one statement, all sent as text but bytea, sent as bytes.
class TParams {
 public:
  void Text(std::string v) { Add(std::move(v), 0); }
  void Bytes(std::string v) { Add(std::move(v), 1); }
  void Null() {
    Add({}, 0);
    nulls_.push_back(values_.size() - 1);
  }
  void Int(int64_t v) { Text(std::to_string(v)); }
  int Next() const { return static_cast<int>(values_.size()) + 1; }
  std::string Ref() const {
    std::string ref(1, '$');
    ref += std::to_string(Next());
    return ref;
  }

  PGresult* Exec(PGconn* conn, const std::string& sql, int resultFormat) {
    Pointers();
    return Pq().PQexecParams(conn, sql.c_str(), static_cast<int>(values_.size()), nullptr,
                        pointers_.data(), lengths_.data(), formats_.data(), resultFormat);
  }
  int Send(PGconn* conn, const std::string& sql, int resultFormat) {
    Pointers();
    return Pq().PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values_.size()), nullptr,
                             pointers_.data(), lengths_.data(), formats_.data(), resultFormat);
  }

 private:
  void Add(std::string v, int format) {
    values_.push_back(std::move(v));
    formats_.push_back(format);
  }
  void Pointers() {
    pointers_.clear();
    lengths_.clear();
    for (const std::string& v : values_) {
      pointers_.push_back(v.c_str());
      lengths_.push_back(static_cast<int>(v.size()));
    }
    for (size_t i : nulls_) pointers_[i] = nullptr;
  }
  std::vector<std::string> values_;
  std::vector<int> formats_, lengths_;
  std::vector<const char*> pointers_;
  std::vector<size_t> nulls_;
};

// " AND column >= from AND column <= to", each bound where given (inclusive).
void AddTimeRange(std::string& sql, TParams& p, const char* column, std::optional<int64_t> from,
                  std::optional<int64_t> to) {
  if (from) {
    sql += std::string(" AND ") + column + " >= " + p.Ref();
    p.Int(*from);
  }
  if (to) {
    sql += std::string(" AND ") + column + " <= " + p.Ref();
    p.Int(*to);
  }
}

uint64_t BigEndian64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

class TPgArchive : public TArchive {
 public:
  TPgArchive(std::string url) : url_(std::move(url)), shown_(MaskedDb(url_)) {}
  ~TPgArchive() override {
    if (conn_) Pq().PQfinish(conn_);
  }

  bool Open(TOpenMode mode) {
    std::string why;
    if (!(gLibpq = LoadLibpq(why))) return Fail(shown_ + ": " + why);
    conn_ = Pq().PQconnectdb(url_.c_str());
    if (!conn_ || Pq().PQstatus(conn_) != CONNECTION_OK)
      return Fail(shown_ + ": cannot connect: " + ConnMessage());
    Pq().PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    if (Pq().PQsetClientEncoding(conn_, "UTF8") != 0)
      return Fail(shown_ + ": cannot use UTF-8: " + ConnMessage());
    // The archive's queries are short, and a trigram lookup's estimate is
    // always high: on a server's defaults the planner would compile the
    // query (JIT) and start parallel workers for it, which took two thirds
    // of a search's time. One round trip, whatever the server or PGOPTIONS
    // say.
    if (!Exec("SET jit = off; SET max_parallel_workers_per_gather = 0")) return false;
    return mode == TOpenMode::Create ? CreateSchema() : CheckSchema();
  }

  bool HasFile(const std::string& sha256, bool& present) override {
    TParams p;
    p.Bytes(sha256);
    TResult r = Wrap(p.Exec(conn_, "SELECT 1 FROM files WHERE sha256 = $1", 0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    present = Pq().PQntuples(r.get()) > 0;
    return true;
  }

  bool WantsMonths() const override { return true; }

  bool PrepareMonths(const std::vector<int64_t>& monthStarts) override {
    std::vector<int64_t> missing;
    for (int64_t m : monthStarts)
      if (!months_.count(m)) missing.push_back(m);
    if (missing.empty()) return true;
    // Each partition is made and attached in its own short transaction, before
    // the file's: attaching takes only a light lock on the notes, so searches
    // and other imports go on meanwhile.
    for (int64_t m : missing) {
      if (!Exec("BEGIN") || !Exec(kDdlLock) || !MakeMonth(m) || !Exec("COMMIT")) return Abort();
      months_.insert(m);
    }
    return true;
  }

  // Makes and attaches the partition of the month starting at `m`, in the
  // transaction open, unless it is there. Names and bounds are numbers made here.
  bool MakeMonth(int64_t m) {
    const int64_t next = NextMonthStart(m);
    const std::time_t t = static_cast<std::time_t>(m);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char name[40];
    std::snprintf(name, sizeof name, "notes_p%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    const std::string bounds = std::to_string(m) + ") TO (" + std::to_string(next);
    TParams p;
    p.Text(name);
    TResult r = Wrap(p.Exec(conn_,
                            "SELECT 1 FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
                            " WHERE c.relname = $1 AND i.inhparent = 'notes'::regclass",
                            0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    if (Pq().PQntuples(r.get()) > 0) return true;
    const std::string n = name;
    return Exec("CREATE TABLE " + n + " (LIKE notes INCLUDING DEFAULTS)") &&
           Exec("ALTER TABLE " + n + " ADD CONSTRAINT " + n +
                "_time CHECK (time_s IS NOT NULL AND time_s >= " + std::to_string(m) +
                " AND time_s < " + std::to_string(next) + ")") &&
           Exec("ALTER TABLE notes ATTACH PARTITION " + n + " FOR VALUES FROM (" + bounds + ")");
  }

  // Before version 5 a note's time was the seconds of its reading in the zone
  // it was imported in, which the archive does not know; its text is that
  // reading, which gives the wall-clock seconds exactly (read as UTC). The
  // notes move to the partitions of their readings' months, made first. A
  // text that is not such a reading (none this program wrote) keeps its
  // seconds. In the upgrade's transaction.
  bool NoteTimesAsWallClock() {
    const std::string reading =
        "CASE WHEN time_text ~ '^[0-9]{4,}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'"
        " THEN extract(epoch FROM to_timestamp(time_text, 'YYYY-MM-DD HH24:MI:SS'))::bigint"
        " ELSE time_s END";
    if (!Exec("SET LOCAL TimeZone = 'UTC'")) return false;
    TResult r = Wrap(Pq().PQexec(
        conn_, ("SELECT DISTINCT extract(epoch FROM date_trunc('month', to_timestamp(" + reading +
                ")))::bigint FROM notes WHERE time_s IS NOT NULL")
                   .c_str()));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i)
      if (!MakeMonth(std::strtoll(Pq().PQgetvalue(r.get(), i, 0), nullptr, 10))) return false;
    return Exec("UPDATE notes SET time_s = " + reading + " WHERE time_s IS NOT NULL");
  }

  TFileStep BeginFile(const TArchiveFile& file) override {
    tallies_.Clear();
    watchedNotes_.reset();
    fileWatch_.Begin(nullptr);
    if (!Exec("BEGIN")) return TFileStep::Failed;
    if (file.grows) {
      // The new records of a grown file: taken once, whoever comes first.
      TParams g;
      g.Int(file.grows);
      TResult r = Wrap(g.Exec(conn_, "SELECT records FROM files WHERE id = $1 FOR UPDATE", 0));
      if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        Fail(ResultMessage(r.get()));
        RollbackFile();
        return TFileStep::Failed;
      }
      if (Pq().PQntuples(r.get()) == 0 ||
          std::strtoull(Pq().PQgetvalue(r.get(), 0, 0), nullptr, 10) != file.grewFrom) {
        RollbackFile();
        return TFileStep::AlreadyPresent;
      }
    }
    TParams p;
    p.Bytes(file.path);
    p.Int(static_cast<int64_t>(file.size));
    if (file.sha256.empty() || file.grows)
      p.Null();  // set at the commit (new records: on the entry they continue)
    else
      p.Bytes(file.sha256);
    p.Int(file.variant);
    p.Int(file.importedAt);
    if (file.grows)
      p.Int(file.grows);
    else
      p.Null();
    // A file another importer is taking at this moment waits for its commit,
    // then counts as present.
    TResult r = Wrap(p.Exec(conn_,
                            "INSERT INTO files(path, size, sha256, variant, imported_at, grows)"
                            " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (sha256) DO NOTHING"
                            " RETURNING id",
                            0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      Fail(ResultMessage(r.get()));
      RollbackFile();
      return TFileStep::Failed;
    }
    if (Pq().PQntuples(r.get()) == 0) {
      RollbackFile();
      return TFileStep::AlreadyPresent;
    }
    fileId_ = std::strtoll(Pq().PQgetvalue(r.get(), 0, 0), nullptr, 10);
    file_ = file;
    fileFoundAt_ = file.importedAt;
    if (!LoadWatchList()) {
      RollbackFile();
      return TFileStep::Failed;
    }
    fileWatch_.Begin(watch_.get());
    TResult copy = Wrap(Pq().PQexec(conn_, kCopyColumns));
    if (Pq().PQresultStatus(copy.get()) != PGRES_COPY_IN) {
      Fail(ResultMessage(copy.get()));
      RollbackFile();
      return TFileStep::Failed;
    }
    copying_ = true;
    buffer_.assign("PGCOPY\n\377\r\n\0", 11);
    PutInt32(0);  // flags
    PutInt32(0);  // header extension
    return TFileStep::Ok;
  }

  bool AddNote(const TArchiveNote& n) override {
    PutInt16(kCopyFields);
    PutBigint(fileId_);
    PutBigint(static_cast<int64_t>(n.row));
    PutBytes(n.serialKey);
    PutBytes(n.serial);
    PutBigint(static_cast<int64_t>(n.value));
    PutBytes(n.currency);
    PutBytes(n.edition);
    if (n.time < 0)
      PutInt32(-1);
    else
      PutBigint(n.time);
    PutBytes(n.timeText);
    PutSmallint(static_cast<int16_t>(n.result));
    PutBytes(n.resultText);
    PutBytes(n.machine);
    PutSmallint(static_cast<int16_t>(n.variant));
    if (n.picture.empty())
      PutInt32(-1);
    else
      PutBytes(n.picture);
    tallies_.Add(n);
    fileWatch_.Check(n);
    return buffer_.size() < (size_t{1} << 20) || Flush();
  }

  TFileStep CommitFile(const std::string& sha256, uint64_t noteCount) override {
    PutInt16(-1);
    if (!Flush()) return TFileStep::Failed;
    copying_ = false;
    if (Pq().PQputCopyEnd(conn_, nullptr) != 1) {
      Fail(shown_ + ": " + ConnMessage());
      return TFileStep::Failed;
    }
    TResult end = Wrap(Pq().PQgetResult(conn_));
    const bool copied = Pq().PQresultStatus(end.get()) == PGRES_COMMAND_OK;
    if (!copied) Fail(ResultMessage(end.get()));
    while (PGresult* more = Pq().PQgetResult(conn_)) Pq().PQclear(more);
    if (!copied) return TFileStep::Failed;
    if (file_.grows) {
      TParams n;
      n.Int(static_cast<int64_t>(noteCount));
      n.Int(fileId_);
      if (!ExecParams(n, "UPDATE files SET notes = $1 WHERE id = $2")) return TFileStep::Failed;
    }
    // The file's entry, or for new records the one they continue: the file
    // as it is now in the archive.
    TParams p;
    p.Bytes(sha256);
    p.Int(static_cast<int64_t>(file_.size));
    p.Int(static_cast<int64_t>(file_.records));
    if (fileHead_.empty())
      p.Null();
    else
      p.Bytes(fileHead_);
    p.Int(file_.grows ? file_.grows : fileId_);
    std::string sql = "UPDATE files SET sha256 = $1, size = $2, records = $3, head = $4";
    if (!file_.grows) {
      sql += ", notes = " + p.Ref();
      p.Int(static_cast<int64_t>(noteCount));
    }
    sql += " WHERE id = $5";
    // A file of the same content committed meanwhile (by another importer)
    // makes this one a duplicate: the unique hash says so.
    TResult updated = Wrap(p.Exec(conn_, sql, 0));
    if (Pq().PQresultStatus(updated.get()) != PGRES_COMMAND_OK) {
      const char* state = Pq().PQresultErrorField(updated.get(), PG_DIAG_SQLSTATE);
      if (state && std::strcmp(state, "23505") == 0) return TFileStep::AlreadyPresent;
      Fail(ResultMessage(updated.get()));
      return TFileStep::Failed;
    }
    bool stored = true;
    tallies_.ForEach([&](const TFileTallies::TTally& t) {
      TParams q;
      q.Int(fileId_);
      q.Text(t.currency);
      q.Int(static_cast<int64_t>(t.value));
      q.Int(t.result);
      q.Text(t.resultText);
      q.Int(static_cast<int64_t>(t.notes));
      stored = stored && ExecParams(q,
                                    "INSERT INTO tallies(file_id, currency, value, result,"
                                    " result_text, notes) VALUES ($1, $2, $3, $4, $5, $6)");
    });
    if (!stored || !StoreFileHits() || !Exec("COMMIT")) return TFileStep::Failed;
    watchedNotes_ = fileWatch_.Notes();
    return TFileStep::Ok;
  }

  bool ImportedAt(const std::string& path, std::optional<TImportedFile>& file) override {
    error_.clear();
    file.reset();
    TParams p;
    p.Bytes(path);
    TResult r = Wrap(p.Exec(conn_,
                            "SELECT id, size, coalesce(records, 0), variant, sha256, head FROM files"
                            " WHERE path = $1 AND grows IS NULL AND sha256 IS NOT NULL"
                            " ORDER BY id DESC LIMIT 1",
                            1));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    if (Pq().PQntuples(r.get()) == 0) return true;
    const auto bytes = [&](int column) {
      return std::string(Pq().PQgetvalue(r.get(), 0, column),
                         static_cast<size_t>(Pq().PQgetlength(r.get(), 0, column)));
    };
    TImportedFile f;
    f.id = static_cast<int64_t>(BigEndian64(Pq().PQgetvalue(r.get(), 0, 0)));
    f.size = BigEndian64(Pq().PQgetvalue(r.get(), 0, 1));
    f.records = BigEndian64(Pq().PQgetvalue(r.get(), 0, 2));
    const auto* variant = reinterpret_cast<const unsigned char*>(Pq().PQgetvalue(r.get(), 0, 3));
    f.variant = static_cast<int16_t>(variant[0] << 8 | variant[1]);
    f.sha256 = bytes(4);
    f.head = Pq().PQgetisnull(r.get(), 0, 5) ? std::string() : bytes(5);
    file = std::move(f);
    return true;
  }

  void RollbackFile() override {
    const std::string saved = error_;
    if (copying_) {
      Pq().PQputCopyEnd(conn_, "import abandoned");
      while (PGresult* r = Pq().PQgetResult(conn_)) Pq().PQclear(r);
      copying_ = false;
    }
    if (Pq().PQtransactionStatus(conn_) != PQTRANS_IDLE) Exec("ROLLBACK");
    error_ = saved;
  }

  bool Find(const TFindQuery& q, const std::function<bool(const TFoundNote&)>& row) override {
    return Search(q, &row, nullptr);
  }

  // A setting of this connection's session, as SHOW gives it.
  bool Setting(const std::string& name, std::string& value) {
    TParams p;
    p.Text(name);
    TResult r = Wrap(p.Exec(conn_, "SELECT current_setting($1)", 0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK || Pq().PQntuples(r.get()) != 1)
      return Fail(ResultMessage(r.get()));
    value = Pq().PQgetvalue(r.get(), 0, 0);
    return true;
  }

  // The plan the server makes for the search `q`, as EXPLAIN shows it.
  bool Explain(const TFindQuery& q, std::string& plan) { return Search(q, nullptr, &plan); }

  bool Stats(TArchiveStats& stats) override {
    stats = {};
    TResult files = Wrap(Pq().PQexec(conn_,
                                "SELECT count(*) - count(grows), coalesce(sum(notes), 0)::bigint FROM files"));
    if (Pq().PQresultStatus(files.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(files.get()));
    stats.files = std::strtoull(Pq().PQgetvalue(files.get(), 0, 0), nullptr, 10);
    stats.notes = std::strtoull(Pq().PQgetvalue(files.get(), 0, 1), nullptr, 10);
    // Values are 64-bit unsigned, stored as signed: those past 2^63 are
    // negative here and come after the others.
    TResult groups = Wrap(Pq().PQexec(
        conn_,
        "SELECT currency, value, result, min(result_text), sum(notes)::bigint FROM tallies"
        " GROUP BY currency, value, result"
        " ORDER BY currency COLLATE \"C\", value < 0, value, result"));
    if (Pq().PQresultStatus(groups.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(groups.get()));
    for (int i = 0; i < Pq().PQntuples(groups.get()); ++i) {
      TStatsGroup g;
      g.currency = Pq().PQgetvalue(groups.get(), i, 0);
      g.value = static_cast<uint64_t>(std::strtoll(Pq().PQgetvalue(groups.get(), i, 1), nullptr, 10));
      g.result = std::atoi(Pq().PQgetvalue(groups.get(), i, 2));
      g.resultText = Pq().PQgetvalue(groups.get(), i, 3);
      g.notes = std::strtoull(Pq().PQgetvalue(groups.get(), i, 4), nullptr, 10);
      stats.groups.push_back(std::move(g));
    }
    return true;
  }

  // The server keeps only the notes that have a note of the same currency,
  // denomination and serial within the time asked for just before or just
  // after them (lag and lead over the notes of a key in time order): every
  // note a group can hold, and few others. They come ordered by serial key,
  // a key's notes together, and are made into groups as the SQLite store's
  // are (TDupChains).
  bool Dups(const TDupsQuery& q, const std::function<bool(const TDupNote&)>& row) override {
    // The files and the notes as of one moment.
    if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return Abort();
    TResult files = Wrap(Pq().PQexecParams(conn_, "SELECT id, path FROM files", 0, nullptr, nullptr,
                                           nullptr, nullptr, 1));
    if (Pq().PQresultStatus(files.get()) != PGRES_TUPLES_OK) {
      Fail(ResultMessage(files.get()));
      return Abort();
    }
    std::map<int64_t, std::string> paths;
    for (int i = 0; i < Pq().PQntuples(files.get()); ++i)
      paths.emplace(static_cast<int64_t>(BigEndian64(Pq().PQgetvalue(files.get(), i, 0))),
                    std::string(Pq().PQgetvalue(files.get(), i, 1),
                                static_cast<size_t>(Pq().PQgetlength(files.get(), i, 1))));
    files.reset();
    TParams p;
    std::string sql =
        "SELECT d.serial_key, d.file_id, d.row, d.serial, d.value, d.currency, d.time_s,"
        " d.time_text, d.machine FROM (SELECT n.serial_key, n.file_id, n.row, n.serial, n.value,"
        " n.currency, n.time_s, n.time_text, n.machine, lag(n.time_s) OVER w AS time_before,"
        " lead(n.time_s) OVER w AS time_after FROM notes n"
        " WHERE n.time_s IS NOT NULL AND strpos(n.serial_key, '*') = 0"
        " AND strpos(n.serial_key, '?') = 0 AND strpos(n.serial_key, '_') = 0"
        " AND char_length(n.serial_key) >= ";
    sql += p.Ref();
    p.Int(static_cast<int64_t>(kDuplicateSerialMin));
    AddTimeRange(sql, p, "n.time_s", q.from, q.to);
    const std::string within = p.Ref();
    p.Int(q.within);
    // Currencies as find compares them (CurrencyKey): CNY and cny are one.
    sql += " WINDOW w AS (PARTITION BY n.serial_key, upper(n.currency COLLATE \"C\"), n.value"
           " ORDER BY n.time_s)) d";
    sql += " WHERE d.time_s - d.time_before <= " + within + " OR d.time_after - d.time_s <= " +
           within + " ORDER BY d.serial_key";
    if (!p.Send(conn_, sql, 1)) {
      Fail(shown_ + ": " + ConnMessage());
      return Abort();
    }
    Pq().PQsetSingleRowMode(conn_);
    TDupChains chains(q.within);
    std::string key;
    std::vector<TDupCandidate> same;
    bool ok = true;
    while (PGresult* raw = Pq().PQgetResult(conn_)) {
      TResult r = Wrap(raw);
      const ExecStatusType status = Pq().PQresultStatus(r.get());
      if (status == PGRES_SINGLE_TUPLE && ok) {
        const auto text = [&](int c) {
          return std::string(Pq().PQgetvalue(r.get(), 0, c),
                             static_cast<size_t>(Pq().PQgetlength(r.get(), 0, c)));
        };
        const auto int64 = [&](int c) {
          return static_cast<int64_t>(BigEndian64(Pq().PQgetvalue(r.get(), 0, c)));
        };
        if (std::string k = text(0); k != key) {
          chains.AddSerial(key, same);
          same.clear();
          key = std::move(k);
        }
        TDupCandidate& c = same.emplace_back();
        c.fileId = int64(1);
        c.note.path = paths[c.fileId];
        c.note.row = static_cast<uint64_t>(int64(2));
        c.note.serial = text(3);
        c.note.value = static_cast<uint64_t>(int64(4));
        c.note.currency = text(5);
        c.time = int64(6);
        c.note.timeText = text(7);
        c.note.machine = text(8);
      } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && ok) {
        ok = Fail(ResultMessage(r.get()));
      }
    }
    if (!ok) return Abort();
    if (!Exec("COMMIT")) return Abort();
    chains.AddSerial(key, same);
    chains.Deliver(row);  // `row` may stop it: that is no failure
    return true;
  }

  // ---- The watch list. An import holds the list still (SHARE) from the
  // file's start to its commit: an entry added or removed meanwhile waits
  // for it, and then checks the file's notes with the others; an import
  // that starts meanwhile waits and reads the list as it is then.

  bool AddWatchEntries(std::vector<TWatchEntry>& entries, uint64_t& notesOnList) override {
    error_.clear();
    notesOnList = 0;
    if (!StampedWatchEntries(entries, shown_)) return false;
    if (!Exec("BEGIN") || !Exec("LOCK TABLE watch_entries IN SHARE ROW EXCLUSIVE MODE") ||
        !Exec("SET LOCAL enable_seqscan = off")) {
      Abort();
      return false;
    }
    for (TWatchEntry& e : entries) {
      TParams p;
      p.Text(e.pattern);
      if (e.currency)
        p.Text(*e.currency);
      else
        p.Null();
      if (e.denomination)
        p.Int(static_cast<int64_t>(*e.denomination));
      else
        p.Null();
      p.Text(e.reason);
      p.Int(e.addedAt);
      p.Text(e.addedBy);
      TResult r = Wrap(p.Exec(conn_,
                              "INSERT INTO watch_entries(pattern, currency, denomination, reason,"
                              " added_at, added_by) VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                              0));
      if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        Fail(ResultMessage(r.get()));
        return AbortAdding(entries);
      }
      e.id = std::strtoll(Pq().PQgetvalue(r.get(), 0, 0), nullptr, 10);
    }
    // Each entry's notes as `find` finds them, through the same indexes,
    // found when the entry is added (its addedAt).
    std::set<std::pair<int64_t, int64_t>> found;
    for (const TWatchEntry& e : entries) {
      TFindQuery q;
      q.pattern = CompileSerialPattern(e.pattern);
      q.currency = e.currency;
      q.denomination = e.denomination;
      TParams p;
      std::string sql = "INSERT INTO watch_hits(entry_id, file_id, row, serial_key, found_at)";
      sql += " SELECT " + p.Ref() + "::bigint";
      p.Int(e.id);
      sql += ", n.file_id, n.row, n.serial_key, " + p.Ref() + "::bigint";
      p.Int(e.addedAt);
      sql += " FROM notes n WHERE true";
      bool indexed = false;
      FindConditions(q, sql, p, indexed);
      sql += " ON CONFLICT DO NOTHING RETURNING file_id, row";
      TResult r = Wrap(p.Exec(conn_, sql, 0));
      if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        Fail(ResultMessage(r.get()));
        return AbortAdding(entries);
      }
      for (int i = 0; i < Pq().PQntuples(r.get()); ++i)
        found.emplace(std::strtoll(Pq().PQgetvalue(r.get(), i, 0), nullptr, 10),
                      std::strtoll(Pq().PQgetvalue(r.get(), i, 1), nullptr, 10));
    }
    if (!Exec("COMMIT")) return AbortAdding(entries);
    notesOnList = found.size();
    return true;
  }

  bool WatchEntries(std::vector<TWatchEntry>& entries) override {
    entries.clear();
    TResult r = Wrap(Pq().PQexec(conn_,
                                 "SELECT id, pattern, currency, denomination, reason, added_at,"
                                 " added_by FROM watch_entries ORDER BY id"));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i) {
      const auto text = [&](int c) {
        return std::string(Pq().PQgetvalue(r.get(), i, c),
                           static_cast<size_t>(Pq().PQgetlength(r.get(), i, c)));
      };
      TWatchEntry& e = entries.emplace_back();
      e.id = std::strtoll(text(0).c_str(), nullptr, 10);
      e.pattern = text(1);
      if (!Pq().PQgetisnull(r.get(), i, 2)) e.currency = text(2);
      if (!Pq().PQgetisnull(r.get(), i, 3))
        e.denomination = static_cast<uint64_t>(std::strtoll(text(3).c_str(), nullptr, 10));
      e.reason = text(4);
      e.addedAt = std::strtoll(text(5).c_str(), nullptr, 10);
      e.addedBy = text(6);
    }
    return true;
  }

  bool RemoveWatchEntries(const std::vector<int64_t>& ids, uint64_t& removed) override {
    error_.clear();
    removed = 0;
    std::string list = "{";
    for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    list += "}";
    TParams p;
    p.Text(list);
    // The hits go with their entries (ON DELETE CASCADE).
    TResult r = Wrap(p.Exec(
        conn_, "DELETE FROM watch_entries WHERE id = ANY($1::bigint[]) RETURNING id", 0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    removed = static_cast<uint64_t>(Pq().PQntuples(r.get()));
    return true;
  }

  // Keeping time: the notes counted before `before` go, with their pictures
  // (in their rows) and hits; whole months by dropping their partitions.
  // Files keep their rows and hashes, so that one still lying about is not
  // taken again; their counts and tallies lose what went.
  bool Prune(int64_t before, uint64_t& removed) override {
    error_.clear();
    removed = 0;
    const auto bound = [&](const std::string& sql) {
      TParams p;
      p.Int(before);
      return ExecParams(p, sql);
    };
    if (!Exec("BEGIN") || !Exec(kDdlLock)) return Abort();
    {
      TParams p;
      p.Int(before);
      TResult r = Wrap(p.Exec(conn_, "SELECT count(*) FROM notes WHERE time_s < $1", 0));
      if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        Fail(ResultMessage(r.get()));
        return Abort();
      }
      removed = std::strtoull(Pq().PQgetvalue(r.get(), 0, 0), nullptr, 10);
    }
    const std::string gone =
        "(SELECT file_id, currency, value, result, count(*) AS n FROM notes WHERE time_s < $1"
        " GROUP BY file_id, currency, value, result)";
    std::vector<std::string> months;  // partitions wholly before it
    TResult parts = Wrap(Pq().PQexec(conn_,
                                     "SELECT c.relname FROM pg_inherits i JOIN pg_class c"
                                     " ON c.oid = i.inhrelid WHERE i.inhparent = 'notes'::regclass"
                                     " AND c.relname ~ '^notes_p[0-9]{6}$' ORDER BY c.relname"));
    if (Pq().PQresultStatus(parts.get()) != PGRES_TUPLES_OK) {
      Fail(ResultMessage(parts.get()));
      return Abort();
    }
    std::vector<int64_t> dropped;
    for (int i = 0; i < Pq().PQntuples(parts.get()); ++i) {
      const std::string name = Pq().PQgetvalue(parts.get(), i, 0);
      std::tm tm{};
      tm.tm_year = std::stoi(name.substr(7, 4)) - 1900;
      tm.tm_mon = std::stoi(name.substr(11, 2)) - 1;
      tm.tm_mday = 1;
      const int64_t start = static_cast<int64_t>(timegm(&tm));
      if (NextMonthStart(start) <= before) {
        months.push_back(name);
        dropped.push_back(start);
      }
    }
    if (removed > 0 &&
        (!bound("UPDATE tallies SET notes = tallies.notes - g.n FROM " + gone +
                " AS g WHERE tallies.file_id = g.file_id AND tallies.currency = g.currency"
                " AND tallies.value = g.value AND tallies.result = g.result") ||
         !Exec("DELETE FROM tallies WHERE notes <= 0") ||
         !bound("UPDATE files SET notes = files.notes - g.n FROM (SELECT file_id, count(*) AS n"
                " FROM notes WHERE time_s < $1 GROUP BY file_id) AS g WHERE files.id = g.file_id") ||
         !bound("DELETE FROM watch_hits h USING notes n WHERE n.file_id = h.file_id"
                " AND n.row = h.row AND n.serial_key = h.serial_key AND n.time_s < $1")))
      return Abort();
    // Names made here from numbers.
    for (const std::string& name : months)
      if (!Exec("ALTER TABLE notes DETACH PARTITION " + name) || !Exec("DROP TABLE " + name))
        return Abort();
    if (removed > 0 && !bound("DELETE FROM notes WHERE time_s < $1")) return Abort();
    if (!Exec("COMMIT")) return Abort();
    for (const int64_t m : dropped) months_.erase(m);
    return true;
  }

  bool WatchHits(std::optional<int64_t> from, std::optional<int64_t> to,
                 const std::function<bool(const TWatchHit&)>& hit) override {
    error_.clear();
    TParams p;
    std::string sql =
        "SELECT h.entry_id, e.reason, h.found_at, f.path, n.row, n.serial, n.value, n.currency,"
        " n.edition, n.time_text, n.result_text, n.machine, n.variant"
        " FROM watch_hits h JOIN watch_entries e ON e.id = h.entry_id"
        " JOIN notes n ON n.serial_key = h.serial_key AND n.file_id = h.file_id AND n.row = h.row"
        " JOIN files f ON f.id = h.file_id WHERE true";
    AddTimeRange(sql, p, "h.found_at", from, to);
    sql += " ORDER BY h.found_at DESC, h.entry_id, f.path, n.row, h.file_id";
    TResult r = Wrap(p.Exec(conn_, sql, 1));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    TWatchHit h;
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i) {
      const auto text = [&](int c) {
        return std::string(Pq().PQgetvalue(r.get(), i, c),
                           static_cast<size_t>(Pq().PQgetlength(r.get(), i, c)));
      };
      const auto int64 = [&](int c) { return BigEndian64(Pq().PQgetvalue(r.get(), i, c)); };
      h.entryId = static_cast<int64_t>(int64(0));
      h.reason = text(1);
      h.foundAt = static_cast<int64_t>(int64(2));
      TFoundNote& n = h.note;
      n.path = text(3);
      n.row = int64(4);
      n.serial = text(5);
      n.value = int64(6);
      n.currency = text(7);
      n.edition = text(8);
      n.timeText = text(9);
      n.resultText = text(10);
      n.machine = text(11);
      const char* v = Pq().PQgetvalue(r.get(), i, 12);
      n.variant = static_cast<int16_t>(static_cast<unsigned char>(v[0]) << 8 |
                                       static_cast<unsigned char>(v[1]));
      if (!hit(h)) break;
    }
    return true;
  }

  bool AddAccount(const TAccount& a, bool& added) override {
    error_.clear();
    TParams p;
    p.Text(a.name);
    p.Text(a.role);
    p.Text(a.hash);
    p.Int(a.createdAt);
    TResult r = Wrap(p.Exec(conn_,
                            "INSERT INTO accounts(name, role, hash, created_at) VALUES ($1, $2, $3,"
                            " $4) ON CONFLICT (name) DO NOTHING RETURNING name",
                            0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    added = Pq().PQntuples(r.get()) > 0;
    return true;
  }

  bool RemoveAccount(const std::string& name, bool& removed) override {
    error_.clear();
    TParams p;
    p.Text(name);
    TResult r = Wrap(p.Exec(conn_, "DELETE FROM accounts WHERE name = $1 RETURNING name", 0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    removed = Pq().PQntuples(r.get()) > 0;
    return true;
  }

  bool SetAccountHash(const std::string& name, const std::string& hash, bool& changed) override {
    error_.clear();
    TParams p;
    p.Text(hash);
    p.Text(name);
    TResult r =
        Wrap(p.Exec(conn_, "UPDATE accounts SET hash = $1 WHERE name = $2 RETURNING name", 0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    changed = Pq().PQntuples(r.get()) > 0;
    return true;
  }

  bool Accounts(std::vector<TAccount>& accounts) override {
    error_.clear();
    accounts.clear();
    TResult r = Wrap(Pq().PQexec(
        conn_, "SELECT name, role, hash, created_at FROM accounts ORDER BY name COLLATE \"C\""));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i) {
      const auto text = [&](int c) {
        return std::string(Pq().PQgetvalue(r.get(), i, c),
                           static_cast<size_t>(Pq().PQgetlength(r.get(), i, c)));
      };
      accounts.push_back({text(0), text(1), text(2), std::strtoll(text(3).c_str(), nullptr, 10)});
    }
    return true;
  }

  bool AppendAudit(const std::vector<TAuditEntry>& entries) override {
    error_.clear();
    if (entries.empty()) return true;
    std::vector<TAuditEntry> chained = entries;
    if (!Exec("BEGIN") || !Exec(kAuditLock)) return Abort();
    // The last entry's hash, and ids for the new ones from the table's own
    // sequence: under the lock they come after it.
    TResult last = Wrap(Pq().PQexecParams(conn_, "SELECT id, hash FROM audit ORDER BY id DESC LIMIT 1",
                                          0, nullptr, nullptr, nullptr, nullptr, 1));
    if (Pq().PQresultStatus(last.get()) != PGRES_TUPLES_OK) {
      Fail(ResultMessage(last.get()));
      return Abort();
    }
    const bool any = Pq().PQntuples(last.get()) > 0;
    const int64_t lastId = any ? static_cast<int64_t>(BigEndian64(Pq().PQgetvalue(last.get(), 0, 0))) : 0;
    const std::string previous =
        any ? std::string(Pq().PQgetvalue(last.get(), 0, 1),
                          static_cast<size_t>(Pq().PQgetlength(last.get(), 0, 1)))
            : AuditChainStart();
    TParams n;
    n.Int(static_cast<int64_t>(chained.size()));
    TResult ids = Wrap(n.Exec(conn_,
                              "SELECT nextval(pg_get_serial_sequence('audit', 'id'))"
                              " FROM generate_series(1, $1::bigint)",
                              0));
    if (Pq().PQresultStatus(ids.get()) != PGRES_TUPLES_OK ||
        Pq().PQntuples(ids.get()) != static_cast<int>(chained.size())) {
      Fail(ResultMessage(ids.get()));
      return Abort();
    }
    std::vector<int64_t> taken;
    for (int i = 0; i < Pq().PQntuples(ids.get()); ++i)
      taken.push_back(std::strtoll(Pq().PQgetvalue(ids.get(), i, 0), nullptr, 10));
    std::sort(taken.begin(), taken.end());
    if (taken.front() <= lastId) {
      Fail(shown_ + ": the audit trail's id sequence is behind its last entry " +
           std::to_string(lastId));
      return Abort();
    }
    for (size_t i = 0; i < chained.size(); ++i) chained[i].id = taken[i];
    std::string why;
    if (!ChainAuditEntries(previous, chained, why)) {
      Fail(shown_ + ": " + why);
      return Abort();
    }
    TParams p;
    std::string sql =
        "INSERT INTO audit(id, at, user_name, client, action, pattern, filters, reason, results,"
        " hash) VALUES ";
    for (size_t i = 0; i < chained.size(); ++i) {
      const TAuditEntry& e = chained[i];
      sql += i ? ", (" : "(";
      sql += p.Ref() + "::bigint, ";
      p.Int(e.id);
      sql += p.Ref() + "::bigint, ";
      p.Int(e.time);
      for (const std::string* text : {&e.user, &e.client, &e.action, &e.pattern, &e.filters}) {
        sql += p.Ref() + ", ";
        p.Text(*text);
      }
      sql += p.Ref() + ", ";
      p.Text(e.reason);
      sql += p.Ref() + "::bigint, ";
      if (e.results < 0)
        p.Null();
      else
        p.Int(e.results);
      sql += p.Ref() + "::bytea)";
      p.Bytes(e.hash);
    }
    if (!ExecParams(p, sql)) return Abort();
    return Exec("COMMIT") || Abort();
  }

  bool Audit(const TAuditQuery& q, const std::function<bool(const TAuditEntry&)>& entry) override {
    error_.clear();
    TParams p;
    std::string sql =
        "SELECT id, at, user_name, client, action, pattern, filters, reason, results, hash"
        " FROM audit WHERE true";
    if (q.from) {
      sql += " AND at >= " + p.Ref();
      p.Int(*q.from);
    }
    if (q.to) {
      sql += " AND at <= " + p.Ref();
      p.Int(*q.to);
    }
    if (q.user) {
      sql += " AND user_name = " + p.Ref();
      p.Text(*q.user);
    }
    if (q.after) {
      sql += " AND id > " + p.Ref() + "::bigint";
      p.Int(*q.after);
    }
    sql += " ORDER BY id";
    if (q.limit) {
      sql += " LIMIT " + p.Ref() + "::bigint";
      p.Int(static_cast<int64_t>(q.limit));
    }
    TResult r = Wrap(p.Exec(conn_, sql, 1));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    TAuditEntry e;
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i) {
      const auto text = [&](int c) {
        return std::string(Pq().PQgetvalue(r.get(), i, c),
                           static_cast<size_t>(Pq().PQgetlength(r.get(), i, c)));
      };
      const auto int64 = [&](int c) {
        return static_cast<int64_t>(BigEndian64(Pq().PQgetvalue(r.get(), i, c)));
      };
      e.id = int64(0);
      e.time = int64(1);
      e.user = text(2);
      e.client = text(3);
      e.action = text(4);
      e.pattern = text(5);
      e.filters = text(6);
      e.reason = text(7);
      e.results = Pq().PQgetisnull(r.get(), i, 8) ? -1 : int64(8);
      e.hash = text(9);
      if (!entry(e)) break;
    }
    return true;
  }

  bool ReadNoteAt(int64_t fileId, uint64_t row, const std::string& key, TFoundNote& note,
                  bool& found) override {
    TParams p;
    p.Text(key);
    p.Int(fileId);
    p.Int(static_cast<int64_t>(row));
    TResult r = Wrap(p.Exec(conn_,
                            "SELECT f.path, n.serial, n.value, n.currency, n.edition, n.time_text,"
                            " n.result_text, n.machine, n.variant, n.picture"
                            " FROM notes n JOIN files f ON f.id = n.file_id"
                            " WHERE n.serial_key = $1 AND n.file_id = $2 AND n.row = $3",
                            1));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    if (Pq().PQntuples(r.get()) == 0) return true;
    const auto text = [&](int c) {
      return std::string(Pq().PQgetvalue(r.get(), 0, c),
                         static_cast<size_t>(Pq().PQgetlength(r.get(), 0, c)));
    };
    note = {};
    note.path = text(0);
    note.serial = text(1);
    note.value = BigEndian64(Pq().PQgetvalue(r.get(), 0, 2));
    note.currency = text(3);
    note.edition = text(4);
    note.timeText = text(5);
    note.resultText = text(6);
    note.machine = text(7);
    const char* v = Pq().PQgetvalue(r.get(), 0, 8);
    note.variant = static_cast<int16_t>(static_cast<unsigned char>(v[0]) << 8 |
                                        static_cast<unsigned char>(v[1]));
    if (!Pq().PQgetisnull(r.get(), 0, 9) &&
        !UnpackPicture(text(9), note.variant == kWrfVariant, note.picture))
      return Fail(shown_ + ": a stored picture is damaged");
    found = true;
    return true;
  }

 private:
  bool AbortAdding(std::vector<TWatchEntry>& entries) {
    for (TWatchEntry& e : entries) e.id = 0;
    return Abort();
  }

  // Reads the watch list again when it changed since the last file (ids are
  // never used again: its count and greatest id tell), holding it still
  // until the file's commit.
  bool LoadWatchList() {
    if (!Exec("LOCK TABLE watch_entries IN SHARE MODE")) return false;
    TResult r = Wrap(Pq().PQexec(conn_, "SELECT count(*), coalesce(max(id), 0) FROM watch_entries"));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    const std::pair<int64_t, int64_t> signature{
        std::strtoll(Pq().PQgetvalue(r.get(), 0, 0), nullptr, 10),
        std::strtoll(Pq().PQgetvalue(r.get(), 0, 1), nullptr, 10)};
    if (watch_ && signature == watchSignature_) return true;
    std::vector<TWatchEntry> entries;
    if (!WatchEntries(entries)) return false;
    watch_ = std::make_unique<TWatchMatcher>(entries);
    watchSignature_ = signature;
    return true;
  }

  // The hits of the file being imported, a thousand rows a statement.
  bool StoreFileHits() {
    const std::vector<TFileWatch::THit>& hits = fileWatch_.Hits();
    for (size_t at = 0; at < hits.size(); at += 1000) {
      TParams p;
      std::string sql = "INSERT INTO watch_hits(entry_id, file_id, row, serial_key, found_at) VALUES ";
      for (size_t i = at; i < std::min(hits.size(), at + 1000); ++i) {
        const TFileWatch::THit& h = hits[i];
        sql += i == at ? "(" : ", (";
        sql += p.Ref() + "::bigint, ";
        p.Int(h.entryId);
        sql += p.Ref() + "::bigint, ";
        p.Int(fileId_);
        sql += p.Ref() + "::bigint, ";
        p.Int(static_cast<int64_t>(h.row));
        sql += p.Ref() + ", ";
        p.Text(h.serialKey);
        sql += p.Ref() + "::bigint)";
        p.Int(fileFoundAt_);
      }
      sql += " ON CONFLICT DO NOTHING";
      if (!ExecParams(p, sql)) return false;
    }
    return true;
  }

  // The statement of a search. A pattern with a run of three known
  // characters, other than an exact serial or a prefix (which the serial
  // key's btree answers as before), is looked up in the folded serial's
  // trigram index and checked again with the exact rule. A tolerant search
  // takes the index's candidates (every note when the pattern has too few
  // known characters), ordered exact, confusable, one-off; TolerantMatch has
  // the last word on each note. `indexed`: the trigram index answers it.
  void FindStatement(const TFindQuery& q, std::string& sql, TParams& p, bool& indexed) const {
    const TSerialPattern& pat = q.pattern;
    sql =
        "SELECT f.path, n.row, n.serial, n.value, n.currency, n.edition, n.time_text,"
        " n.result_text, n.machine, n.variant";
    sql += q.pictures ? ", n.picture" : ", NULL::bytea";
    sql += ", n.serial_key, n.file_id";
    sql += " FROM notes n JOIN files f ON f.id = n.file_id WHERE true";
    FindConditions(q, sql, p, indexed);
    sql += " ORDER BY ";
    if (q.tolerant) {
      // The groups in the order TolerantMatch ranks them: the pattern as it
      // stands, then folded (only confusable characters changed), then the rest.
      sql += "CASE WHEN n.serial_key LIKE " + p.Ref();
      p.Text(pat.like);
      sql += std::string(" THEN 0 WHEN ") + kFoldedKey + " LIKE " + p.Ref() + " THEN 1 ELSE 2 END, ";
      p.Text(CompileSerialPattern(FoldConfusables(pat.text)).like);
    }
    sql += "n.time_s NULLS FIRST, f.path, n.row";
  }

  // The conditions a note `n` of a search meets, each " AND ...", their
  // values bound in `p`: nothing a user typed becomes SQL.
  void FindConditions(const TFindQuery& q, std::string& sql, TParams& p, bool& indexed) const {
    const TSerialPattern& pat = q.pattern;
    const bool prefixOnly = pat.text.find_first_not_of('*', pat.prefix.size()) == std::string::npos;
    TSerialIndexPlan plan;
    if (q.tolerant || !prefixOnly) plan = PlanSerialIndex(pat, q.tolerant);
    indexed = plan.Indexed();
    if (indexed) {
      sql += " AND (";
      for (size_t i = 0; i < plan.likes.size(); ++i) {
        sql += std::string(i ? " OR " : "") + kFoldedKey + " LIKE " + p.Ref();
        p.Text(plan.likes[i]);
      }
      sql += ")";
    }
    if (q.tolerant) {
      // Characters are changed, never added or dropped: without a `*` a key
      // has as many characters as the pattern, with one at least as many as
      // it has besides its stars.
      size_t characters = 0;
      for (unsigned char c : pat.text)
        if ((c & 0xC0) != 0x80 && c != '*') ++characters;
      const bool starred = pat.text.find('*') != std::string::npos;
      if (!starred || characters > 0) {
        sql += std::string(" AND char_length(n.serial_key) ") + (starred ? ">= " : "= ") + p.Ref();
        p.Int(static_cast<int64_t>(characters));
      }
    } else if (indexed) {
      sql += " AND n.serial_key LIKE " + p.Ref();
      p.Text(pat.like);
    } else if (pat.exact) {
      sql += " AND n.serial_key = " + p.Ref();
      p.Text(pat.prefix);
    } else {
      if (!pat.prefix.empty()) {
        sql += " AND n.serial_key >= " + p.Ref();
        p.Text(pat.prefix);
        if (!pat.upperBound.empty()) {
          sql += " AND n.serial_key < " + p.Ref();
          p.Text(pat.upperBound);
        }
      }
      if (!prefixOnly) {
        sql += " AND n.serial_key LIKE " + p.Ref();
        p.Text(pat.like);
      }
    }
    AddTimeRange(sql, p, "n.time_s", q.from, q.to);
    if (q.denomination) {
      sql += " AND n.value = " + p.Ref();
      p.Int(static_cast<int64_t>(*q.denomination));
    }
    if (q.currency) {
      sql += " AND upper(n.currency COLLATE \"C\") = " + p.Ref();
      p.Text(UpperAscii(*q.currency));
    }
    if (!q.results.empty()) {
      sql += " AND n.result IN (";
      for (size_t i = 0; i < q.results.size(); ++i) {
        sql += (i ? ", " : "") + p.Ref();
        p.Int(q.results[i]);
      }
      sql += ")";
    }
    if (q.machine) {
      sql += " AND strpos(upper(n.machine COLLATE \"C\"), " + p.Ref() + ") > 0";
      p.Text(UpperAscii(*q.machine));
    }
  }

  // Runs the search `q`, giving each note to `row`, or puts its plan in `plan`.
  bool Search(const TFindQuery& q, const std::function<bool(const TFoundNote&)>* row,
              std::string* plan) {
    std::string sql;
    TParams p;
    bool indexed = false;
    FindStatement(q, sql, p, indexed);
    // A month's partition may be small, or a trigram common, and the planner
    // then reads the partition whole; the index answers a pattern it covers
    // in time that grows with the matches, not with the archive.
    if (indexed && (!Exec("BEGIN") || !Exec("SET LOCAL enable_seqscan = off"))) return Abort();
    bool ok = plan ? ExplainStatement(sql, p, *plan) : StreamFound(q, sql, p, *row);
    if (indexed) {
      if (ok)
        ok = Exec("COMMIT") || Abort();
      else
        Abort();
    }
    return ok;
  }

  bool ExplainStatement(const std::string& sql, TParams& p, std::string& plan) {
    TResult r = Wrap(p.Exec(conn_, "EXPLAIN (COSTS OFF) " + sql, 0));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    plan.clear();
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i)
      plan += std::string(Pq().PQgetvalue(r.get(), i, 0)) + "\n";
    return true;
  }

  bool StreamFound(const TFindQuery& q, const std::string& sql, TParams& p,
                   const std::function<bool(const TFoundNote&)>& row) {
    if (!p.Send(conn_, sql, 1)) return Fail(shown_ + ": " + ConnMessage());
    Pq().PQsetSingleRowMode(conn_);
    TFoundNote found;
    bool ok = true, more = true;
    while (PGresult* raw = Pq().PQgetResult(conn_)) {
      TResult r = Wrap(raw);
      const ExecStatusType status = Pq().PQresultStatus(r.get());
      if (status == PGRES_SINGLE_TUPLE && ok && more) {
        const auto text = [&](int c) {
          return std::string(Pq().PQgetvalue(r.get(), 0, c),
                             static_cast<size_t>(Pq().PQgetlength(r.get(), 0, c)));
        };
        if (q.tolerant) {
          found.match = TolerantMatch(q.pattern.text, text(11));
          if (found.match == TSerialMatch::None) continue;
        }
        const auto int64 = [&](int c) { return BigEndian64(Pq().PQgetvalue(r.get(), 0, c)); };
        found.path = text(0);
        found.row = int64(1);
        found.serial = text(2);
        found.value = int64(3);
        found.currency = text(4);
        found.edition = text(5);
        found.timeText = text(6);
        found.resultText = text(7);
        found.machine = text(8);
        const char* v = Pq().PQgetvalue(r.get(), 0, 9);
        found.variant = static_cast<int16_t>(static_cast<unsigned char>(v[0]) << 8 |
                                             static_cast<unsigned char>(v[1]));
        found.id = NoteId(static_cast<int64_t>(int64(12)), found.row, text(11));
        found.picture.clear();
        if (!Pq().PQgetisnull(r.get(), 0, 10) &&
            !UnpackPicture(std::string_view(Pq().PQgetvalue(r.get(), 0, 10),
                                            static_cast<size_t>(Pq().PQgetlength(r.get(), 0, 10))),
                           found.variant == kWrfVariant, found.picture)) {
          ok = Fail(shown_ + ": a stored picture is damaged");
          continue;
        }
        more = row(found);
      } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && ok) {
        ok = Fail(ResultMessage(r.get()));
      }
    }
    return ok;
  }

  // libpq's words, with the password taken out should they ever hold it.
  std::string Scrub(std::string message) const {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    const std::string masked = MaskedDb(url_);
    if (masked != url_) {
      for (size_t at = message.find(url_); at != std::string::npos;
           at = message.find(url_, at + masked.size()))
        message.replace(at, url_.size(), masked);
    }
    return message;
  }
  std::string ConnMessage() const { return Scrub(conn_ ? Pq().PQerrorMessage(conn_) : "out of memory"); }
  std::string ResultMessage(const PGresult* r) const {
    const char* m = r ? Pq().PQresultErrorMessage(r) : nullptr;
    return shown_ + ": " + Scrub(m && *m ? m : Pq().PQerrorMessage(conn_));
  }

  bool Exec(const std::string& sql) {
    TResult r = Wrap(Pq().PQexec(conn_, sql.c_str()));
    const ExecStatusType s = Pq().PQresultStatus(r.get());
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return true;
    return Fail(ResultMessage(r.get()));
  }
  bool ExecParams(TParams& p, const std::string& sql) {
    TResult r = Wrap(p.Exec(conn_, sql, 0));
    const ExecStatusType s = Pq().PQresultStatus(r.get());
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return true;
    return Fail(ResultMessage(r.get()));
  }
  // Ends a failed transaction, keeping the first error.
  bool Abort() {
    RollbackFile();
    return false;
  }

  void PutInt16(int16_t v) {
    const uint16_t be = htons(static_cast<uint16_t>(v));
    buffer_.append(reinterpret_cast<const char*>(&be), 2);
  }
  void PutInt32(int32_t v) {
    const uint32_t be = htonl(static_cast<uint32_t>(v));
    buffer_.append(reinterpret_cast<const char*>(&be), 4);
  }
  void PutBigint(int64_t v) {
    PutInt32(8);
    const uint64_t u = static_cast<uint64_t>(v);
    PutInt32(static_cast<int32_t>(u >> 32));
    PutInt32(static_cast<int32_t>(u & 0xFFFFFFFFu));
  }
  void PutSmallint(int16_t v) {
    PutInt32(2);
    PutInt16(v);
  }
  void PutBytes(std::string_view bytes) {
    PutInt32(static_cast<int32_t>(bytes.size()));
    buffer_.append(bytes.data(), bytes.size());
  }
  bool Flush() {
    if (!buffer_.empty() &&
        Pq().PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1)
      return Fail(shown_ + ": " + ConnMessage());
    buffer_.clear();
    return true;
  }

  bool ReadVersion(int& version) {
    version = 0;
    TResult exists = Wrap(Pq().PQexec(conn_, "SELECT to_regclass('meta') IS NOT NULL"));
    if (Pq().PQresultStatus(exists.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(exists.get()));
    if (std::strcmp(Pq().PQgetvalue(exists.get(), 0, 0), "t") != 0) return true;
    TResult r = Wrap(Pq().PQexec(conn_, "SELECT value FROM meta WHERE key = 'schema_version'"));
    if (Pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Fail(ResultMessage(r.get()));
    if (Pq().PQntuples(r.get()) > 0) version = std::atoi(Pq().PQgetvalue(r.get(), 0, 0));
    return true;
  }

  bool VersionAccepted(int version) { return SchemaAccepted(shown_, version, false, kSchemaVersion); }

  bool CheckSchema() {
    int version = 0;
    if (!ReadVersion(version) || !SchemaAccepted(shown_, version, true, kSchemaVersion))
      return false;
    return version == kSchemaVersion || CreateSchema();
  }

  // The entries an archive of version 4 has, written before there was a
  // chain, chained in the order of their ids; the guard against changes is
  // lifted while their hashes are written, inside the upgrade's transaction.
  bool ChainOlderAudit() {
    std::vector<TAuditEntry> entries;
    if (!Audit({}, [&](const TAuditEntry& e) {
          entries.push_back(e);
          return true;
        }))
      return false;
    if (entries.empty()) return true;
    std::string why;
    if (!ChainAuditEntries(AuditChainStart(), entries, why)) return Fail(shown_ + ": " + why);
    if (!Exec("ALTER TABLE audit DISABLE TRIGGER audit_no_change")) return false;
    constexpr size_t kBatch = 500;
    for (size_t at = 0; at < entries.size(); at += kBatch) {
      TParams p;
      std::string sql = "UPDATE audit SET hash = v.h FROM (VALUES ";
      for (size_t i = at; i < std::min(entries.size(), at + kBatch); ++i) {
        sql += i > at ? ", (" : "(";
        sql += p.Ref() + "::bigint, ";
        p.Int(entries[i].id);
        sql += p.Ref() + "::bytea)";
        p.Bytes(entries[i].hash);
      }
      sql += ") v(id, h) WHERE audit.id = v.id";
      if (!ExecParams(p, sql)) return false;
    }
    return Exec("ALTER TABLE audit ENABLE TRIGGER audit_no_change");
  }

  // Makes the tables, or brings those of an older version up to date, under
  // the lock that makes an importer starting meanwhile wait for them.
  bool CreateSchema() {
    if (!Exec("BEGIN") || !Exec(kDdlLock)) return Abort();
    int version = 0;
    if (!ReadVersion(version) || !VersionAccepted(version)) return Abort();
    if (version == 0) {
      for (const char* sql : kSchema)
        if (!Exec(sql)) return Abort();
      if (!Exec("INSERT INTO meta(key, value) VALUES ('schema_version', '1')")) return Abort();
      version = 1;
    }
    for (; version < kSchemaVersion; ++version) {
      bool ok = true;
      for (const std::string& sql : Upgrades()[static_cast<size_t>(version)])
        ok = ok && Exec(sql);
      if (version == 5) ok = ok && NoteTimesAsWallClock();
      if (!ok) {
        error_ = shown_ + ": cannot bring the archive's schema from version " +
                 std::to_string(version) + " to " + std::to_string(version + 1) + ": " +
                 error_.substr(std::min(error_.size(), shown_.size() + 2));
        return Abort();
      }
      if (version + 1 == kChainedAuditVersion && !ChainOlderAudit()) return Abort();
      TParams p;
      p.Int(version + 1);
      if (!ExecParams(p, "UPDATE meta SET value = $1 WHERE key = 'schema_version'")) return Abort();
    }
    return Exec("COMMIT") || Abort();
  }

  std::string url_, shown_;
  PGconn* conn_ = nullptr;
  int64_t fileId_ = 0;
  TArchiveFile file_;  // the one being imported
  bool copying_ = false;
  std::string buffer_;
  std::set<int64_t> months_;
  TFileTallies tallies_;
  std::unique_ptr<TWatchMatcher> watch_;  // the list as the last file found it
  std::pair<int64_t, int64_t> watchSignature_{-1, -1};
  TFileWatch fileWatch_;
  int64_t fileFoundAt_ = 0;
};

}  // namespace

bool ExplainPostgresFind(TArchive& archive, const TFindQuery& query, std::string& plan) {
  auto* pg = dynamic_cast<TPgArchive*>(&archive);
  return pg && pg->Explain(query, plan);
}

bool PostgresSessionSetting(TArchive& archive, const std::string& name, std::string& value) {
  auto* pg = dynamic_cast<TPgArchive*>(&archive);
  return pg && pg->Setting(name, value);
}

std::unique_ptr<TArchive> OpenPostgresArchive(const std::string& url, TOpenMode mode,
                                              std::string& error) {
  auto archive = std::make_unique<TPgArchive>(url);
  if (!archive->Open(mode)) {
    error = archive->Error();
    return nullptr;
  }
  return archive;
}
