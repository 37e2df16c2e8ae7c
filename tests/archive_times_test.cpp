// A note's time in the archive is the sorter's wall-clock reading, whatever
// zone the importer, the searcher or the program opening an older archive
// runs in; on both stores, through quorlin-cli as a user runs it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliRun.h"
#include "PgTestServer.h"
#include "SampleWriter.h"
#include "TestSupport.h"
#include "Timestamps.h"

namespace {

using quorlin_test::Cli;
using quorlin_test::Quote;
using quorlin_test::TBackend;
using quorlin_test::TPgServer;
using quorlin_test::TScratchDir;
using TRun = quorlin_test::TCliRun;

// A note of the fixture: its serial and the reading its record holds.
struct TReading {
  const char* serial;
  int year, month, day, hour, minute, second;
  const char* text;
};

// 02:30 on 2015-03-29 does not exist in Berlin (the clocks go from 02:00 to
// 03:00); 02:30 on 2015-10-25 comes twice there. 2015-04-30 23:00 and
// 2015-05-31 22:00 are in the next month in UTC for a zone behind it.
constexpr TReading kReadings[] = {
    {"TM10000001", 2015, 5, 27, 10, 18, 48, "2015-05-27 10:18:48"},
    {"TM20000002", 2015, 3, 29, 2, 30, 0, "2015-03-29 02:30:00"},
    {"TM30000003", 2015, 10, 25, 2, 30, 0, "2015-10-25 02:30:00"},
    {"TM40000004", 2015, 4, 30, 23, 0, 0, "2015-04-30 23:00:00"},
    {"TM50000005", 2015, 5, 31, 22, 0, 0, "2015-05-31 22:00:00"},
};

std::vector<TSampleNote> ReadingNotes() {
  std::vector<TSampleNote> notes;
  for (const TReading& r : kReadings) {
    TSampleNote n;
    n.serial = r.serial;
    n.year = r.year;
    n.month = r.month;
    n.day = r.day;
    n.hour = r.hour;
    n.minute = r.minute;
    n.second = r.second;
    notes.push_back(n);
  }
  return notes;
}

// The serial and time columns (冠字号, 点钞时间) of each line `find` printed.
std::vector<std::string> SerialsAndTimes(const std::string& csv) {
  std::vector<std::string> found;
  const std::vector<std::string> lines = quorlin_test::Lines(csv);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = lines[i].find(',', start)) != std::string::npos; start = comma + 1)
      fields.push_back(lines[i].substr(start, comma - start));
    fields.push_back(lines[i].substr(start));
    found.push_back(fields.size() > 6 ? fields[2] + " " + fields[6] : "short line " + lines[i]);
  }
  return found;
}

class ArchiveTimesTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    quorlin_test::NewTestArchive(GetParam(), dir_.path(), db_);
    if (IsSkipped() || HasFatalFailure()) return;
    file_ = dir_.Write("readings.fsn", BuildSampleFile(TVariant::Standard, ReadingNotes()));
  }
  void TearDown() override { quorlin_test::DropTestArchive(GetParam(), db_); }

  // An empty archive again, in place of the one there.
  void FreshArchive() {
    quorlin_test::DropTestArchive(GetParam(), db_);
    if (GetParam() == TBackend::Sqlite) std::remove(db_.c_str());
    quorlin_test::NewTestArchive(GetParam(), dir_.path(), db_);
  }

  TRun Archive(const std::string& sub, const std::string& rest, const std::string& zone) {
    quorlin_test::TCliOptions options;
    options.zone = zone;
    return Cli("archive " + sub + " --db " + Quote(db_) + " " + rest, options);
  }
  // The notes `find` gives between the two readings, both included.
  std::vector<std::string> Between(const std::string& from, const std::string& to,
                                   const std::string& zone) {
    const TRun run = Archive("find", "'TM*' --from " + Quote(from) + " --to " + Quote(to), zone);
    EXPECT_EQ(run.exit, 0) << run.err;
    return SerialsAndTimes(run.out);
  }
  // Every note is found by its own reading and by nothing a second away
  // from it, and shows that reading.
  void ExpectEachFoundAsWritten(const std::string& zone) {
    for (const TReading& r : kReadings) {
      SCOPED_TRACE(r.text);
      EXPECT_EQ(Between(r.text, r.text, zone),
                std::vector<std::string>{std::string(r.serial) + " " + r.text});
      const int64_t t = WallClockSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second);
      EXPECT_EQ(Between(WallClockText(t - 3600), WallClockText(t - 1), zone),
                std::vector<std::string>{});
      EXPECT_EQ(Between(WallClockText(t + 1), WallClockText(t + 1), zone),
                std::vector<std::string>{});
    }
  }
  bool Sql(const std::string& sql) {
    std::string why;
    return quorlin_test::SqlOn(GetParam(), db_, sql, why);
  }
  std::string Value(const std::string& sql) {
    if (GetParam() == TBackend::Postgres) return TPgServer::ValueOn(db_, sql);
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    std::string value = "failed";
    if (sqlite3_open(db_.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
  }

  TScratchDir dir_;
  std::string db_, file_;
};

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveTimesTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgres),
                         quorlin_test::BackendName);

