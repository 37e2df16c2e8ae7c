#include "SqliteSerialIndex.h"

// What a group's LIKE text (TSerialIndexPlan::likes) fixes of a folded
// serial's two first and two last characters: the runs kRunFirst and
// kRunLast a matching serial holds. The text is split into characters as
// PlanSerialIndex made it: an escaped byte, a wildcard, or a character.
std::vector<std::string> AnchoredRuns(std::string_view like) {
  std::vector<std::string> parts;  // a character, or "" for a wildcard
  for (size_t i = 0; i < like.size();) {
    if (like[i] == '\\' && i + 1 < like.size()) {
      parts.emplace_back(like.substr(i + 1, 1));
      i += 2;
    } else if (like[i] == '%' || like[i] == '_') {
      parts.emplace_back();
      ++i;
    } else {
      const size_t n =
          std::min(like.size() - i, SerialCharacterLength(static_cast<unsigned char>(like[i])));
      parts.emplace_back(like.substr(i, n));
      i += n;
    }
  }
  std::vector<std::string> runs;
  const size_t n = parts.size();
  if (n >= 2 && !parts[0].empty() && !parts[1].empty())
    runs.push_back(kRunFirst + parts[0] + parts[1]);
  if (n >= 2 && !parts[n - 2].empty() && !parts[n - 1].empty())
    runs.push_back(kRunLast + parts[n - 2] + parts[n - 1]);
  return runs;
}

void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

bool ReadVarint(std::string_view bytes, size_t& at, uint64_t& v) {
  v = 0;
  for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(bytes[at++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

