// The note archive: every note of every imported file, kept in a database so
// that a serial number can be found years after the file itself is gone.
// One interface, two stores: an SQLite file for a desk, a PostgreSQL server
// for a bank. Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "FsnTypes.h"
#include "SerialPattern.h"

// The one layout whose picture is grayscale.
inline constexpr int kWrfVariant = static_cast<int>(TVariant::Wrf);

// A file as the archive records it.
struct TArchiveFile {
  std::string path;     // absolute
  uint64_t size = 0;
  std::string sha256;   // 32 raw bytes of the file's content; empty while not known
  int variant = 0;      // TVariant
  int64_t importedAt = 0;  // seconds since the epoch
  // What a later import of the file grown checks its imported part by: the
  // records in the archive (rows 1 to `records`), and the SHA-256 of its
  // header (its record count read as zeros) and those records (FileGrowth.h).
  // The head is set before CommitFile (TArchive::SetFileHead).
  uint64_t records = 0;
  // The records added to a file that grew: `grows` is its entry's id
  // (TImportedFile), `grewFrom` the records it had; the new records' notes
  // come under an entry of their own that continues it (same path, rows on
  // from grewFrom + 1), and the file's entry then holds the grown file's
  // size, hash, records and head. 0 for a file imported whole.
  int64_t grows = 0;
  uint64_t grewFrom = 0;
};

// The file last imported whole at a path, as a later import of it checks it.
struct TImportedFile {
  int64_t id = 0;
  uint64_t size = 0, records = 0;
  int variant = 0;
  std::string sha256;
  std::string head;  // empty for a file imported by an older program
};

// One note as it is stored: what a search needs to match it and to show it
// again as the grid did when it was imported. Texts are UTF-8.
struct TArchiveNote {
  uint64_t row = 0;            // 1-based, in its file
  std::string serialKey;       // the serial as typed: trailing spaces dropped, upper case
  std::string serial;          // as the grid shows it
  uint64_t value = 0;
  std::string currency, edition, timeText, resultText, machine;
  int64_t time = -1;           // its reading, WallClockSeconds; -1 when the note has none
  int result = 0;              // TNoteResult
  int variant = 0;             // TVariant
  std::string_view picture;    // the picture as stored (PackPicture), empty for none
};

// What `find` asks for. Texts are compared in upper case (ASCII letters).
struct TFindQuery {
  TSerialPattern pattern;
  std::optional<int64_t> from, to;      // inclusive, readings (WallClockSeconds)
  std::optional<uint64_t> denomination;
  std::optional<std::string> currency;  // whole text
  std::vector<int> results;             // TNoteResult, any of them; empty: every result
  std::optional<std::string> machine;   // a part of the machine number
  bool pictures = false;                // fetch the pictures as well
  // Also find notes whose serial a sorter may have misread (TolerantMatch):
  // exact matches come first, then confusable ones, then those one
  // character off, each group in the usual order.
  bool tolerant = false;
};

// One note found, as it is shown again.
struct TFoundNote {
  std::string id;  // stable and opaque: NoteId of its file, row and serial key (searches fill it)
  std::string path;
  uint64_t row = 0;
  std::string serial;
  uint64_t value = 0;
  std::string currency, edition, timeText, resultText, machine;
  int variant = 0;
  std::string picture;  // its bytes (1536 or 580); empty unless asked for, or when the note has none
  TSerialMatch match = TSerialMatch::Exact;  // how its serial matched a tolerant search
};

struct TStatsGroup {
  std::string currency;
  uint64_t value = 0;
  int result = 0;
  std::string resultText;
  uint64_t notes = 0;
};

struct TArchiveStats {
  uint64_t files = 0, notes = 0;
  std::vector<TStatsGroup> groups;  // by currency, then value, then result
};

