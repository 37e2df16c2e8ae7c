// Notes counted twice: a note whose currency, denomination and serial equal
// another's. One rule for the window's 重复, `quorlin-cli dups` over a file
// and `archive dups` across the archive. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NoteView.h"

// The fewest characters a serial the sorter read whole has.
inline constexpr size_t kDuplicateSerialMin = 6;

// Whether a serial key (UTF-8, as NoteSerialKeyUtf8 makes it) can make a
// duplicate: a serial the sorter could not read holds `*`, `?` or `_`, or
// is shorter than kDuplicateSerialMin characters (characters, not bytes),
// and is never one.
bool DuplicateSerial(std::string_view serialKey);

// What two notes share when one duplicates the other: the currency as the
// grid shows it (UTF-8) in its key (CurrencyKey: CNY and cny are one), the
// denomination and the serial key, as one text.
std::string DuplicateKey(std::string_view currency, uint64_t value, std::string_view serialKey);

// A note's key; false, with `key` untouched, when its serial can make no
// duplicate.
bool NoteDuplicateKey(const TNoteView& note, std::string& key);

// The groups of a file's notes that share a key, found in two passes so that
// a file of millions of notes costs a few bytes a note: Add takes every note,
// Candidates names those whose key's hash another note shares, Confirm takes
// those again and compares their keys whole.
class TDuplicateFinder {
 public:
  // Room for `notes` notes, when their number is known beforehand.
  void Reserve(uint64_t notes) { hashes_.reserve(notes); }
  // Every note of the file, once, in any order; `index` names it.
  void Add(uint64_t index, const TNoteView& note);
  // The notes that may share their key with another, ascending. Once.
  std::vector<uint64_t> Candidates();
  // Each candidate again (others are ignored).
  void Confirm(uint64_t index, const TNoteView& note);
  // The groups, each its notes (0-based indexes) ascending, the groups in the
  // order of their first notes. Once.
  std::vector<std::vector<uint64_t>> Groups();

 private:
  std::vector<std::pair<uint64_t, uint64_t>> hashes_;  // key's hash, note
  std::vector<uint64_t> candidates_;                   // ascending
  std::unordered_map<std::string, std::vector<uint64_t>> confirmed_;
  std::string key_;
};

// The groups of `count` notes, note i given by `noteAt(i, note)` (called
// again for the few candidates): TDuplicateFinder's two passes in one call.
template <class FNoteAt>
std::vector<std::vector<uint64_t>> DuplicateGroups(uint64_t count, FNoteAt&& noteAt) {
  TDuplicateFinder finder;
  finder.Reserve(count);
  TNoteView note;
  for (uint64_t i = 0; i < count; ++i) {
    noteAt(i, note);
    finder.Add(i, note);
  }
  for (uint64_t i : finder.Candidates()) {
    noteAt(i, note);
    finder.Confirm(i, note);
  }
  return finder.Groups();
}