// An archive imported in one zone and searched in others: each note is where
// its reading says. A fresh archive for each zone the file is imported in.
TEST_P(ArchiveTimesTest, ANoteIsFoundByItsReadingInAnyZone) {
  struct {
    const char* imported;
    std::vector<const char*> searched;
  } cases[] = {
      {"UTC0", {"Asia/Shanghai", "Europe/Berlin"}},
      {"Europe/Berlin", {"Asia/Shanghai", "Europe/Berlin"}},
      {"Asia/Shanghai", {"America/New_York"}},
      {"America/New_York", {"UTC0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("imported in ") + c.imported);
    FreshArchive();
    ASSERT_FALSE(HasFatalFailure());
    const TRun import = Archive("import", "--now " + Quote(file_), c.imported);
    ASSERT_EQ(import.exit, 0) << import.err;
    for (const char* zone : c.searched) {
      SCOPED_TRACE(std::string("searched in ") + zone);
      ExpectEachFoundAsWritten(zone);
    }
    // A date alone is the whole day of the readings, in time order.
    EXPECT_EQ(Between("2015-05-27", "2015-05-31", c.searched[0]),
              (std::vector<std::string>{"TM10000001 2015-05-27 10:18:48",
                                        "TM50000005 2015-05-31 22:00:00"}));
  }
}

// `prune` takes its time as `find` does: a note goes when its reading is
// before the time typed, in whatever zone the archive was imported.
TEST_P(ArchiveTimesTest, PruneCutsAtTheReadingTyped) {
  ASSERT_EQ(Archive("import", "--now " + Quote(file_), "UTC0").exit, 0);
  struct {
    const char* before;
    const char* removed;
  } cases[] = {
      {"2015-03-29 02:30:00", "0 notes removed\n"},
      {"2015-03-29 02:30:01", "1 note removed\n"},
      {"2015-05-27 10:18:48", "1 note removed\n"},  // TM40000004
      {"2015-05-27 10:18:49", "1 note removed\n"},  // TM10000001
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const TRun run = Archive("prune", "--before " + Quote(c.before), "Asia/Shanghai");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, c.removed);
  }
  EXPECT_EQ(Between("2015-01-01", "2015-12-31", "Europe/Berlin"),
            (std::vector<std::string>{"TM50000005 2015-05-31 22:00:00",
                                      "TM30000003 2015-10-25 02:30:00"}));
}

// `dups` takes its range as `find` does and measures its chains by the
// readings: the note stamped in the hour Berlin skips and the same serial an
// hour later are an hour apart, not the same second.
TEST_P(ArchiveTimesTest, DupsMeasureAndRangeByTheReadings) {
  TSampleNote later = ReadingNotes()[1];
  later.hour = 3;
  const std::string dup = dir_.Write("later.fsn", BuildSampleFile(TVariant::Standard, {later}));
  ASSERT_EQ(Archive("import", "--now " + Quote(file_) + " " + Quote(dup), "Europe/Berlin").exit, 0);
  struct {
    const char* args;
    size_t notes;  // of the one group there is, or none
  } cases[] = {
      {"--within 0", 0},
      {"--from '2015-03-29 02:30:00' --to '2015-03-29 03:30:00'", 2},
      {"--from '2015-03-29 02:30:01'", 0},
      {"--to '2015-03-29 03:29:59'", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun run = Archive("dups", c.args, "Asia/Shanghai");
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::vector<std::string> lines = quorlin_test::Lines(run.out);
    ASSERT_EQ(lines.size(), 1 + c.notes) << run.out;
    if (c.notes) {
      EXPECT_NE(lines[1].find("TM20000002"), std::string::npos) << lines[1];
      EXPECT_NE(lines[1].find("2015-03-29 02:30:00"), std::string::npos) << lines[1];
      EXPECT_NE(lines[2].find("2015-03-29 03:30:00"), std::string::npos) << lines[2];
    }
  }
}

// An archive written before note times were wall-clock readings kept the
// seconds of each reading in its importer's zone. The first program to open
// it, in another zone, turns them into the readings its texts hold; on
// PostgreSQL each note moves to its reading's month.
TEST_P(ArchiveTimesTest, AnOlderArchiveGetsItsReadingsBack) {
  const char* imported = "America/New_York";
  ASSERT_EQ(Archive("import", "--now " + Quote(file_), imported).exit, 0);
  // The seconds an older importer stored in that zone.
  const char* zone = std::getenv("TZ");
  const std::string ownZone = zone ? zone : "";
  setenv("TZ", imported, 1);
  tzset();
  std::string older = "CASE time_s";
  for (const TReading& r : kReadings)
    older += " WHEN " +
             std::to_string(WallClockSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second)) +
             " THEN " +
             std::to_string(static_cast<int64_t>(
                 LocalWallClock(r.year, r.month, r.day, r.hour, r.minute, r.second)));
  older += " END";
  if (zone)
    setenv("TZ", ownZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  const bool sqlite = GetParam() == TBackend::Sqlite;
  if (sqlite) {
    ASSERT_TRUE(Sql("UPDATE notes SET time_s = " + older +
                    "; UPDATE meta SET value = '6' WHERE key = 'schema_version'"));
  } else {
    // 2015-05-31 22:00 was June in UTC, and 2015-04-30 23:00 May: the older
    // archive had a June and no April.
    ASSERT_TRUE(Sql("CREATE TABLE notes_p201506 PARTITION OF notes FOR VALUES FROM (" +
                    std::to_string(WallClockSeconds(2015, 6, 1, 0, 0, 0)) + ") TO (" +
                    std::to_string(WallClockSeconds(2015, 7, 1, 0, 0, 0)) +
                    "); UPDATE notes SET time_s = " + older +
                    "; DROP TABLE notes_p201504;"
                    " UPDATE meta SET value = '4' WHERE key = 'schema_version'"));
    ASSERT_EQ(Value("SELECT count(*) FROM notes_p201506"), "1");
  }
  ASSERT_EQ(Value("SELECT count(*) FROM notes WHERE time_s = " +
                  std::to_string(WallClockSeconds(2015, 5, 27, 10, 18, 48))),
            "0");
  ExpectEachFoundAsWritten("Asia/Shanghai");
  EXPECT_EQ(Value("SELECT value FROM meta WHERE key = 'schema_version'"), sqlite ? "10" : "7");
  for (const TReading& r : kReadings)
    EXPECT_EQ(Value(std::string("SELECT time_s FROM notes WHERE serial_key = '") + r.serial + "'"),
              std::to_string(WallClockSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second)))
        << r.serial;
  if (!sqlite) {
    EXPECT_EQ(Value("SELECT count(*) FROM notes_p201504"), "1");
    EXPECT_EQ(Value("SELECT count(*) FROM notes_p201506"), "0");
  }
}

}  // namespace