// A file's notes counted by currency, value and result, as a store keeps
// them beside the file so that the totals never read the notes.
class TFileTallies {
 public:
  struct TTally {
    std::string currency;
    uint64_t value = 0;
    int result = 0;
    std::string resultText;  // the first note's
    uint64_t notes = 0;
  };
  void Clear() {
    tallies_.clear();
    last_ = nullptr;
  }
  void Add(const TArchiveNote& note);
  // In order of currency, value and result.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& entry : tallies_) f(entry.second);
  }

 private:
  std::map<std::tuple<std::string, uint64_t, int>, TTally> tallies_;
  TTally* last_ = nullptr;  // neighbouring notes mostly fall in the same tally
};

// What `archive dups` asks for: notes of one currency, denomination and
// serial (DuplicateSerial's serials only) counted within `within` seconds of
// each other. A group is a longest chain of such notes, in time order, each
// within `within` of the one before; a note without a time is in none.
struct TDupsQuery {
  int64_t within = 86400;
  std::optional<int64_t> from, to;  // inclusive: only the notes counted then are looked at
};

// One note of a group: the group's number (1 on, in the order of the groups'
// first notes) and the note as a search finds it (its picture left out).
struct TDupNote {
  uint64_t group = 0;
  int64_t time = 0;
  TFoundNote note;
};

enum class TFileStep { Ok, AlreadyPresent, Failed };

// An account of the lookup service. Only the password's argon2id hash is kept.
struct TAccount {
  std::string name;
  std::string role;  // "clerk" or "admin"
  std::string hash;  // argon2id, in its encoded form
  int64_t createdAt = 0;  // seconds since the epoch
};

// One line of the service's audit trail: who did what, from where, for which
// case. The trail is append-only: the database refuses to change or remove a
// line once written, and each line's hash chains it to the one before
// (AuditChain.h), so that a change made behind the database's back shows.
struct TAuditEntry {
  int64_t id = 0;    // in the order written; set when read
  int64_t time = 0;  // seconds since the epoch
  std::string user, client, action, pattern, filters, reason;
  int64_t results = -1;  // how many notes it gave; -1 when that does not apply
  std::string hash{};    // 32 raw bytes, set by the chain when appended; set when read
};

// What a reading of the audit trail asks for: from/to inclusive; only the
// entries after the one of id `after`; at most `limit` of them (0: all).
struct TAuditQuery {
  std::optional<int64_t> from, to;
  std::optional<std::string> user;
  std::optional<int64_t> after;
  size_t limit = 0;
};

// The watch list's entries and hits (WatchList.h).
struct TWatchEntry;
struct TWatchHit;

class TArchive {
 public:
  virtual ~TArchive() = default;

  // Why the last call failed.
  const std::string& Error() const { return error_; }

  // True when a file of this content is already in the archive.
  [[nodiscard]] virtual bool HasFile(const std::string& sha256, bool& present) = 0;

  // A store partitioned by time needs the months a file's notes fall in
  // before it takes the notes (month starts, seconds since the epoch, UTC).
  virtual bool WantsMonths() const { return false; }
  [[nodiscard]] virtual bool PrepareMonths(const std::vector<int64_t>& monthStarts) {
    (void)monthStarts;
    return true;
  }

  // A file is imported whole or not at all: BeginFile opens its transaction,
  // AddNote takes its notes in order, CommitFile makes them visible together
  // under the file's hash (which BeginFile need not know yet); RollbackFile,
  // or a crash anywhere before the commit, leaves no trace. A file whose hash
  // is already there gives AlreadyPresent, from BeginFile when it knows the
  // hash, else from CommitFile; the caller then rolls back.
  [[nodiscard]] virtual TFileStep BeginFile(const TArchiveFile& file) = 0;
  [[nodiscard]] virtual bool AddNote(const TArchiveNote& note) = 0;
  [[nodiscard]] virtual TFileStep CommitFile(const std::string& sha256, uint64_t noteCount) = 0;
  virtual void RollbackFile() = 0;
  // The SHA-256 of the imported part (TArchiveFile::records), which the
  // import knows once it has read the file: stored at CommitFile.
  void SetFileHead(std::string head) { fileHead_ = std::move(head); }
  // The file last imported whole at `path` (absolute); none when there is none.
  [[nodiscard]] virtual bool ImportedAt(const std::string& path,
                                        std::optional<TImportedFile>& file) = 0;

