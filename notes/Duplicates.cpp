#include "Duplicates.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "CurrencyKey.h"
#include "GbkText.h"
#include "SerialPattern.h"

bool DuplicateSerial(std::string_view key) {
  if (key.find_first_of("*?_") != std::string_view::npos) return false;
  size_t characters = 0;
  for (size_t i = 0; i < key.size() && characters < kDuplicateSerialMin; ++characters)
    i += SerialCharacterLength(static_cast<unsigned char>(key[i]));
  return characters >= kDuplicateSerialMin;
}

namespace {

// The key into `key`, whose buffer is reused from note to note.
void AssignKey(std::string& key, std::string_view currency, uint64_t value,
               std::string_view serialKey) {
  // The currency ends at a byte no UTF-8 text holds, and the value has its
  // eight bytes: no two different notes make the same text. The currency as
  // it is compared (CurrencyKey): CNY and cny are one.
  key.clear();
  for (const char c : currency) key += CurrencyKeyByte(c);
  key += '\xFF';
  char bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  key.append(bytes, sizeof bytes);
  key.append(serialKey);
}

}  // namespace

std::string DuplicateKey(std::string_view currency, uint64_t value, std::string_view serialKey) {
  std::string key;
  AssignKey(key, currency, value, serialKey);
  return key;
}

namespace {

// The longest key of an ASCII note: a currency of 3, its end, the value's 8
// bytes and a serial of 12.
constexpr size_t kAsciiKeyMax = 3 + 1 + 8 + 12;

// Nearly every serial and currency is ASCII, whose UTF-8 is itself: such a
// note's key is made here from its units at once, as NoteDuplicateKey makes
// it the general way, without a text along the way (a million notes at the
// first Ctrl+F). Its length in `out`; 0 when the serial makes no duplicate,
// -1 when the note is not all ASCII.
int AsciiKey(const TNoteView& note, char* out) {
  int at = 0;
  for (int i = 0; i < 3; ++i) {
    const auto c = static_cast<unsigned char>(note.currency[i] & 0xFF);
    if (c == 0) break;
    if (c >= 0x80) return -1;
    out[at++] = CurrencyKeyByte(static_cast<char>(c));
  }
  out[at++] = '\xFF';
  std::memcpy(out + at, &note.value, 8);
  at += 8;
  const int serial = at;
  const int length = std::min<int>(note.serialLength, 12);
  bool readable = true;
  for (int i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(note.serial[i] & 0xFF);
    if (c == 0) break;
    if (c >= 0x80) return -1;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    readable = readable && c != '*' && c != '?' && c != '_';
    out[at++] = static_cast<char>(c);
  }
  while (at > serial && out[at - 1] == ' ') --at;
  if (!readable || at - serial < static_cast<int>(kDuplicateSerialMin)) return 0;
  return at;
}

}  // namespace

bool NoteDuplicateKey(const TNoteView& note, std::string& key) {
  char ascii[kAsciiKeyMax];
  if (const int length = AsciiKey(note, ascii); length >= 0) {
    if (length == 0) return false;
    key.assign(ascii, static_cast<size_t>(length));
    return true;
  }
  const std::string upper = NoteUpperSerialKey(note);
  if (!DuplicateSerial(upper)) return false;
  AssignKey(key, GbkToUtf8(NoteCurrencyText(note)), note.value, upper);
  return true;
}

void TDuplicateFinder::Add(uint64_t index, const TNoteView& note) {
  // The hash of the key's bytes, however they were made.
  const std::hash<std::string_view> hash;
  char ascii[kAsciiKeyMax];
  const int length = AsciiKey(note, ascii);
  if (length > 0)
    hashes_.emplace_back(hash(std::string_view(ascii, static_cast<size_t>(length))), index);
  else if (length < 0 && NoteDuplicateKey(note, key_))
    hashes_.emplace_back(hash(key_), index);
}

std::vector<uint64_t> TDuplicateFinder::Candidates() {
  // Equal hashes brought together: a pass that deals the notes out by the
  // hash's top 12 bits (few enough buckets for the places being written to
  // stay in the cache), then a sort of each bucket. A sort of the million
  // pairs at once took longer than making them.
  constexpr int kShift = 52;
  std::vector<size_t> starts((size_t{1} << (64 - kShift)) + 1);
  for (const auto& h : hashes_) ++starts[(h.first >> kShift) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<std::pair<uint64_t, uint64_t>> dealt(hashes_.size());
  {
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (const auto& h : hashes_) dealt[next[h.first >> kShift]++] = h;
  }
  hashes_ = {};
  candidates_.clear();
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    const auto first = dealt.begin() + starts[b], last = dealt.begin() + starts[b + 1];
    if (last - first < 2) continue;
    std::sort(first, last);
    for (auto i = first; i != last;) {
      auto end = i + 1;
      while (end != last && end->first == i->first) ++end;
      if (end - i > 1)
        for (auto j = i; j != end; ++j) candidates_.push_back(j->second);
      i = end;
    }
  }
  std::sort(candidates_.begin(), candidates_.end());
  return candidates_;
}

void TDuplicateFinder::Confirm(uint64_t index, const TNoteView& note) {
  if (!std::binary_search(candidates_.begin(), candidates_.end(), index)) return;
  if (NoteDuplicateKey(note, key_)) confirmed_[key_].push_back(index);
}

std::vector<std::vector<uint64_t>> TDuplicateFinder::Groups() {
  std::vector<std::vector<uint64_t>> groups;
  for (auto& entry : confirmed_) {
    std::vector<uint64_t>& notes = entry.second;
    if (notes.size() < 2) continue;  // its hash was shared, not its key
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    if (notes.size() > 1) groups.push_back(std::move(notes));
  }
  confirmed_.clear();
  std::sort(groups.begin(), groups.end(),
            [](const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
              return a.front() < b.front();
            });
  return groups;
}
