// Serial-number patterns: `*` any run of characters, `?` one character,
// everything else literal, letters compared in upper case. Plain C++.
#pragma once

#include <string>
#include <string_view>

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

// The smallest UTF-8 text greater than every text starting with `prefix`,
// by byte order; empty when `prefix` is empty or no such text exists.
std::string PrefixSuccessor(std::string_view prefix);
