// What the command line's `archive find` and the lookup service share: the
// times and results a search is narrowed by, as typed, and the CSV of the
// notes found. Plain C++.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Archive.h"
#include "NoteView.h"

// The results by the names a search takes: genuine, suspect, damaged, old.
const std::map<std::string, TNoteResult>& ArchiveResultNames();

// `YYYY-MM-DD` or `YYYY-MM-DD HH:MM:SS`, a note's wall-clock reading as the
// sorters write it, in the seconds the archive keeps it as (WallClockSeconds):
// the same in every zone, an hour daylight saving skips included. A date
// alone is its first second (or, for an upper bound, its last). False for
// anything else, and for a day or time that does not exist.
bool ParseNoteTime(const std::string& text, bool upper, int64_t& time);

// The same text as a real instant in this process's zone: for the times of
// what happened here (an audit line, a watch-list hit found), not for notes.
bool ParseArchiveTime(const std::string& text, bool upper, int64_t& time);

// The CSV of the notes found: the head line of the columns' captions, and a
// note's line, each ending in a newline (FoundNoteColumns).
std::string FoundCsvHead(const std::vector<int>& columns);
// `guardFormulas`: a field a spreadsheet would run as a formula (one that
// begins with =, +, -, @, a tab or a carriage return) is written behind a '.
void AppendFoundCsvLine(std::string& out, const TFoundNote& note, const std::vector<int>& columns,
                        bool guardFormulas = false);