  // Calls `row` for every matching note, ordered by time (notes without one
  // first), then file path, then row; `row` returns false to stop.
  [[nodiscard]] virtual bool Find(const TFindQuery& query,
                                  const std::function<bool(const TFoundNote&)>& row) = 0;
  [[nodiscard]] virtual bool Stats(TArchiveStats& stats) = 0;

  // Calls `row` for every note of every group of notes counted twice
  // (TDupsQuery), the groups ordered by their first note's time, file path
  // and row, a group's notes by time, path and row; `row` returns false to
  // stop.
  [[nodiscard]] virtual bool Dups(const TDupsQuery& query,
                                  const std::function<bool(const TDupNote&)>& row) = 0;

  // The watch list. Every note an import stores is checked against it
  // (TWatchMatcher, the list read once at each file's start), and the hits
  // are written with the file's notes.
  //
  // Adds the entries in one transaction (each gets its id; a time and user
  // are set where missing, StampWatchEntry), checks the notes already stored
  // against them as `find` would find them, keeps a hit per entry and note,
  // and says how many notes matched (a note on two entries counted once).
  [[nodiscard]] virtual bool AddWatchEntries(std::vector<TWatchEntry>& entries,
                                             uint64_t& notesOnList) = 0;
  // By id.
  [[nodiscard]] virtual bool WatchEntries(std::vector<TWatchEntry>& entries) = 0;
  // Removes the entries and their hits; `removed` says how many of the ids
  // were on the list.
  [[nodiscard]] virtual bool RemoveWatchEntries(const std::vector<int64_t>& ids,
                                                uint64_t& removed) = 0;
  // The hits, newest first (then by entry, file path and row); from/to
  // (inclusive) narrow by the time a hit was found. `hit` returns false to stop.
  [[nodiscard]] virtual bool WatchHits(std::optional<int64_t> from, std::optional<int64_t> to,
                                       const std::function<bool(const TWatchHit&)>& hit) = 0;
  // Removes the notes counted before `before` (a reading, WallClockSeconds),
  // with their pictures and watch-list hits; notes without a time stay. The
  // files keep their rows and hashes (a file imported before is still not
  // imported again); their note counts and tallies lose what went.
  // `removed` says how many notes went.
  [[nodiscard]] virtual bool Prune(int64_t before, uint64_t& removed) = 0;

  // How many notes of the file last committed were on the watch list (a note
  // on two entries counted once); none when the archive had no watch list.
  std::optional<uint64_t> WatchedNotes() const { return watchedNotes_; }

  // The service's accounts. `added` is false when the name is taken.
  [[nodiscard]] virtual bool AddAccount(const TAccount& account, bool& added) = 0;
  // `removed` is false when there was no such account.
  [[nodiscard]] virtual bool RemoveAccount(const std::string& name, bool& removed) = 0;
  // `changed` is false when there is no such account.
  [[nodiscard]] virtual bool SetAccountHash(const std::string& name, const std::string& hash,
                                            bool& changed) = 0;
  // Every account, by name.
  [[nodiscard]] virtual bool Accounts(std::vector<TAccount>& accounts) = 0;
  // Appends the entries in one transaction, committed durably when it returns,
  // each chained to the one before (ChainAuditEntries); two writers take turns.
  [[nodiscard]] virtual bool AppendAudit(const std::vector<TAuditEntry>& entries) = 0;
  // The entries in the order they were written; `entry` returns false to stop.
  [[nodiscard]] virtual bool Audit(const TAuditQuery& query,
                                   const std::function<bool(const TAuditEntry&)>& entry) = 0;
  // The note a search gave `id` (TFoundNote::id), its picture read: `found`
  // false when there is no such note.
  [[nodiscard]] bool NoteById(const std::string& id, TFoundNote& note, bool& found);
  // Readies the archive to be read by many connections while one writes the
  // audit trail (SQLite: write-ahead log); every connection of a server calls it.
  [[nodiscard]] virtual bool PrepareForService() { return true; }

