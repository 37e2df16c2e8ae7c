// Record time stamps: the packed date and time words of the records, turned
// into the text of the grid's time column.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// FSN date word (bits 15-9 years since 1980, 8-5 month from 1, 4-0 day) and
// time word (bits 15-11 hour, 10-5 minute, 4-0 seconds / 2), read as the local
// wall-clock time they were written in. -1 when the time cannot be represented.
// Writes one trace line per call (see SetTimestampTrace).
std::time_t DecodeFsnDateTime(uint16_t date, uint16_t time);

// Grayscale date word (bits 31-16 year, 15-8 month from 1, 7-0 day) and time
// word (bits 31-24 hour, 23-16 minute, 15-8 second; 7-0 unused).
std::time_t DecodeWrfDateTime(uint32_t date, uint32_t time);

// Seconds since the epoch of a local wall-clock time, as the decoders read a
// record's (daylight saving decided for that date); -1 when it has none.
std::time_t LocalWallClock(int year, int month, int day, int hour, int minute, int second);

// "YYYY-MM-DD hh:mm:ss" in local time, in a buffer shared by all calls and
// overwritten by the next one; 0 means now. Null when the value has no local
// time.
const char* FormatTimestamp(std::time_t value);

// A sorter's wall-clock reading as the archive keeps it: the seconds that
// reading would be in UTC (timegm), whatever zone the program runs in, with
// no daylight saving to skip or repeat an hour. Out-of-range fields carry
// over as in the C library (a 13th month is January of the next year).
// Note times are stored, searched and shown through these two alone; times
// that are real instants (an import, an audit line) are not wall-clock ones.
int64_t WallClockSeconds(int year, int month, int day, int hour, int minute, int second);
// "YYYY-MM-DD hh:mm:ss" of such seconds; empty when they have no reading.
std::string WallClockText(int64_t seconds);
// The readings of the records' date and time words (DecodeFsnDateTime,
// DecodeWrfDateTime), as wall-clock seconds; no trace line.
int64_t FsnWallClock(uint16_t date, uint16_t time);
int64_t WrfWallClock(uint32_t date, uint32_t time);

// Reads the local time zone once for the whole run. Without TZ set, the C
// library looks at /etc/localtime again on every conversion, a system call per
// time stamp; TZ=":/etc/localtime" names the same zone and is read once.
// Call at start-up, before any other thread runs.
void CacheLocalTimeZone();

// Where DecodeFsnDateTime writes its trace line: standard output unless set;
// null switches the trace off. The command line keeps its output for results.
void SetTimestampTrace(std::FILE* sink);
