#include "Archive.h"

#include <ctime>

#include "WatchList.h"

std::string NoteId(int64_t fileId, uint64_t row, std::string_view serialKey) {
  static const char kHex[] = "0123456789abcdef";
  std::string id = std::to_string(fileId) + '-' + std::to_string(row) + '-';
  for (unsigned char c : serialKey) {
    id += kHex[c >> 4];
    id += kHex[c & 15];
  }
  return id;
}

bool ParseNoteId(std::string_view id, int64_t& fileId, uint64_t& row, std::string& serialKey) {
  const auto number = [&](uint64_t& v) {
    const size_t dash = id.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 19) return false;
    v = 0;
    for (char c : id.substr(0, dash)) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    id.remove_prefix(dash + 1);
    return true;
  };
  uint64_t file = 0;
  if (!number(file) || !number(row) || id.size() % 2 != 0 || id.size() > 512) return false;
  serialKey.clear();
  const auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < id.size(); i += 2) {
    const int hi = nibble(id[i]), lo = nibble(id[i + 1]);
    if (hi < 0 || lo < 0) return false;
    serialKey += static_cast<char>(hi << 4 | lo);
  }
  fileId = static_cast<int64_t>(file);
  return true;
}

bool TArchive::NoteById(const std::string& id, TFoundNote& note, bool& found) {
  error_.clear();
  found = false;
  int64_t fileId = 0;
  uint64_t row = 0;
  std::string key;
  if (!ParseNoteId(id, fileId, row, key)) return true;
  if (!ReadNoteAt(fileId, row, key, note, found)) return false;
  if (found) {
    note.id = id;
    note.row = row;
  }
  return true;
}

bool IsPostgresUrl(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string MaskedDb(const std::string& db) {
  if (!IsPostgresUrl(db)) return db;
  std::string out = db;
  // postgresql://user:password@host/...: the password runs from the first
  // ':' after the scheme to the last '@' of the authority.
  const size_t begin = out.find("://") + 3;
  size_t end = out.find_first_of("/?", begin);
  if (end == std::string::npos) end = out.size();
  const size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= begin) {
    const size_t colon = out.find(':', begin);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=secret&...
  for (size_t at2 = out.find("password=", begin); at2 != std::string::npos;
       at2 = out.find("password=", at2 + 1)) {
    if (at2 == 0 || (out[at2 - 1] != '?' && out[at2 - 1] != '&')) continue;
    const size_t value = at2 + 9;
    const size_t stop = out.find('&', value);
    out.replace(value, (stop == std::string::npos ? out.size() : stop) - value, "***");
  }
  return out;
}

void TFileTallies::Add(const TArchiveNote& n) {
  if (!last_ || last_->currency != n.currency || last_->value != n.value ||
      last_->result != n.result) {
    auto [it, added] = tallies_.try_emplace({n.currency, n.value, n.result});
    if (added) it->second = {n.currency, n.value, n.result, n.resultText, 0};
    last_ = &it->second;
  }
  ++last_->notes;
}

std::unique_ptr<TArchive> OpenArchive(const std::string& db, TOpenMode mode, std::string& error) {
  if (IsPostgresUrl(db)) return OpenPostgresArchive(db, mode, error);
  return OpenSqliteArchive(db, mode, error);
}

namespace {

// The start (UTC) of the month `monthsAhead` months after the one `time` is in.
int64_t MonthStartAfter(int64_t time, int monthsAhead) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_mon += monthsAhead;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

int64_t MonthStart(int64_t time) { return MonthStartAfter(time, 0); }

int64_t NextMonthStart(int64_t monthStart) { return MonthStartAfter(monthStart, 1); }

const char* MatchText(TSerialMatch match) {
  switch (match) {
    case TSerialMatch::Exact: return "完全";
    case TSerialMatch::Confusable: return "易混";
    case TSerialMatch::OneOff: return "差一位";
    case TSerialMatch::None: break;
  }
  return "";
}

const char* MatchKey(TSerialMatch match) {
  switch (match) {
    case TSerialMatch::Exact: return "exact";
    case TSerialMatch::Confusable: return "confusable";
    case TSerialMatch::OneOff: return "one-off";
    case TSerialMatch::None: break;
  }
  return "";
}

bool TArchive::StampedWatchEntries(std::vector<TWatchEntry>& entries, const std::string& shown) {
  for (TWatchEntry& e : entries) {
    StampWatchEntry(e);
    if (const std::string why = WatchEntryProblem(e); !why.empty()) return Fail(shown + ": " + why);
  }
  return true;
}
