/*
 * Checks, stamps and reads watch list entries, matches notes against them, and turns entries and
 * hits into columns of text. The matcher's constructor files each entry under one key: its whole
 * pattern, its leading characters, or a short piece from its middle; entries that offer none of
 * these are tried on every note. A match looks up the keys a serial can have and puts each entry
 * found through the full comparison, so a shared key costs time but gives no wrong hit. The CSV
 * reader settles the encoding first, then the columns, then each row by the same checks that
 * single entries get.
 */
#include "WatchList.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "CurrencyKey.h"
#include "FoundColumns.h"
#include "GbkText.h"

namespace {

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Where `text` stops being well-formed UTF-8 (a stray or overlong sequence,
// a surrogate, anything past U+10FFFF, a sequence cut off at the end), or
// npos when it is; `firstNonAscii` is where its first character other than
// ASCII starts, npos when none comes before that.
size_t FirstNonUtf8(std::string_view text, size_t& firstNonAscii) {
  // Stays npos unless a whole, valid sequence is passed, so a bad byte is never taken for the
  // first character other than ASCII.
  firstNonAscii = std::string_view::npos;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Assumes a four-byte lead until a branch says otherwise. Stray bytes 80 to BF, and C0 and C1,
    // which could only start overlong forms, fall through to the branch that returns.
    size_t len = 4;
    uint32_t cp = c & 0x07u, min = 0x10000;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
      min = 0x800;
    } else if (c < 0xF0 || c > 0xF4) {
      return i;
    }
    if (len > n - i) return i;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // `min` finds overlong forms: E0 80 80 decodes to 0, below 0x800. The upper bound is needed
    // even with F4 as the last lead: F4 90 80 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    firstNonAscii = std::min(firstNonAscii, i);
    i += len;
  }
  return std::string_view::npos;
}

bool ValidUtf8(std::string_view text) {
  size_t firstNonAscii = 0;
  return FirstNonUtf8(text, firstNonAscii) == std::string_view::npos;
}

// The line (from 1) byte `at` of `text` is on.
size_t LineAt(std::string_view text, size_t at) {
  // Only line ends before `at` count, so a line end is itself on the line it closes.
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(at);
  return 1 + static_cast<size_t>(std::count(text.begin(), end, '\n'));
}

}  // namespace

// Returns an empty string when the pattern will do. Known characters are counted, not bytes, and
// they need not be adjacent: "AB*1?" has three.
std::string WatchPatternProblem(std::string_view pattern) {
  if (!ValidUtf8(pattern)) return "the pattern is not UTF-8 text";
  size_t known = 0;
  for (size_t i = 0; i < pattern.size();) {
    const size_t n = std::min(pattern.size() - i,
                              SerialCharacterLength(static_cast<unsigned char>(pattern[i])));
    if (!(n == 1 && IsWildcard(pattern[i]))) ++known;
    i += n;
  }
  if (known >= kWatchKnownCharacters) return {};
  return "the pattern '" + std::string(pattern) + "' has " + std::to_string(known) +
         " known character" + (known == 1 ? "" : "s") + " (* and ? are not); an entry needs " +
         std::to_string(kWatchKnownCharacters) + " at least, or it would put much of the archive"
         " on the watch list";
}

std::string WatchEntryProblem(const TWatchEntry& e) {
  if (std::string why = WatchPatternProblem(e.pattern); !why.empty()) return why;
  const auto bad = [](std::string_view text) {
    return !ValidUtf8(text) || text.find('\0') != std::string_view::npos;
  };
  // WatchPatternProblem has already refused a pattern that is not UTF-8, so only a NUL can make
  // this test fail.
  if (bad(e.pattern)) return "the pattern holds a NUL character";
  if (e.currency && bad(*e.currency)) return "the currency is not UTF-8 text without NUL";
  if (bad(e.reason)) return "the reason is not UTF-8 text without NUL";
  if (bad(e.addedBy)) return "the user's name is not UTF-8 text without NUL";
  return {};
}

std::string SystemUserName() {
  const uid_t uid = geteuid();
  // The strings `pw` points to lie in this buffer; the name is copied into the result before the
  // buffer goes.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 for an unknown user too and then leaves `found` null. In that case, or
  // with an empty name, the number itself serves as the name.
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_name &&
      *pw.pw_name)
    return pw.pw_name;
  return std::to_string(uid);
}

