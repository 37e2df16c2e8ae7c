// Serial-number patterns: `*` any run of characters, `?` one character,
// everything else literal, letters compared in upper case. Plain C++.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TSerialPattern {
  std::string text;        // the pattern, upper case
  std::string prefix;      // the literal part before the first wildcard
  bool exact = false;      // no wildcard at all: the key equals the prefix
  // The smallest text above every text that starts with `prefix` (so keys
  // with the prefix are the range [prefix, upperBound)); empty when there is
  // none (an empty prefix).
  std::string upperBound;
  std::string like;        // the pattern for SQL LIKE, with '\' escaping % _ and '\'
};

TSerialPattern CompileSerialPattern(std::string_view pattern);

// ASCII letters to upper case; every other byte as it is.
std::string UpperAscii(std::string_view text);

// Whether `key` (UTF-8) matches the upper-cased `pattern`, wildcards over
// whole characters.
bool SerialMatches(std::string_view pattern, std::string_view key);

// How a serial matches a pattern when the sorter may have misread it.
// Best first: a match of a better kind hides those of worse ones.
enum class TSerialMatch { Exact, Confusable, OneOff, None };

// Whether two characters are ones sorters read for each other: 0 O D Q,
// 1 I L, 2 Z, 5 S, 6 G, 8 B, U V (any case). A character is not confusable
// with itself.
bool ConfusableCharacters(char a, char b);

// The best way `key` matches the upper-cased `pattern` (wildcards as
// SerialMatches has them): exactly; with only confusable characters changed;
// or with exactly one other character changed (confusable ones allowed
// elsewhere). Substitutions only: a character is never inserted or dropped,
// beyond what `*` takes.
TSerialMatch TolerantMatch(std::string_view pattern, std::string_view key);

// The text with each group of confusable characters folded to one of its
// members (0 O D Q to 0, 1 I L to 1, Z to 2, S to 5, G to 6, B to 8, V to U)
// and ASCII letters in upper case: two serials that differ only by misread
// characters fold to the same text. Every other byte stays as it is.
std::string FoldConfusables(std::string_view text);

// What an index of every three-character run of the folded serials can
// answer for a pattern. A key can match only when its folded form holds
// every run of at least one of `anyOf`'s groups (runs are folded literal
// texts of three characters or more). Each of `likes` (one per group) is the
// same condition as an SQL LIKE over the folded key ('\' escapes). No groups:
// the pattern has no run of three known characters, and the index cannot
// narrow it.
struct TSerialIndexPlan {
  std::vector<std::vector<std::string>> anyOf;
  std::vector<std::string> likes;
  bool Indexed() const { return !anyOf.empty(); }
};

// For a plain pattern, one group: its literal runs. For a tolerant one
// (TolerantMatch), a key may have one character changed outright: the
// pattern's known characters are split in two halves, and a key matches
// only if the half without the change is there as it stands, so each half's
// runs make a group (both halves need a run of three, else no plan).
TSerialIndexPlan PlanSerialIndex(const TSerialPattern& pattern, bool tolerant);

// The smallest UTF-8 text greater than every text starting with `prefix`,
// by byte order; empty when `prefix` is empty or no such text exists.
std::string PrefixSuccessor(std::string_view prefix);

// The bytes of the character that starts with `lead` in a serial's UTF-8
// text, as the matchers above step over characters: a stray byte is one
// (and the text's end may cut a character short).
size_t SerialCharacterLength(unsigned char lead);
