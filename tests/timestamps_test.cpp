#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "SampleWriter.h"
#include "Timestamps.h"

namespace {

// Runs each test in the zone it was started in (CTest runs them in UTC and
// again in zones ahead of it, one with daylight saving): a wall-clock time
// reads back the same in any zone. A test that needs a zone of its own sets
// it; the caller's is put back afterwards.
class Timestamps : public testing::Test {
 protected:
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (old) oldZone_ = old;
    SetTimestampTrace(nullptr);
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", oldZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    SetTimestampTrace(stdout);
  }
  static std::string Fsn(uint16_t date, uint16_t time) {
    const char* t = FormatTimestamp(DecodeFsnDateTime(date, time));
    return t ? t : "(null)";
  }
  static std::string Wrf(uint32_t date, uint32_t time) {
    const char* t = FormatTimestamp(DecodeWrfDateTime(date, time));
    return t ? t : "(null)";
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

TEST_F(Timestamps, FsnWordsTable) {
  struct {
    int year, month, day, hour, minute, second;
    const char* shown;
  } cases[] = {
      {2017, 1, 1, 12, 34, 56, "2017-01-01 12:34:56"},
      {2018, 11, 16, 9, 56, 36, "2018-11-16 09:56:36"},
      {1980, 1, 1, 0, 0, 0, "1980-01-01 00:00:00"},
      // Half-seconds 29 is second 58; odd seconds cannot be stored.
      {2020, 2, 29, 23, 59, 59, "2020-02-29 23:59:58"},
      // Out-of-range fields carry over as the C library does.
      {2017, 13, 1, 0, 0, 0, "2018-01-01 00:00:00"},
      {2017, 3, 0, 0, 0, 0, "2017-02-28 00:00:00"},
      {2017, 1, 1, 31, 0, 0, "2017-01-02 07:00:00"},
      {2017, 1, 1, 0, 63, 0, "2017-01-01 01:03:00"},
      // Past 2038: real dates with a 64-bit time.
      {2039, 6, 1, 8, 0, 0, "2039-06-01 08:00:00"},
      {2107, 12, 31, 23, 59, 58, "2107-12-31 23:59:58"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fsn(PackFsnDate(c.year, c.month, c.day), PackFsnTime(c.hour, c.minute, c.second)),
              c.shown);
  }
}

TEST_F(Timestamps, FsnTraceLineHoldsTheUnnormalisedFields) {
  char* text = nullptr;
  size_t size = 0;
  FILE* sink = open_memstream(&text, &size);
  ASSERT_NE(sink, nullptr);
  SetTimestampTrace(sink);
  DecodeFsnDateTime(static_cast<uint16_t>((37 << 9) | (1 << 5) | 1),
                    static_cast<uint16_t>((12 << 11) | (34 << 5) | 28));
  DecodeFsnDateTime(static_cast<uint16_t>((37 << 9) | (13 << 5) | 0), 0);
  std::fclose(sink);
  EXPECT_EQ(std::string(text, size),
            "year=117, mon=0, day=1,hour=12,min=34,sec=56\n"
            "year=117, mon=12, day=0,hour=0,min=0,sec=0\n");
  std::free(text);
}

TEST_F(Timestamps, WallClockTimeSurvivesDaylightSavingWhateverTheDateToday) {
  // New York, written without the time zone database: a summer record must
  // read back as stored whether today is in summer or winter time.
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(Fsn(PackFsnDate(2021, 7, 4), PackFsnTime(10, 20, 30)), "2021-07-04 10:20:30");
  EXPECT_EQ(Fsn(PackFsnDate(2021, 1, 4), PackFsnTime(10, 20, 30)), "2021-01-04 10:20:30");
  EXPECT_EQ(Wrf(PackWrfDate(2021, 7, 4), PackWrfTime(10, 20, 31)), "2021-07-04 10:20:31");
  EXPECT_EQ(Wrf(PackWrfDate(2021, 12, 4), PackWrfTime(10, 20, 31)), "2021-12-04 10:20:31");
}

TEST_F(Timestamps, GrayscaleWordsTable) {
  // The month byte counts January as 1.
  EXPECT_EQ(Wrf(0x07E0030F, PackWrfTime(8, 9, 10)), "2016-03-15 08:09:10");
  EXPECT_EQ(Wrf(PackWrfDate(2016, 1, 31), PackWrfTime(23, 59, 59)), "2016-01-31 23:59:59");
  // The time word's low byte is never read.
  EXPECT_EQ(Wrf(PackWrfDate(2016, 5, 6), PackWrfTime(1, 2, 3) | 0xFF),
            Wrf(PackWrfDate(2016, 5, 6), PackWrfTime(1, 2, 3)));
  // Bytes up to 255 carry over: month 13 is January of the next year.
  EXPECT_EQ(Wrf(PackWrfDate(2016, 13, 1), 0), "2017-01-01 00:00:00");
  EXPECT_EQ(Wrf(PackWrfDate(2016, 1, 1), PackWrfTime(24, 0, 0)), "2016-01-02 00:00:00");
}

TEST_F(Timestamps, FormatterSharesOneBufferAndZeroMeansNow) {
  // Seconds since the epoch, read as UTC's wall clock.
  SetZone("UTC0");
  const char* first = FormatTimestamp(86400);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "1970-01-02 00:00:00");
  const char* second = FormatTimestamp(-1);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "1969-12-31 23:59:59");

