#include "NoteTable.h"

#include <algorithm>
#include <cstring>

#include "Duplicates.h"
#include "SerialPattern.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasWildcard(std::string_view p) { return p.find_first_of("*?") != std::string_view::npos; }

std::string_view SerialOf(const TNoteKey& k) { return {k.serial, k.serialSize}; }

// A fragment ready to be looked for in many serials: upper case, or folded
// when confusable characters count as the same, and a glob that finds it
// anywhere when it has wildcards.
class TFragment {
 public:
  TFragment(std::string_view fragment, bool confusable)
      : confusable_(confusable),
        text_(confusable ? FoldConfusables(fragment) : UpperAscii(fragment)),
        glob_(HasWildcard(text_)),
        anywhere_(glob_ ? "*" + text_ + "*" : std::string()) {}

  bool Empty() const { return text_.empty(); }
  // Whether it is in `serial`, an upper-case serial key.
  bool FoundIn(std::string_view serial) const {
    if (!confusable_) return FoundInKey(serial);
    // A key of the table folds into a buffer here: a filter of a million
    // notes makes no text per note.
    char folded[sizeof TNoteKey::serial];
    if (serial.size() > sizeof folded) return FoundInKey(FoldConfusables(serial));
    const TFoldTable& fold = FoldTable();
    for (size_t i = 0; i < serial.size(); ++i)
      folded[i] = fold.to[static_cast<unsigned char>(serial[i])];
    return FoundInKey({folded, serial.size()});
  }

 private:
  // FoldConfusables, which folds each byte on its own, as a table of the
  // bytes.
  struct TFoldTable {
    char to[256];
    TFoldTable() {
      for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        to[b] = FoldConfusables(std::string_view(&c, 1))[0];
      }
    }
  };
  static const TFoldTable& FoldTable() {
    static const TFoldTable table;
    return table;
  }

  bool FoundInKey(std::string_view key) const {
    return glob_ ? SerialMatches(anywhere_, key) : key.find(text_) != std::string_view::npos;
  }

  bool confusable_;
  std::string text_;
  bool glob_;
  std::string anywhere_;
};

void Add(TTotalLine& line, uint64_t value) {
  ++line.count;
  line.amount += value;
}

}  // namespace

uint64_t ClockKey(int year, int month, int day, int hour, int minute, int second) {
  auto bits = [](int v, int max) { return static_cast<uint64_t>(std::clamp(v, 0, max)); };
  return bits(year, 65535) << 26 | bits(month, 15) << 22 | bits(day, 31) << 17 |
         bits(hour, 31) << 12 | bits(minute, 63) << 6 | bits(second, 63);
}

uint64_t NoteClockKey(const TNoteView& n) {
  if (n.date == 0 && n.time == 0) return 0;
  if (IsGrayscale(n.variant))
    return ClockKey(static_cast<int>(n.date >> 16), n.date >> 8 & 0xFF, n.date & 0xFF,
                    static_cast<int>(n.time >> 24), n.time >> 16 & 0xFF, n.time >> 8 & 0xFF);
  return ClockKey(1980 + static_cast<int>(n.date >> 9), n.date >> 5 & 15, n.date & 31,
                  static_cast<int>(n.time >> 11), n.time >> 5 & 63, (n.time & 31) * 2);
}

void TNoteTable::Build(size_t count, const std::function<void(size_t, TNoteView&)>& noteAt) {
  std::vector<TNoteKey> keys(count);
  TNoteView note;
  TDuplicateFinder duplicates;
  duplicates.Reserve(count);
  for (size_t i = 0; i < count; ++i) {
    noteAt(i, note);
    duplicates.Add(i, note);
    TNoteKey& k = keys[i];
    const std::string serial = NoteSerialKey(note);
    std::memset(k.serial, 0, sizeof k.serial);
    k.serialSize = static_cast<uint8_t>(std::min(serial.size(), sizeof k.serial));
    for (size_t c = 0; c < k.serialSize; ++c) k.serial[c] = Upper(serial[c]);
    k.result = NoteResult(note);
    const std::string currency = NoteCurrencyText(note);
    std::memset(k.currency, 0, sizeof k.currency);
    std::memcpy(k.currency, currency.data(), std::min(currency.size(), sizeof k.currency));
    k.value = note.value;
    k.clock = NoteClockKey(note);
    k.duplicateGroup = 0;
    k.watched = 0;
  }
  // The notes whose key's hash another shares, read again to compare whole.
  for (uint64_t i : duplicates.Candidates()) {
    noteAt(static_cast<size_t>(i), note);
    duplicates.Confirm(i, note);
  }
  duplicateGroups_ = 0;
  duplicateNotes_ = 0;
  for (const std::vector<uint64_t>& group : duplicates.Groups()) {
    ++duplicateGroups_;
    for (uint64_t i : group) keys[i].duplicateGroup = duplicateGroups_;
    duplicateNotes_ += group.size();
  }
  keys_.swap(keys);
  watchedNotes_ = 0;
}

void TNoteTable::SetWatched(const std::vector<uint8_t>& marks) {
  watchedNotes_ = 0;
  for (size_t i = 0; i < keys_.size(); ++i) {
    keys_[i].watched = i < marks.size() && marks[i] ? 1 : 0;
    watchedNotes_ += keys_[i].watched;
  }
}

bool SerialFragmentFound(std::string_view fragment, std::string_view serial, bool confusable) {
  return TFragment(fragment, confusable).FoundIn(UpperAscii(serial));
}

