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

bool ParseArchiveTime(const std::string& text, bool upper, int64_t& time) {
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
  // The same wall-clock reading as the notes' own times. mktime moves what
  // does not exist (a 31st of February) elsewhere: refuse it.
  const std::time_t t = LocalWallClock(y, mo, d, h, mi, s);
  std::tm tm{};
  if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &tm) || tm.tm_year != y - 1900 ||
      tm.tm_mon != mo - 1 || tm.tm_mday != d || tm.tm_min != mi || tm.tm_sec != s)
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