// Fills only what is blank: a time other than 0 and a name already set are kept, so stamping an
// entry twice does not change them.
void StampWatchEntry(TWatchEntry& entry) {
  entry.pattern = UpperAscii(entry.pattern);
  if (entry.addedAt == 0) entry.addedAt = static_cast<int64_t>(std::time(nullptr));
  if (entry.addedBy.empty()) entry.addedBy = SystemUserName();
}

// ---------------------------------------------------------------------------
// The matcher.

namespace {

// The kind is part of the key, so that a text filed as a whole pattern is not found by a lookup of
// the same text as a prefix or piece.
enum : uint8_t { kExactKey = 1, kPrefixKey = 2, kPieceKey = 3 };
constexpr size_t kLongestPiece = 4;  // characters

// A text of more than eight bytes as one number.
uint64_t LongTextKey(std::string_view bytes) {
  // This is FNV-1a: each byte is XORed in before the multiplication, so the order of the bytes
  // counts.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A text of a kind as one number: up to eight bytes as the bytes themselves
// (two overlapping loads, which with the length tell every text apart),
// longer ones hashed; then mixed so that its low bits depend on them all.
// Two texts may share a number: whatever a lookup finds is checked anyway.
inline uint64_t KeyOf(uint8_t kind, std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t h = 0;
  // For five bytes the loads take bytes 0 to 3 and 1 to 4; for four bytes both take the same ones.
  if (n >= 4 && n <= 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    h = a | static_cast<uint64_t>(b) << 32;
  } else if (n > 8) {
    h = LongTextKey(bytes);
  } else if (n > 0) {
    // First, middle and last byte: all there is for up to three bytes. "A" and "AA" give the same
    // number here, and only the length mixed in next tells them apart.
    h = static_cast<unsigned char>(p[0]) | static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  h ^= (static_cast<uint64_t>(n) << 8 | kind) * 0xff51afd7ed558ccdULL;
  h *= 0x9E3779B97F4A7C15ULL;
  h ^= h >> 32;
  // Key 0 marks an empty slot in the table, so no text may have it.
  return h ? h : 1;
}

// A power of two lets a mask take the place of a division when a key is turned into a position.
// Even for 0 the result is 16.
size_t PowerOfTwoAtLeast(size_t n) {
  size_t p = 16;
  while (p < n) p <<= 1;
  return p;
}

// The runs of known characters of a pattern, each as its characters.
std::vector<std::vector<std::string_view>> KnownRuns(std::string_view pattern) {
  // The last run is the one being filled, and a wildcard closes it only when it holds something:
  // "*AB?*1" gives "AB" and "1", and a pattern of wildcards alone gives no run.
  std::vector<std::vector<std::string_view>> runs(1);
  for (size_t i = 0; i < pattern.size();) {
    const size_t n = std::min(pattern.size() - i,
                              SerialCharacterLength(static_cast<unsigned char>(pattern[i])));
    if (n == 1 && IsWildcard(pattern[i])) {
      if (!runs.back().empty()) runs.emplace_back();
    } else {
      runs.back().push_back(pattern.substr(i, n));
    }
    i += n;
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

}  // namespace

// Works in two passes: the first picks the key each entry is filed under, the second lays the
// sorted keys out in the hash table. An entry's number is its position in `entries_`, which must
// not change afterwards.
TWatchMatcher::TWatchMatcher(const std::vector<TWatchEntry>& entries) {
  entries_.reserve(entries.size());
  for (const TWatchEntry& e : entries) {
    TCompiled c{e.id, UpperAscii(e.pattern), std::nullopt, e.denomination};
    if (e.currency) c.currency = CurrencyKey(*e.currency);
    entries_.push_back(std::move(c));
  }
  std::vector<std::pair<uint64_t, uint32_t>> filed;  // key, entry
  std::map<std::string, size_t, std::less<>> pieceUse;  // entries filed under each piece so far
  std::vector<size_t> prefixBytes, pieceLengths;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    const std::string_view p = entries_[i].pattern;
    const size_t wild = p.find_first_of("*?");
    if (wild == std::string_view::npos) {
      filed.emplace_back(KeyOf(kExactKey, p), i);
      continue;
    }
    const auto runs = KnownRuns(p);
    // `wild` counts bytes and this counts characters; the two differ once the prefix holds
    // characters other than ASCII.
    const size_t prefixChars = wild == 0 ? 0 : runs.front().size();
    size_t longest = 0;
    for (const auto& run : runs) longest = std::max(longest, run.size());
    const size_t piece = std::min(longest, kLongestPiece);
    // The prefix is preferred unless a longer piece tells more. "AB12*" goes under its prefix;
    // "A*1234" under the piece "1234", as one character is less than four; "A*12" under "A", as no
    // run reaches three; "*12*34" has neither and goes to `everywhere_`.
    if (prefixChars > 0 && (prefixChars >= piece || longest < 3)) {
      filed.emplace_back(KeyOf(kPrefixKey, p.substr(0, wild)), i);
      prefixBytes.push_back(wild);
    } else if (longest >= 3) {
      // Of the run's pieces of `piece` characters, the one the fewest
      // entries are filed under yet: no piece gathers more than it must.
      std::string best;
      // For "*12345" the pieces are "1234" and "2345"; if an earlier entry is filed under "1234",
      // this one goes under "2345". On a tie the first piece found stays.
      size_t bestUse = SIZE_MAX;
      for (const auto& run : runs) {
        for (size_t s = 0; s + piece <= run.size(); ++s) {
          const std::string_view first = run[s], last = run[s + piece - 1];
          // The characters of a run are neighbours in the pattern, so the text from the start of
          // the first to the end of the last is the piece.
          const std::string text(first.data(), last.data() + last.size() - first.data());
          const auto it = pieceUse.find(text);
          const size_t use = it == pieceUse.end() ? 0 : it->second;
          if (use < bestUse) {
            bestUse = use;
            best = text;
          }
        }
      }
      ++pieceUse[best];
      filed.emplace_back(KeyOf(kPieceKey, best), i);
      pieceLengths.push_back(piece);
    } else {
      everywhere_.push_back(i);
    }
  }
  // Sorted and without repeats, so that Match looks up each length once and can stop at the first
  // prefix longer than the serial.
  for (auto* lengths : {&prefixBytes, &pieceLengths}) {
    std::sort(lengths->begin(), lengths->end());
    lengths->erase(std::unique(lengths->begin(), lengths->end()), lengths->end());
  }
  prefixBytes_ = std::move(prefixBytes);
  pieceLengths_ = std::move(pieceLengths);

  // Sorting puts equal keys side by side: their entries then form one range of `filed_`, which a
  // slot names by its begin and end.
  std::sort(filed.begin(), filed.end());
  size_t keys = 0;
  for (size_t i = 0; i < filed.size(); ++i) keys += i == 0 || filed[i].first != filed[i - 1].first;
  // With twice as many slots as keys at least, some slot is always empty, which is what ends a
  // search for a key that is not there. 100 keys get 256 slots.
  slots_.assign(PowerOfTwoAtLeast(keys * 2), TSlot{});
  slotMask_ = slots_.size() - 1;
  // A bitmap with 16 bits or more for each key, asked before the table: 100 keys get 2048 bits, in
  // 32 words.
  seen_.assign(PowerOfTwoAtLeast(std::max<size_t>(keys * 16, 64)) / 64, 0);
  seenMask_ = seen_.size() * 64 - 1;
  filed_.reserve(filed.size());
  for (size_t i = 0; i < filed.size();) {
    const uint64_t key = filed[i].first;
    TSlot slot{key, static_cast<uint32_t>(filed_.size()), 0};
    for (; i < filed.size() && filed[i].first == key; ++i) filed_.push_back(filed[i].second);
    slot.end = static_cast<uint32_t>(filed_.size());
    // A taken slot sends the key on to the next free one, wrapping round at the end; Lookup walks
    // the same way.
    size_t at = key & slotMask_;
    while (slots_[at].key != 0) at = (at + 1) & slotMask_;
    slots_[at] = slot;
    // Lookup must derive the bit in just this way. The shift takes it from higher bits of the key
    // than those that choose the slot in a table of up to 2^20 slots.
    const uint64_t bit = (key >> 20) & seenMask_;
    seen_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

template <class F>
void TWatchMatcher::Lookup(uint8_t kind, std::string_view bytes, F&& f) const {
  const uint64_t key = KeyOf(kind, bytes);
  const uint64_t bit = (key >> 20) & seenMask_;
  // A clear bit proves that nothing is filed under the key. A set bit may belong to another key,
  // so the table still has to be asked.
  if (!(seen_[bit >> 6] >> (bit & 63) & 1)) return;
  for (size_t at = key & slotMask_; slots_[at].key != 0; at = (at + 1) & slotMask_) {
    // Each key has one slot, so the search ends with the first equal key, or at an empty slot.
    if (slots_[at].key != key) continue;
    for (uint32_t i = slots_[at].begin; i < slots_[at].end; ++i) f(filed_[i]);
    return;
  }
}

// An entry without a denomination or currency accepts any. The plain comparisons come first, and
// the pattern is matched in full, since the lookup has compared no more than a key.
bool TWatchMatcher::Accepts(const TCompiled& e, std::string_view serialKey,
                            std::string_view currency, uint64_t value) const {
  if (e.denomination && *e.denomination != value) return false;
  if (e.currency && !SameCurrency(*e.currency, currency)) return false;
  return SerialMatches(e.pattern, serialKey);
}

// Appends to `ids` and leaves what it already held alone; the ids added are ascending and
// distinct. Patterns were put in upper case and lookups go by bytes, so `key` must come in upper
// case too.
void TWatchMatcher::Match(std::string_view key, std::string_view currency, uint64_t value,
                          std::vector<int64_t>& ids) const {
  if (entries_.empty()) return;
  const size_t before = ids.size();
  const auto check = [&](uint32_t i) {
    if (Accepts(entries_[i], key, currency, value)) ids.push_back(entries_[i].id);
  };
  Lookup(kExactKey, key, check);
  for (const size_t n : prefixBytes_) {
    if (n > key.size()) break;
    Lookup(kPrefixKey, key.substr(0, n), check);
  }
  if (!pieceLengths_.empty()) {
    // Where each character starts: byte i for a serial of ASCII characters,
    // nearly all of them.
    const bool ascii = std::none_of(key.begin(), key.end(),
                                    [](char c) { return static_cast<unsigned char>(c) & 0x80; });
    std::vector<size_t> starts;
    if (!ascii) {
      for (size_t i = 0; i < key.size();
           i += std::min(key.size() - i, SerialCharacterLength(static_cast<unsigned char>(key[i]))))
        starts.push_back(i);
      // The end of the serial is added as one more start, so that the last piece has an end to
      // read; hence the minus one in the count below.
      starts.push_back(key.size());
    }
    const size_t characters = ascii ? key.size() : starts.size() - 1;
    for (const size_t n : pieceLengths_) {
      // A serial of ten characters has seven pieces of four. Adding `n` on the left keeps a serial
      // shorter than the piece from wrapping the unsigned count.
      for (size_t s = 0; s + n <= characters; ++s) {
        if (ascii)
          Lookup(kPieceKey, key.substr(s, n), check);
        else
          Lookup(kPieceKey, key.substr(starts[s], starts[s + n] - starts[s]), check);
      }
    }
  }
  for (const uint32_t i : everywhere_) check(i);
  // An entry can turn up twice: the piece "1234" is found at two places in "12341234".
  if (ids.size() - before > 1) {
    std::sort(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end());
    ids.erase(std::unique(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end()), ids.end());
  }
}

// ---------------------------------------------------------------------------
// The CSV file.

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads records of comma-separated fields, quoted as spreadsheets quote
// them: a field in double quotes may hold commas, line ends and doubled
// quotes. Lines end with LF or CR LF.
class TCsvReader {
 public:
  // Keeps a view only: the text must outlive the reader.
  explicit TCsvReader(std::string_view text) : text_(text) {}
  // The next record and the line it starts on; false at the end, or on a
  // bad record with `error` set.
  bool Next(std::vector<std::string>& fields, size_t& line, std::string& error) {
    fields.clear();
    // A line end that closes the text starts no further record, while an empty line in between
    // gives a record of one empty field.
    if (at_ >= text_.size()) return false;
    line = line_;
    std::string field;
    for (;;) {
      field.clear();
      // A quote opens a quoted field only as its very first byte; anywhere later in an unquoted
      // field it is an ordinary character.
      if (at_ < text_.size() && text_[at_] == '"') {
        ++at_;
        for (;;) {
          if (at_ >= text_.size()) {
            error = "line " + std::to_string(line) + ": a quoted field is not closed";
            return false;
          }
          const char c = text_[at_++];
          if (c == '"') {
            // Two quotes stand for one: "a""b" in quotes reads as a"b.
            if (at_ < text_.size() && text_[at_] == '"') {
              field += '"';
              ++at_;
              continue;
            }
            break;
          }
          if (c == '\n') ++line_;
          field += c;
        }
        // Only spaces may follow the closing quote.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
        if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' &&
            !(text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') &&
            !(text_[at_] == '\r' && at_ + 1 == text_.size())) {
          error = "line " + std::to_string(line_) + ": text after a quoted field's closing quote";
          return false;
        }
      } else {
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n') field += text_[at_++];
        // A CR belongs to the line end only before LF or at the end of the text; elsewhere it
        // stays in the field.
        if (!field.empty() && field.back() == '\r' &&
            (at_ >= text_.size() || text_[at_] == '\n'))
          field.pop_back();
      }
      fields.push_back(field);
      // Only a quoted field can leave a CR here, as an unquoted one has taken it in and dropped
      // it.
      if (at_ < text_.size() && text_[at_] == '\r') ++at_;
      // A last line without a line end is a full record. After a final comma the loop runs once
      // more and adds an empty field.
      if (at_ >= text_.size()) return true;
      if (text_[at_++] == '\n') {
        ++line_;
        return true;
      }
    }
  }

 private:
  std::string_view text_;
  size_t at_ = 0, line_ = 1;
};

bool ParseDenomination(std::string_view text, uint64_t& value) {
  // Nineteen digits come to less than 10^19, which 64 bits hold, so the sum below cannot overflow.
  // Signs, points and spaces are refused, leading zeros are not.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

constexpr const char* kPatternCaption = "冠字号";
constexpr const char* kCurrencyCaption = "币种";
constexpr const char* kValueCaption = "面额";
constexpr const char* kReasonCaption = "原因";

}  // namespace

// All or nothing: after a failure `entries` is empty and `error` names the line.
bool ParseWatchCsv(std::string_view bytes, std::vector<TWatchEntry>& entries, std::string& error) {
  entries.clear();
  error.clear();
  const auto fail = [&](size_t line, const std::string& why) {
    entries.clear();
    error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  // Tested before anything else: FF and FE never occur in UTF-8, so such a file would otherwise be
  // tried as GBK.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    return fail(1, "UTF-16 text; save the list as CSV in UTF-8 or GBK");
  // The mark has to go, or it would stick to the first caption, which would then match no column.
  const bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (marked) bytes.remove_prefix(3);
  // Declared out here because `bytes` becomes a view of it, which the reader uses to the end.
  std::string converted;
  size_t firstNonAscii = 0;
  if (const size_t bad = FirstNonUtf8(bytes, firstNonAscii); bad != std::string_view::npos) {
    // A UTF-8 character other than ASCII on a line before the one with the
    // first byte that is not UTF-8 (the caption row's 冠字号 is three), or a
    // byte-order mark: a UTF-8 file with a bad byte, told on its line. A GBK
    // file's caption row is never UTF-8 (冠字号 in GBK cannot be).
    const size_t lineStart = bytes.rfind('\n', bad) + 1;  // npos + 1: 0
    if (marked || firstNonAscii < lineStart) {
      static const char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(bytes[bad]);
      return fail(LineAt(bytes, bad), std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 15] +
                                          " is not UTF-8 text, as the file before it is");
    }
    converted = GbkToUtf8(bytes);
    // A byte GBK has no character for became U+FFFD: the file is neither.
    const size_t gbkBad = converted.find("\xEF\xBF\xBD");
    if (gbkBad != std::string::npos)
      return fail(LineAt(converted, gbkBad), "neither UTF-8 nor GBK text");
    bytes = converted;
  }
  TCsvReader reader(bytes);
  std::vector<std::string> fields;
  size_t line = 1;
  if (!reader.Next(fields, line, error)) {
    if (!error.empty()) return false;
    return fail(1, "no caption row; the first line names the columns: " +
                       std::string(kPatternCaption) + ", and " + kCurrencyCaption + ", " +
                       kValueCaption + ", " + kReasonCaption + " as wanted");
  }
  // -1 stands for a column the file does not have. Columns may come in any order, and captions not
  // known here are ignored.
  int pattern = -1, currency = -1, value = -1, reason = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view caption = Trimmed(fields[i]);
    for (auto [name, column] : {std::pair{kPatternCaption, &pattern},
                                std::pair{kCurrencyCaption, &currency},
                                std::pair{kValueCaption, &value},
                                std::pair{kReasonCaption, &reason}}) {
      if (caption != name) continue;
      if (*column >= 0) return fail(1, "two columns named " + std::string(name));
      *column = static_cast<int>(i);
    }
  }
  if (pattern < 0)
    return fail(1, "no column named " + std::string(kPatternCaption) +
                       "; the first line names the columns: " + kPatternCaption + ", and " +
                       kCurrencyCaption + ", " + kValueCaption + ", " + kReasonCaption +
                       " as wanted");
  while (reader.Next(fields, line, error)) {
    const auto field = [&](int column) {
      // A row shorter than the caption row reads as empty in the columns it lacks, just like a
      // column the file does not have.
      return column >= 0 && static_cast<size_t>(column) < fields.size()
                 ? Trimmed(fields[static_cast<size_t>(column)])
                 : std::string_view();
    };
    // Rows of nothing but commas and spaces are skipped, not refused for an empty pattern.
    if (std::all_of(fields.begin(), fields.end(),
                    [](const std::string& f) { return Trimmed(f).empty(); }))
      continue;
    TWatchEntry e;
    e.pattern = UpperAscii(field(pattern));
    if (e.pattern.empty()) return fail(line, std::string(kPatternCaption) + " is empty");
    // WatchEntryProblem below tests the pattern again; testing it here reports a bad pattern ahead
    // of a bad denomination in the same row.
    if (std::string why = WatchPatternProblem(e.pattern); !why.empty()) return fail(line, why);
    // An empty cell leaves the currency unset, which matches every currency, instead of setting an
    // empty one.
    if (!field(currency).empty()) e.currency = std::string(field(currency));
    if (const std::string_view v = field(value); !v.empty()) {
      uint64_t n = 0;
      if (!ParseDenomination(v, n))
        return fail(line, std::string(kValueCaption) + " '" + std::string(v) +
                              "' is not a whole number");
      e.denomination = n;
    }
    e.reason = field(reason);
    if (std::string why = WatchEntryProblem(e); !why.empty()) return fail(line, why);
    entries.push_back(std::move(e));
  }
  // Next returns false at the end and on a bad record alike; only `error` tells them apart, and
  // the entries read before a bad record are dropped.
  if (!error.empty()) {
    entries.clear();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The columns.

namespace {

// Local wall-clock time, as the command line prints times.
std::string TimeText(int64_t t) {
  const std::time_t at = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[32];
  // A time that cannot be broken down or formatted is shown as its plain number.
  if (!localtime_r(&at, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return std::to_string(t);
  return text;
}

}  // namespace

std::vector<std::string> WatchEntryCaptions() {
  return {"编号", "冠字号", "币种", "面额", "原因", "添加时间", "添加人"};
}

// Goes by position with WatchEntryCaptions: a column added or moved in one must be in the other.
// An unset currency or denomination gives an empty text.
std::vector<std::string> WatchEntryTexts(const TWatchEntry& e) {
  return {std::to_string(e.id),
          e.pattern,
          e.currency.value_or(""),
          e.denomination ? std::to_string(*e.denomination) : "",
          e.reason,
          TimeText(e.addedAt),
          e.addedBy};
}

std::vector<std::string> WatchHitCaptions() {
  std::vector<std::string> captions = {"名单编号", "原因", "发现时间"};
  for (const int column : FoundNoteColumns(false)) captions.push_back(FoundNoteCaption(column));
  return captions;
}

// The first three texts follow the order of WatchHitCaptions, and the rest line up because both
// ask FoundNoteColumns with the same argument.
std::vector<std::string> WatchHitTexts(const TWatchHit& hit) {
  std::vector<std::string> texts = {std::to_string(hit.entryId), hit.reason,
                                    TimeText(hit.foundAt)};
  for (const int column : FoundNoteColumns(false)) texts.push_back(FoundNoteText(hit.note, column));
  return texts;
}