std::vector<uint32_t> FilterRows(const TNoteTable& table, const TNoteFilter& f) {
  const TFragment fragment(f.serial, f.confusable);
  std::vector<uint32_t> rows;
  rows.reserve(f.Empty() ? table.Size() : table.Size() / 8);
  for (size_t i = 0; i < table.Size(); ++i) {
    const TNoteKey& k = table.Key(i);
    if (f.results && !(f.results >> static_cast<int>(k.result) & 1)) continue;
    if (f.value && k.value != *f.value) continue;
    if (f.from && k.clock < *f.from) continue;
    if (f.to && k.clock > *f.to) continue;
    if (f.duplicates && !k.duplicateGroup) continue;
    if (f.watched && !k.watched) continue;
    if (!fragment.Empty() && !fragment.FoundIn(SerialOf(k))) continue;
    rows.push_back(static_cast<uint32_t>(i));
  }
  return rows;
}

namespace {

// A row's sort key, packed so that comparing (hi, lo) orders the rows as the
// key does, with its place among the rows to sort as the last word: one
// small array sorted in place, rather than a million jumps into the table
// for every comparison.
struct TSortItem {
  uint64_t hi;
  uint32_t lo;
  uint32_t at;
};

// Bytes in big-endian order, so that the numbers compare as the bytes do.
uint64_t BigEndian(const char* bytes, int count) {
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

TSortItem SortItem(const TNoteKey& k, TSortKey key, uint32_t at) {
  switch (key) {
    // The serial is zero-padded and holds no zero byte, so the padded bytes
    // order as the serials themselves, a shorter one before its extensions.
    case TSortKey::Serial:
      return {BigEndian(k.serial, 8), static_cast<uint32_t>(BigEndian(k.serial + 8, 4)), at};
    case TSortKey::Time: return {k.clock, 0, at};
    case TSortKey::Value: return {k.value, 0, at};
    case TSortKey::Result: return {static_cast<uint64_t>(k.result), 0, at};
    case TSortKey::Row: break;
  }
  return {0, 0, at};
}

}  // namespace

void SortRows(const TNoteTable& table, std::vector<uint32_t>& rows, TSortKey key, bool descending) {
  if (key == TSortKey::Row) {
    std::stable_sort(rows.begin(), rows.end(), [descending](uint32_t a, uint32_t b) {
      return descending ? b < a : a < b;
    });
    return;
  }
  std::vector<TSortItem> items(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    items[i] = SortItem(table.Key(rows[i]), key, static_cast<uint32_t>(i));
  // Ties go by the place among the rows given: stable either way round.
  if (descending)
    std::sort(items.begin(), items.end(), [](const TSortItem& a, const TSortItem& b) {
      if (a.hi != b.hi) return a.hi > b.hi;
      if (a.lo != b.lo) return a.lo > b.lo;
      return a.at < b.at;
    });
  else
    std::sort(items.begin(), items.end(), [](const TSortItem& a, const TSortItem& b) {
      if (a.hi != b.hi) return a.hi < b.hi;
      if (a.lo != b.lo) return a.lo < b.lo;
      return a.at < b.at;
    });
  std::vector<uint32_t> sorted(rows.size());
  for (size_t i = 0; i < items.size(); ++i) sorted[i] = rows[items[i].at];
  rows.swap(sorted);
}

TNoteTotals Totals(const TNoteTable& table, const std::vector<uint32_t>& rows) {
  TNoteTotals t;
  std::vector<uint32_t> groups;  // of the notes counted twice, one entry each
  for (uint32_t row : rows) {
    const TNoteKey& k = table.Key(row);
    const std::string currency(k.currency, strnlen(k.currency, sizeof k.currency));
    ++t.count;
    Add(t.byCurrencyValue[{currency, k.value}], k.value);
    Add(t.byCurrency[currency], k.value);
    Add(t.byResult[k.result], k.value);
    ++t.countByValue[k.value];
    t.watched += k.watched;
    if (k.duplicateGroup) {
      ++t.duplicates;
      groups.push_back(k.duplicateGroup);
    }
  }
  std::sort(groups.begin(), groups.end());
  t.duplicateGroups =
      static_cast<uint64_t>(std::unique(groups.begin(), groups.end()) - groups.begin());
  if (!rows.empty()) {
    t.firstSerial = std::string(SerialOf(table.Key(rows.front())));
    t.lastSerial = std::string(SerialOf(table.Key(rows.back())));
  }
  return t;
}

TAmount AmountOf(const TNoteTable& table, const std::vector<uint32_t>& rows) {
  TAmount sum = 0;
  for (uint32_t row : rows) sum += table.Key(row).value;
  return sum;
}

uint64_t DuplicatesOf(const TNoteTable& table, const std::vector<uint32_t>& rows) {
  uint64_t n = 0;
  for (uint32_t row : rows) n += table.Key(row).duplicateGroup != 0;
  return n;
}

uint64_t WatchedOf(const TNoteTable& table, const std::vector<uint32_t>& rows) {
  uint64_t n = 0;
  for (uint32_t row : rows) n += table.Key(row).watched;
  return n;
}

TAmount AmountOfAll(const TNoteTable& table) {
  TAmount sum = 0;
  for (size_t row = 0; row < table.Size(); ++row) sum += table.Key(row).value;
  return sum;
}

std::string AmountDigits(TAmount value) {
  // 39 digits hold any 128-bit number.
  char digits[40];
  char* at = digits + sizeof digits;
  do {
    *--at = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value);
  return std::string(at, digits + sizeof digits);
}

std::string GroupedDigits(TAmount value) {
  const std::string digits = AmountDigits(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}
