// Find, filter, sort and totals over the notes of a loaded file. A table of
// small fixed-size keys is built once per file from its note views; every
// question after that reads only the keys, so a million notes answer in a
// few tens of milliseconds. Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteView.h"

// A wall-clock time as a number that orders like the time itself:
// year, month, day, hour, minute, second, each in its own bits. No time zone
// is involved: the stamps are the sorter's own wall-clock time.
uint64_t ClockKey(int year, int month, int day, int hour, int minute, int second);
// The key of a note's time stamp; 0 when the note has none.
uint64_t NoteClockKey(const TNoteView& note);

// One note's key: what find, filter, sort and totals look at.
struct TNoteKey {
  char serial[12];     // the serial key (trailing spaces dropped), upper-cased, zero-padded
  uint8_t serialSize;
  TNoteResult result;
  char currency[4];    // as the grid shows it (NoteCurrencyText), zero-padded
  // 1 when the note is on the watch list of the chosen archive (SetWatched).
  uint8_t watched;
  // The group of notes counted twice the note is in (notes/Duplicates),
  // numbered from 1 in the order of the groups' first notes; 0 for none.
  // (It and `watched` are in the padding before `value`: the key stays 40
  // bytes.)
  uint32_t duplicateGroup;
  uint64_t value;
  uint64_t clock;      // NoteClockKey
};

class TNoteTable {
 public:
  // Builds the keys of `count` notes; `noteAt(i, view)` fills note i (and
  // again, for the few whose key's hash another shares, to find the notes
  // counted twice).
  void Build(size_t count, const std::function<void(size_t, TNoteView&)>& noteAt);
  size_t Size() const { return keys_.size(); }
  const TNoteKey& Key(size_t row) const { return keys_[row]; }
  void Clear() {
    keys_.clear();
    duplicateGroups_ = 0;
    duplicateNotes_ = 0;
    watchedNotes_ = 0;
  }
  // Marks the notes on the watch list: row i when marks[i] is non-zero (rows
  // past the marks' end are not on it); an empty `marks` clears them all.
  void SetWatched(const std::vector<uint8_t>& marks);
  uint64_t WatchedNotes() const { return watchedNotes_; }
  // The groups of notes counted twice in the file, and the notes in them.
  uint32_t DuplicateGroups() const { return duplicateGroups_; }
  uint64_t DuplicateNotes() const { return duplicateNotes_; }

 private:
  std::vector<TNoteKey> keys_;
  uint32_t duplicateGroups_ = 0;
  uint64_t duplicateNotes_ = 0;
  uint64_t watchedNotes_ = 0;
};

// Whether a fragment the operator typed is found anywhere in `serial`:
// `*` any run of characters, `?` one character, any case. With `confusable`,
// characters sorters read for each other (0 O D Q, 1 I L, 2 Z, 5 S, 6 G,
// 8 B, U V) count as the same, either way round: both sides are compared
// folded (FoldConfusables). A character that is simply wrong never matches.
bool SerialFragmentFound(std::string_view fragment, std::string_view serial,
                         bool confusable = false);

struct TNoteFilter {
  std::string serial = {};             // a fragment with wildcards; empty: any serial
  bool confusable = false;             // the fragment found as SerialFragmentFound's `confusable`
  uint32_t results = 0;                // bit per TNoteResult; 0: any result
  std::optional<uint64_t> value = {};  // one denomination
  std::optional<uint64_t> from = {}, to = {};  // clock keys, both ends included
  bool duplicates = false;  // only notes counted twice (TNoteKey::duplicateGroup)
  bool watched = false;     // only notes on the watch list (TNoteKey::watched)
  // Whether every note passes; `confusable` alone narrows nothing.
  bool Empty() const {
    return serial.empty() && !results && !value && !from && !to && !duplicates && !watched;
  }
};

// The rows (0-based, in file order) of the notes that pass the filter.
std::vector<uint32_t> FilterRows(const TNoteTable& table, const TNoteFilter& filter);

enum class TSortKey { Row, Serial, Time, Value, Result };
// Sorts `rows` by `key`, stably (equal notes keep their order), ascending or
// descending.
void SortRows(const TNoteTable& table, std::vector<uint32_t>& rows, TSortKey key, bool descending);

// A sum of note values: 128 bits hold any number of 64-bit values exactly.
using TAmount = unsigned __int128;

struct TTotalLine {
  uint64_t count = 0;
  TAmount amount = 0;  // the sum of the values
};

struct TNoteTotals {
  uint64_t count = 0;
  std::map<std::pair<std::string, uint64_t>, TTotalLine> byCurrencyValue;
  std::map<std::string, TTotalLine> byCurrency;
  std::map<TNoteResult, TTotalLine> byResult;
  std::map<uint64_t, uint64_t> countByValue;  // for the chart of denominations
  // The notes counted twice among the rows, and the groups they are of.
  uint64_t duplicates = 0, duplicateGroups = 0;
  uint64_t watched = 0;  // the notes on the watch list among the rows
  std::string firstSerial, lastSerial;        // of the rows in the order given, as searched (upper case)
};

TNoteTotals Totals(const TNoteTable& table, const std::vector<uint32_t>& rows);

// The decimal digits of a count or an amount: "1000000".
std::string AmountDigits(TAmount value);
// The same grouped by thousands, as the window shows counts and amounts:
// "1,000,000".
std::string GroupedDigits(TAmount value);

// The total amount of some rows.
TAmount AmountOf(const TNoteTable& table, const std::vector<uint32_t>& rows);
// The notes counted twice among some rows.
uint64_t DuplicatesOf(const TNoteTable& table, const std::vector<uint32_t>& rows);
// The notes on the watch list among some rows.
uint64_t WatchedOf(const TNoteTable& table, const std::vector<uint32_t>& rows);
// The same over every row of the table.
TAmount AmountOfAll(const TNoteTable& table);
