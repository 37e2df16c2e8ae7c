#include "Timestamps.h"

#include <cstdlib>

namespace {

std::FILE* g_trace = stdout;

// The current local time, broken down: the decoders start from it and
// overwrite the date and time fields.
std::tm NowLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm work{};
  localtime_r(&now, &work);
  return work;
}

std::time_t Convert(std::tm& work) {
  // Let the C library decide daylight saving for the record's own date, so the
  // stored wall-clock time reads back unchanged.
  work.tm_isdst = -1;
  return std::mktime(&work);
}

// A reading's fields as the C library takes them.
std::tm ReadingFields(int year, int month, int day, int hour, int minute, int second) {
  std::tm work{};
  work.tm_year = year - 1900;
  work.tm_mon = month - 1;
  work.tm_mday = day;
  work.tm_hour = hour;
  work.tm_min = minute;
  work.tm_sec = second;
  return work;
}

}  // namespace

void SetTimestampTrace(std::FILE* sink) { g_trace = sink; }

std::time_t LocalWallClock(int year, int month, int day, int hour, int minute, int second) {
  std::tm work = ReadingFields(year, month, day, hour, minute, second);
  return Convert(work);
}

void CacheLocalTimeZone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  tzset();
}

std::time_t DecodeFsnDateTime(uint16_t date, uint16_t time) {
  std::tm work = NowLocal();
  work.tm_year = (date >> 9) + 80;
  work.tm_mon = ((date >> 5) & 0x0F) - 1;
  work.tm_mday = date & 0x1F;
  work.tm_hour = time >> 11;
  work.tm_min = (time >> 5) & 0x3F;
  work.tm_sec = (time & 0x1F) * 2;
  if (g_trace)
    std::fprintf(g_trace, "year=%d, mon=%d, day=%d,hour=%d,min=%d,sec=%d\n", work.tm_year,
                 work.tm_mon, work.tm_mday, work.tm_hour, work.tm_min, work.tm_sec);
  return Convert(work);
}

std::time_t DecodeWrfDateTime(uint32_t date, uint32_t time) {
  std::tm work = NowLocal();
  work.tm_year = static_cast<int>(date >> 16) - 1900;
  work.tm_mon = static_cast<int>((date >> 8) & 0xFF) - 1;  // January is stored as 1
  work.tm_mday = static_cast<int>(date & 0xFF);
  work.tm_hour = static_cast<int>(time >> 24);
  work.tm_min = static_cast<int>((time >> 16) & 0xFF);
  work.tm_sec = static_cast<int>((time >> 8) & 0xFF);
  return Convert(work);
}

int64_t WallClockSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm work = ReadingFields(year, month, day, hour, minute, second);
  return static_cast<int64_t>(timegm(&work));
}

std::string WallClockText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!gmtime_r(&t, &fields)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday,
                fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

int64_t FsnWallClock(uint16_t date, uint16_t time) {
  return WallClockSeconds((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                          (time >> 5) & 0x3F, (time & 0x1F) * 2);
}

int64_t WrfWallClock(uint32_t date, uint32_t time) {
  return WallClockSeconds(static_cast<int>(date >> 16), static_cast<int>((date >> 8) & 0xFF),
                          static_cast<int>(date & 0xFF), static_cast<int>(time >> 24),
                          static_cast<int>((time >> 16) & 0xFF), static_cast<int>((time >> 8) & 0xFF));
}

const char* FormatTimestamp(std::time_t value) {
  // "%04d" of a year beyond 9999 is longer than 4 digits; the buffer has room
  // for any int so that no value can overrun it.
  static char text[64];
  if (value == 0) value = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&value, &local)) return nullptr;
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
