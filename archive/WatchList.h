// The watch list (黑名单): serials the archive raises the alarm for. An entry
// is a pattern in `find`'s syntax, optionally held to a currency and a
// denomination; every note imported is checked against every entry, and
// each note found on the list is kept as a hit. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Archive.h"

struct TWatchEntry {
  int64_t id = 0;
  std::string pattern;                   // find's syntax (CompileSerialPattern), upper case
  std::optional<std::string> currency;   // whole text, compared as find compares it (SameCurrency)
  std::optional<uint64_t> denomination;
  std::string reason;
  int64_t addedAt = 0;                   // seconds since the epoch
  std::string addedBy;                   // the system user who added it
};

struct TWatchHit {
  int64_t entryId = 0;
  std::string reason;
  int64_t foundAt = 0;                   // seconds since the epoch
  TFoundNote note;                       // without its picture
};

// The fewest known characters (neither `*` nor `?`) an entry's pattern has:
// fewer would put a good part of every archive on the list.
inline constexpr size_t kWatchKnownCharacters = 3;

// Why `pattern` cannot be a watch-list entry's, or empty when it can: fewer
// than kWatchKnownCharacters known characters, or not UTF-8 text.
std::string WatchPatternProblem(std::string_view pattern);

// Why `entry` cannot be stored, or empty: its pattern (WatchPatternProblem),
// or a text that is not UTF-8 or holds a NUL character.
std::string WatchEntryProblem(const TWatchEntry& entry);

// The entry's pattern in upper case, and the time and user when none are set.
void StampWatchEntry(TWatchEntry& entry);

// The system user this program runs as (getpwuid(geteuid())), or its number
// when it has no name.
std::string SystemUserName();

// Checks notes against a list in memory. Each entry is filed under what
// narrows it best: an exact serial under itself; a pattern under its prefix
// (the known characters before its first wildcard) when that is as long as
// its longest run of known characters, or four characters; else, when it has
// a run of three known characters, under a piece of that run of up to four
// characters, looked for anywhere in a serial; else under its prefix. Only a
// pattern with neither a prefix nor a run of three is checked against every
// note. A note is looked up by its serial's prefixes and pieces in one hash
// table, and each entry found there is checked with SerialMatches and its
// currency and denomination.
class TWatchMatcher {
 public:
  explicit TWatchMatcher(const std::vector<TWatchEntry>& entries);
  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }
  // Appends the ids of the entries the note matches, ascending, each once
  // (none: nothing appended). `serialKey` as the archive keeps it (upper case).
  void Match(std::string_view serialKey, std::string_view currency, uint64_t value,
             std::vector<int64_t>& ids) const;

 private:
  struct TCompiled {
    int64_t id;
    std::string pattern;
    std::optional<std::string> currency;  // its CurrencyKey
    std::optional<uint64_t> denomination;
  };
  struct TSlot {
    uint64_t key = 0;  // 0: empty
    uint32_t begin = 0, end = 0;
  };
  template <class F>
  void Lookup(uint8_t kind, std::string_view bytes, F&& f) const;
  bool Accepts(const TCompiled& entry, std::string_view serialKey, std::string_view currency,
               uint64_t value) const;

  std::vector<TCompiled> entries_;
  std::vector<uint32_t> filed_;       // entry indexes, grouped by slot
  std::vector<TSlot> slots_;          // open addressing, a power of two
  std::vector<uint64_t> seen_;        // a bit per hash: most lookups end here
  uint64_t slotMask_ = 0, seenMask_ = 0;
  std::vector<size_t> prefixBytes_;   // the lengths of the prefixes filed, ascending
  std::vector<size_t> pieceLengths_;  // in characters, ascending
  std::vector<uint32_t> everywhere_;  // entries checked against every note
};

// Reads a watch list saved as CSV by a spreadsheet: a caption row naming its
// columns (冠字号 required; 币种, 面额, 原因 as wanted, in any order; other
// columns are left alone), then an entry a line; lines with nothing in them
// are skipped. UTF-8 with or without a byte-order mark, or GBK: text that is
// valid UTF-8 is read as such; text with a byte-order mark, or with a UTF-8
// character other than ASCII on a line before the one its first byte that is
// not UTF-8 is on, is UTF-8 with a fault on that byte's line; anything else
// is read as GBK, a fault on the line of its first byte that is not GBK.
// False, with `error` "line N: why" (the caption row is line 1; a quoted
// field over several lines counts them all), on the first bad line, and
// `entries` empty.
bool ParseWatchCsv(std::string_view bytes, std::vector<TWatchEntry>& entries, std::string& error);

// The columns `archive watchlist list` writes, and each entry's texts in
// them: 编号,冠字号,币种,面额,原因,添加时间,添加人 (times local, as the
// command line prints them).
std::vector<std::string> WatchEntryCaptions();
std::vector<std::string> WatchEntryTexts(const TWatchEntry& entry);

// The columns of a hit: 名单编号,原因,发现时间, then those of a found note
// (FoundNoteColumns without 匹配).
std::vector<std::string> WatchHitCaptions();
std::vector<std::string> WatchHitTexts(const TWatchHit& hit);

// A file's notes on the watch list, gathered as an import stores them, for
// the store to write with the file's notes.
class TFileWatch {
 public:
  struct THit {
    int64_t entryId;
    std::string serialKey;
    uint64_t row;
  };
  // A new file, its notes checked against `matcher`; null or empty: the
  // archive has no watch list.
  void Begin(const TWatchMatcher* matcher) {
    matcher_ = matcher && !matcher->Empty() ? matcher : nullptr;
    hits_.clear();
    notes_ = 0;
  }
  void Check(const TArchiveNote& note) {
    if (!matcher_) return;
    ids_.clear();
    matcher_->Match(note.serialKey, note.currency, note.value, ids_);
    if (ids_.empty()) return;
    ++notes_;
    for (const int64_t id : ids_) hits_.push_back({id, note.serialKey, note.row});
  }
  const std::vector<THit>& Hits() const { return hits_; }
  // The file's notes on the list; none without a list.
  std::optional<uint64_t> Notes() const {
    return matcher_ ? std::optional<uint64_t>(notes_) : std::nullopt;
  }

 private:
  const TWatchMatcher* matcher_ = nullptr;
  std::vector<THit> hits_;
  std::vector<int64_t> ids_;
  uint64_t notes_ = 0;
};
