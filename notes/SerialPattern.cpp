/*
 * Compiles serial-number patterns with wildcards, matches keys against them, and derives the
 * conditions that let a database or index narrow the keys first. A pattern goes through
 * CompileSerialPattern once; its upper-cased text then feeds SerialMatches or TolerantMatch, and
 * the whole result feeds PlanSerialIndex. The matchers and PrefixSuccessor step over UTF-8
 * characters by the same length rule, so a wildcard takes the same span everywhere. The index plan
 * works on folded text and is only a necessary condition, so keys it lets through still need a
 * matcher.
 */
#include "SerialPattern.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
size_t SequenceLength(unsigned char lead) {
  // Takes in ASCII and the continuation bytes 0x80 to 0xBF. The result is at least 1, so loops
  // that step by it move forward.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The text split into characters (byte runs of whole UTF-8 sequences).
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < text.size();) {
    size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
    // A character cut short by the end of the text keeps just the bytes that are there.
    if (n > text.size() - i) n = text.size() - i;
    // The pieces are views into the caller's text, which must outlive them.
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

// The lead byte carries the length and the top bits, each later byte six more: 0xE000 becomes EE
// 80 80.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of a well-formed sequence, or false.
bool Decode(std::string_view ch, uint32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(ch[i]); };
  switch (ch.size()) {
    case 1:
      if (b(0) >= 0x80) return false;
      cp = b(0);
      return true;
    case 2: cp = b(0) & 0x1F; break;
    case 3: cp = b(0) & 0x0F; break;
    case 4: cp = b(0) & 0x07; break;
    default: return false;
  }
  for (size_t i = 1; i < ch.size(); ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  // Surrogates and values past the last code point are refused, which sends PrefixSuccessor to its
  // raw-byte branch.
  return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Raises the last character that can be raised and drops what follows it: "AB9" gives "AB:".
std::string PrefixSuccessor(std::string_view prefix) {
  std::vector<std::string_view> chars = Characters(prefix);
  while (!chars.empty()) {
    uint32_t cp = 0;
    const std::string_view last = chars.back();
    chars.pop_back();
    if (!Decode(last, cp)) {
      // Not UTF-8: the byte order still holds for the raw bytes.
      std::string bytes(last);
      // Raises the last byte that is not 0xFF and cuts the rest. If all are 0xFF, the character is
      // dropped and the one before it is raised instead.
      for (size_t i = bytes.size(); i-- > 0;) {
        if (static_cast<unsigned char>(bytes[i]) != 0xFF) {
          ++bytes[i];
          bytes.resize(i + 1);
          std::string out;
          for (std::string_view c : chars) out += c;
          return out + bytes;
        }
      }
      continue;
    }
    // The highest code point has no successor, so the carry moves to the character before.
    if (cp == 0x10FFFF) continue;
    ++cp;
    // Steps over the surrogate range, which has no UTF-8 form: after U+D7FF comes U+E000.
    if (cp == 0xD800) cp = 0xE000;
    std::string out;
    for (std::string_view c : chars) out += c;
    AppendUtf8(out, cp);
    return out;
  }
  return {};
}

// For "ab_1*" the text is "AB_1*", the prefix "AB_1", the upper bound "AB_2" and the LIKE text
// "AB\_1%".
TSerialPattern CompileSerialPattern(std::string_view pattern) {
  TSerialPattern p;
  p.text = UpperAscii(pattern);
  const size_t wild = p.text.find_first_of("*?");
  p.exact = wild == std::string::npos;
  p.prefix = p.text.substr(0, wild);
  p.upperBound = PrefixSuccessor(p.prefix);
  for (char c : p.text) {
    if (c == '%' || c == '_' || c == '\\') {
      p.like += '\\';
      p.like += c;
    } else if (c == '*') {
      p.like += '%';
    } else if (c == '?') {
      p.like += '_';
    } else {
      p.like += c;
    }
  }
  return p;
}

bool SerialMatches(std::string_view pattern, std::string_view key) {
  // Greedy match with one back-tracking point, the last star seen; positions
  // step over whole characters. No allocation: this runs once per key scanned.
  const auto step = [](std::string_view text, size_t at) {
    const size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
    return at + n > text.size() ? text.size() : at + n;
  };
  size_t pi = 0, ki = 0, star = std::string_view::npos, starKey = 0;
  while (ki < key.size()) {
    if (pi < pattern.size() && pattern[pi] == '*') {
      // The star first takes nothing; starKey marks where its run ends, and each later mismatch
      // lengthens it by one character. It is tested before the literal comparison, so a '*' in the
      // key cannot use it up.
      star = pi++;
      starKey = ki;
      continue;
    }
    if (pi < pattern.size()) {
      const size_t pe = step(pattern, pi), ke = step(key, ki);
      // Characters of one byte, nearly all of them, compared as bytes.
      if (pattern[pi] == '?' ||
          (pe - pi == 1 ? ke - ki == 1 && pattern[pi] == key[ki]
                        : pattern.substr(pi, pe - pi) == key.substr(ki, ke - ki))) {
        pi = pe;
        ki = ke;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    // Retrying the last star is enough, since it can absorb whatever an earlier one would have
    // taken. With "A*B" and "AXBYB", the first B matches too early, and the star grows until the
    // final B fits.
    pi = star + 1;
    ki = starKey = step(key, starKey);
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  // Trailing stars match an empty rest; anything else left over means the key ended too soon.
  return pi == pattern.size();
}

namespace {

// The group of characters read for each other that `c` belongs to, or 0.
int ConfusionGroup(char c) {
  switch (c) {
    case '0': case 'O': case 'o': case 'D': case 'd': case 'Q': case 'q': return 1;
    case '1': case 'I': case 'i': case 'L': case 'l': return 2;
    case '2': case 'Z': case 'z': return 3;
    case '5': case 'S': case 's': return 4;
    case '6': case 'G': case 'g': return 5;
    case '8': case 'B': case 'b': return 6;
    case 'U': case 'u': case 'V': case 'v': return 7;
    default: return 0;
  }
}

// The cost of an alignment: characters changed outright, then characters
// changed for confusable ones; compared in that order.
struct TMisreads {
  int other = 0;
  int confusable = 0;
  bool operator<(const TMisreads& b) const {
    return other != b.other ? other < b.other : confusable < b.confusable;
  }
};

// Also marks alignments that cannot exist, such as a pattern and key of different lengths without
// a star.
constexpr int kTooMany = 2;  // more than one other character: no match

}  // namespace

bool ConfusableCharacters(char a, char b) {
  const char ua = UpperAscii(std::string_view(&a, 1))[0];
  const char ub = UpperAscii(std::string_view(&b, 1))[0];
  // Characters outside the groups all share group 0, so that group must not count as a match.
  return ua != ub && ConfusionGroup(ua) != 0 && ConfusionGroup(ua) == ConfusionGroup(ub);
}

TSerialMatch TolerantMatch(std::string_view pattern, std::string_view key) {
  const std::vector<std::string_view> p = Characters(pattern);
  // Kept in a named variable because the views in k point into it.
  const std::string upperKey = UpperAscii(key);
  const std::vector<std::string_view> k = Characters(upperKey);
  const TMisreads none{kTooMany, 0};
  // row[j]: the best alignment of the pattern so far with the key's first j
  // characters.
  std::vector<TMisreads> row(k.size() + 1, none), next(k.size() + 1);
  row[0] = {0, 0};
  for (std::string_view pc : p) {
    // The swap leaves older costs in next, and its initial zeros would read as perfect matches.
    std::fill(next.begin(), next.end(), none);
    if (pc == "*") {
      next[0] = row[0];
      // The star either takes nothing more (row[j]) or one more key character (next[j - 1]), at no
      // cost.
      for (size_t j = 1; j <= k.size(); ++j) next[j] = std::min(row[j], next[j - 1]);
    } else {
      for (size_t j = 1; j <= k.size(); ++j) {
        // Both sides advance by one character. Pattern "A0" against "AO" ends at {0, 1},
        // Confusable; against "AX" at {1, 0}, OneOff.
        TMisreads cost = row[j - 1];
        if (cost.other >= kTooMany) continue;
        if (pc == "?" || pc == k[j - 1]) {
          // the same character
        } else if (pc.size() == 1 && k[j - 1].size() == 1 &&
                   ConfusableCharacters(pc[0], k[j - 1][0])) {
          ++cost.confusable;
        } else {
          ++cost.other;
        }
        next[j] = cost;
      }
    }
    row.swap(next);
  }
  const TMisreads best = row[k.size()];
  if (best.other == 0) return best.confusable == 0 ? TSerialMatch::Exact : TSerialMatch::Confusable;
  return best.other == 1 ? TSerialMatch::OneOff : TSerialMatch::None;
}

std::string FoldConfusables(std::string_view text) {
  std::string out = UpperAscii(text);
  for (char& c : out) {
    // These groups must agree with ConfusionGroup, or the index plan would rule out keys that
    // TolerantMatch accepts.
    switch (c) {
      case 'O': case 'D': case 'Q': c = '0'; break;
      case 'I': case 'L': c = '1'; break;
      case 'Z': c = '2'; break;
      case 'S': c = '5'; break;
      case 'G': c = '6'; break;
      case 'B': c = '8'; break;
      case 'V': c = 'U'; break;
      default: break;
    }
  }
  return out;
}

namespace {

// The pattern's characters, folded, with those at `hidden` (indexes among
// the known characters) turned into `?`.
std::vector<std::string> FoldedCharacters(std::string_view pattern, size_t hideFrom,
                                          size_t hideTo) {
  std::vector<std::string> out;
  size_t known = 0;
  for (std::string_view ch : Characters(pattern)) {
    if (ch == "*" || ch == "?") {
      out.emplace_back(ch);
      continue;
    }
    // An empty range hides nothing. Hidden characters still count, keeping positions in step with
    // the count in PlanSerialIndex.
    out.push_back(known >= hideFrom && known < hideTo ? std::string("?") : FoldConfusables(ch));
    ++known;
  }
  return out;
}

// The runs of three known characters or more, and the LIKE text.
void AddGroup(const std::vector<std::string>& chars, TSerialIndexPlan& plan) {
  std::vector<std::string> runs;
  std::string run, like;
  size_t length = 0;
  const auto endRun = [&] {
    // Length is in characters, not bytes. Shorter runs are left out here but stay in the LIKE
    // text: "A?BCD*" gives the run "8C0" and "A_8C0%".
    if (length >= 3) runs.push_back(run);
    run.clear();
    length = 0;
  };
  for (const std::string& ch : chars) {
    if (ch == "*" || ch == "?") {
      endRun();
      like += ch == "*" ? '%' : '_';
      continue;
    }
    run += ch;
    ++length;
    if (ch == "%" || ch == "_" || ch == "\\") like += '\\';
    like += ch;
  }
  endRun();
  // Pushed even when empty, which is how PlanSerialIndex sees that a group has no usable run.
  plan.anyOf.push_back(std::move(runs));
  plan.likes.push_back(std::move(like));
}

}  // namespace

TSerialIndexPlan PlanSerialIndex(const TSerialPattern& pattern, bool tolerant) {
  TSerialIndexPlan plan;
  if (!tolerant) {
    AddGroup(FoldedCharacters(pattern.text, 0, 0), plan);
  } else {
    size_t known = 0;
    for (std::string_view ch : Characters(pattern.text))
      if (ch != "*" && ch != "?") ++known;
    // With "AB12*3456" half is 4: the groups are "A812%____" and "____%3456". An odd count gives
    // the second half the extra character.
    const size_t half = known / 2;
    AddGroup(FoldedCharacters(pattern.text, half, known), plan);
    AddGroup(FoldedCharacters(pattern.text, 0, half), plan);
  }
  for (const auto& runs : plan.anyOf) {
    if (runs.empty()) {
      // The groups are alternatives, so one that cannot be looked up makes the whole plan useless.
      // The loop must stop here, as its vector has just been emptied.
      plan.anyOf.clear();
      plan.likes.clear();
      break;
    }
  }
  return plan;
}

size_t SerialCharacterLength(unsigned char lead) { return SequenceLength(lead); }