 protected:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  // Stamps the entries about to be added (StampWatchEntry) and checks each;
  // false, naming the archive as `shown`, at the first one that cannot be added.
  bool StampedWatchEntries(std::vector<TWatchEntry>& entries, const std::string& shown);
  // The note at `row` of file `fileId` with the serial key `serialKey`, its
  // picture read; `found` false when there is none. NoteById's store half.
  [[nodiscard]] virtual bool ReadNoteAt(int64_t fileId, uint64_t row, const std::string& serialKey,
                                        TFoundNote& note, bool& found) = 0;
  // Refuses an archive written by a newer program (this one writes version
  // `newest`), and one that has no schema version at all; `shown` names the
  // archive in the message.
  bool SchemaAccepted(const std::string& shown, int version, bool requireVersion, int newest) {
    if (requireVersion && version == 0) return Fail(shown + ": not a note archive");
    if (version > newest)
      return Fail(shown + ": the archive's schema version " + std::to_string(version) +
                  " is newer than this program's (" + std::to_string(newest) +
                  "): use a newer quorlin-cli");
    return true;
  }
  std::string error_;
  std::optional<uint64_t> watchedNotes_;
  std::string fileHead_;  // SetFileHead's
};

enum class TOpenMode {
  Create,    // make the archive and its tables when they are missing
  Existing,  // the archive must already be there
};

// How a note matched a tolerant search, as a list shows it (完全, 易混, 差一位)
// and as JSON names it (exact, confusable, one-off).
inline constexpr const char* kMatchCaption = "匹配";
const char* MatchText(TSerialMatch match);
const char* MatchKey(TSerialMatch match);

// A note's id: its file, row and serial key, which every store can find a note by.
std::string NoteId(int64_t fileId, uint64_t row, std::string_view serialKey);
// False when `id` is not one NoteId makes.
bool ParseNoteId(std::string_view id, int64_t& fileId, uint64_t& row, std::string& serialKey);

// True when `db` names a PostgreSQL database (postgresql:// or postgres://).
bool IsPostgresUrl(const std::string& db);

// `db` for messages: a password in a URL, or as a password= parameter, shown as ***.
std::string MaskedDb(const std::string& db);

// Opens the archive `db` names: an SQLite file, or a PostgreSQL URL. Null
// with `error` set (never holding a password) when it cannot be opened.
std::unique_ptr<TArchive> OpenArchive(const std::string& db, TOpenMode mode, std::string& error);

std::unique_ptr<TArchive> OpenSqliteArchive(const std::string& path, TOpenMode mode,
                                            std::string& error);
std::unique_ptr<TArchive> OpenPostgresArchive(const std::string& url, TOpenMode mode,
                                              std::string& error);

// The plan the PostgreSQL server makes for `query` (EXPLAIN, without costs),
// under the settings the search itself runs with: which indexes a search
// reads. False, with the archive's Error(), when it cannot be had; false as
// well for an archive that is not a PostgreSQL one.
[[nodiscard]] bool ExplainPostgresFind(TArchive& archive, const TFindQuery& query,
                                       std::string& plan);

// A setting of the session a PostgreSQL archive's searches run in (SHOW):
// false as for ExplainPostgresFind.
[[nodiscard]] bool PostgresSessionSetting(TArchive& archive, const std::string& name,
                                          std::string& value);

// Month start (UTC) of a time, seconds since the epoch, and the next one.
int64_t MonthStart(int64_t time);
int64_t NextMonthStart(int64_t monthStart);