  const std::time_t before = std::time(nullptr);
  const std::string now = FormatTimestamp(0);
  const std::time_t after = std::time(nullptr);
  std::string low = FormatTimestamp(before), high = FormatTimestamp(after);
  EXPECT_LE(low, now);
  EXPECT_GE(high, now);
}

// The archive's readings: the same seconds and text in every zone, an hour
// that daylight saving skips or repeats there included. Each case in each
// zone.
TEST_F(Timestamps, WallClockReadingsAreTheSameInEveryZone) {
  struct {
    uint32_t date, time;  // grayscale words; the FSN words where they fit
    const char* shown;
  } cases[] = {
      {PackWrfDate(2015, 5, 27), PackWrfTime(10, 18, 48), "2015-05-27 10:18:48"},
      {PackWrfDate(2015, 3, 29), PackWrfTime(2, 30, 0), "2015-03-29 02:30:00"},  // Berlin skips it
      {PackWrfDate(2015, 10, 25), PackWrfTime(2, 30, 0), "2015-10-25 02:30:00"},  // twice there
      {PackWrfDate(2016, 13, 1), PackWrfTime(24, 0, 0), "2017-01-02 00:00:00"},  // carried over
      {PackWrfDate(2107, 12, 31), PackWrfTime(23, 59, 58), "2107-12-31 23:59:58"},
  };
  int64_t seconds[std::size(cases)] = {};
  for (const char* zone : {"UTC0", "Europe/Berlin", "Asia/Shanghai", "America/New_York"}) {
    SCOPED_TRACE(zone);
    SetZone(zone);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.shown);
      const int64_t t = WrfWallClock(c.date, c.time);
      EXPECT_EQ(WallClockText(t), c.shown);
      if (seconds[i] == 0) seconds[i] = t;
      EXPECT_EQ(t, seconds[i]);
      // The same reading from the FSN words (even seconds, 1980 to 2107).
      const int year = static_cast<int>(c.date >> 16), month = (c.date >> 8) & 0xFF;
      if (month <= 12 && (c.time >> 24) < 24) {
        EXPECT_EQ(FsnWallClock(PackFsnDate(year, month, c.date & 0xFF),
                               PackFsnTime(c.time >> 24, (c.time >> 16) & 0xFF, (c.time >> 8) & 0xFF)),
                  t);
      }
      // One second on is the next reading.
      EXPECT_EQ(WallClockSeconds(year, month, c.date & 0xFF, c.time >> 24, (c.time >> 16) & 0xFF,
                                 ((c.time >> 8) & 0xFF) + 1),
                t + 1);
    }
  }
  // As UTC's wall clock reads them.
  EXPECT_EQ(seconds[0], 1432721928);
}

TEST_F(Timestamps, UnrepresentableValuesGiveNoText) {
  // A year that does not fit the broken-down time's int.
  EXPECT_EQ(FormatTimestamp(std::numeric_limits<std::time_t>::max()), nullptr);
  EXPECT_EQ(WallClockText(std::numeric_limits<int64_t>::max()), "");
}

}  // namespace
