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

// The smallest UTF-8 text greater than every text starting with `prefix`,
// by byte order; empty when `prefix` is empty or no such text exists.
std::string PrefixSuccessor(std::string_view prefix);
