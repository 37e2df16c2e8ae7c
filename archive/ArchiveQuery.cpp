#include "ArchiveQuery.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "FoundColumns.h"
#include "NoteExport.h"
#include "Timestamps.h"

const std::map<std::string, TNoteResult>& ArchiveResultNames() {
  static const std::map<std::string, TNoteResult> names = {{"genuine", TNoteResult::Genuine},
                                                           {"suspect", TNoteResult::Suspect},
                                                           {"damaged", TNoteResult::Damaged},
                                                           {"old", TNoteResult::Old},
                                                           {"other", TNoteResult::Other}};
  return names;
}

namespace {

// The fields of `text` (ParseNoteTime's forms), a date alone made its first
// or last second; false for any other text.
bool TimeFields(const std::string& text, bool upper, std::tm& fields) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  const bool dateOnly =
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) == 3 && text.size() == 10;
  const bool dateTime = !dateOnly &&
                        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi,
                                    &s, &tail) == 6 &&
                        text.size() == 19;
  if (!dateOnly && !dateTime) return false;
  if (dateOnly && upper) {
    h = 23;
    mi = 59;
    s = 59;
  }
  fields = std::tm{};
  fields.tm_year = y - 1900;
  fields.tm_mon = mo - 1;
  fields.tm_mday = d;
  fields.tm_hour = h;
  fields.tm_min = mi;
  fields.tm_sec = s;
  return true;
}

// True when `read` (a conversion's fields) is the reading `typed`: the C
// library moves what does not exist (a 31st of February) elsewhere.
bool SameReading(const std::tm& typed, const std::tm& read) {
  return read.tm_year == typed.tm_year && read.tm_mon == typed.tm_mon &&
         read.tm_mday == typed.tm_mday && read.tm_min == typed.tm_min && read.tm_sec == typed.tm_sec;
}

}  // namespace

bool ParseNoteTime(const std::string& text, bool upper, int64_t& time) {
  std::tm typed{};
  if (!TimeFields(text, upper, typed)) return false;
  const int64_t t = WallClockSeconds(typed.tm_year + 1900, typed.tm_mon + 1, typed.tm_mday,
                                     typed.tm_hour, typed.tm_min, typed.tm_sec);
  const std::time_t at = static_cast<std::time_t>(t);
  std::tm read{};
  if (!gmtime_r(&at, &read) || !SameReading(typed, read) || read.tm_hour != typed.tm_hour)
    return false;
  time = t;
  return true;
}

bool ParseArchiveTime(const std::string& text, bool upper, int64_t& time) {
  std::tm typed{};
  if (!TimeFields(text, upper, typed)) return false;
  const std::time_t t = LocalWallClock(typed.tm_year + 1900, typed.tm_mon + 1, typed.tm_mday,
                                       typed.tm_hour, typed.tm_min, typed.tm_sec);
  std::tm read{};
  if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &read) || !SameReading(typed, read))
    return false;
  time = static_cast<int64_t>(t);
  return true;
}

std::string FoundCsvHead(const std::vector<int>& columns) {
  std::string head;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) head += ',';
    AppendCsvField(head, FoundNoteCaption(columns[i]));
  }
  head += '\n';
  return head;
}

void AppendFoundCsvLine(std::string& out, const TFoundNote& note, const std::vector<int>& columns,
                        bool guardFormulas) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    std::string text = FoundNoteText(note, columns[i]);
    if (guardFormulas && !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
      text.insert(0, 1, '\'');
    AppendCsvField(out, text);
  }
  out += '\n';
}
