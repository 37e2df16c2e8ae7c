// Find, filter, sort and totals over a file's notes.
#include <gtest/gtest.h>

#include "NoteTable.h"
#include "SampleWriter.h"

namespace {

// Test input for one note. currency comes last and has a default, so a row that leaves it out is a
// CNY note.
struct TRow {
  const char* serial;
  int authFlag;  // FSN codes: 0 suspect, 1 genuine, 2 damaged, 3 old
  uint64_t value;
  int hour, minute, second;
  const char* currency = "CNY";
};

// A table over standard records built from `rows`.
TNoteTable TableOf(const std::vector<TRow>& rows, std::vector<TDetailFSNFileRecord>& records) {
  // Clearing first keeps record i in step with rows[i], even when the caller passes a vector it
  // has used before.
  records.clear();
  for (const TRow& r : rows) {
    // TRow holds no date, so each record keeps the one TSampleNote starts with. The time filter
    // case below counts on that being 15 March 2024.
    TSampleNote n;
    n.serial = r.serial;
    n.authFlag = r.authFlag;
    n.denomination = r.value;
    n.hour = r.hour, n.minute = r.minute, n.second = r.second;
    n.currency = r.currency;
    records.push_back(MakeStandardRecord(n));
  }
  TNoteTable table;
  // Build runs only once the vector is full: a push_back after this could move the records and
  // leave the decoded pointers behind. The vector belongs to the caller, who declares it before
  // the table, so it also outlives the table.
  table.Build(records.size(), [&](size_t i, TNoteView& note) {
    DecodeNote(TVariant::Standard, reinterpret_cast<const unsigned char*>(&records[i]), nullptr, i,
               note);
  });
  return table;
}

// Expected results in the filter, sort and totals tests are positions in this list, so a row
// inserted in the middle renumbers them. Changing a value or time shifts sums and orders too.
const std::vector<TRow> kRows = {
    {"AB12345678", 1, 100, 9, 0, 0},   // 0
    {"ab12999999", 0, 50, 9, 30, 0},   // 1: lower case in the file
    {"CD00000001  ", 1, 100, 10, 0, 0},  // 2: padded with spaces, as real files are
    {"XY12345678", 2, 20, 11, 0, 0},   // 3
    {"QQ99999999", 3, 100, 12, 0, 0, "USD"},  // 4
    {"AB12000000", 1, 10, 8, 0, 0},    // 5
};

// One filter and the rows it should let through. The name becomes part of the test's name, so it
// must be unique and hold only letters and digits.
struct TFilterCase {
  const char* name;
  TNoteFilter filter;
  std::vector<uint32_t> rows;
};

// Lets gtest print a failing case by its name. It has to sit in the same namespace as TFilterCase
// to be found.
std::ostream& operator<<(std::ostream& os, const TFilterCase& c) { return os << c.name; }

// Gives each result its own bit, so a filter can accept several joined with |. A result numbered 3
// gives 1 << 3 = 8; codes must stay below 32.
uint32_t Bit(TNoteResult r) { return 1u << static_cast<int>(r); }

const TFilterCase kFilterCases[] = {
    {"Nothing", {}, {0, 1, 2, 3, 4, 5}},
    {"FragmentAnywhere", {.serial = "1234"}, {0, 3}},
    {"AnyCase", {.serial = "ab12"}, {0, 1, 5}},
    {"QuestionMark", {.serial = "AB12?9"}, {1}},
    {"Star", {.serial = "A*8"}, {0}},
    {"TrailingSpacesAreNotPartOfTheSerial", {.serial = "0001 "}, {}},
    {"EndOfAPaddedSerial", {.serial = "*0001"}, {2}},
    {"NoMatch", {.serial = "ZZZ"}, {}},
    {"Suspect", {.results = Bit(TNoteResult::Suspect)}, {1}},
    {"GenuineOrOld", {.results = Bit(TNoteResult::Genuine) | Bit(TNoteResult::Old)}, {0, 2, 4, 5}},
    {"Denomination", {.value = 100u}, {0, 2, 4}},
    {"TimeBothEndsIncluded",
     {.from = ClockKey(2024, 3, 15, 9, 30, 0), .to = ClockKey(2024, 3, 15, 11, 0, 0)},
     {1, 2, 3}},
    {"All", {.serial = "AB", .results = Bit(TNoteResult::Genuine), .value = 100u}, {0}},
    // Confusable characters (0 O D Q, 1 I L, 2 Z, 5 S, 6 G, 8 B, U V) match
    // their group either way, wildcards kept; a character simply wrong never.
    {"ConfusableOffOnlyTheText", {.serial = "A8I2"}, {}},
    {"ConfusableLettersForDigits", {.serial = "A8I2", .confusable = true}, {0, 1, 5}},
    {"ConfusableDigitsForLetters", {.serial = "0Q9", .confusable = true}, {4}},
    {"ConfusableBothSidesFolded", {.serial = "CDOO", .confusable = true}, {2}},
    {"ConfusableWithWildcards", {.serial = "X?I2*S6?8", .confusable = true}, {3}},
    {"ConfusableNeverOneOff", {.serial = "AB12345679", .confusable = true}, {}},
    {"ConfusableWithoutFragmentPassesAll", {.confusable = true}, {0, 1, 2, 3, 4, 5}},
    {"ConfusableWithOtherFilters",
     {.serial = "ABI2", .confusable = true, .results = Bit(TNoteResult::Genuine)}, {0, 5}},
};

class FilterTable : public testing::TestWithParam<TFilterCase> {};

TEST_P(FilterTable, RowsThatPass) {
  std::vector<TDetailFSNFileRecord> records;
  const TNoteTable table = TableOf(kRows, records);
  // Vectors compare element by element, so this checks that rows come back in file order as well
  // as which ones pass.
  EXPECT_EQ(FilterRows(table, GetParam().filter), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterTable, testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ? stands for exactly one character: "B1?3" fits B123 in AB1234, but AB14 ends before the 3. The
// % and _ cases show that these are plain characters here, not wildcards as in SQL. An empty
// fragment is found.
TEST(SerialFragmentFound, AnywhereAnyCaseWithWildcards) {
  const struct {
    const char *fragment, *serial;
    bool confusable, found;
  } cases[] = {
      {"AB12", "xab12345", false, true},  {"ab12", "AB12345", false, true},
      {"B1?3", "AB1234", false, true},    {"B1?3", "AB1334", false, true},
      {"B1?3", "AB14", false, false},     {"A*8", "XA12348Y", false, true},
      {"%", "AB%", false, true},          {"_", "AB1", false, false},
      {"", "AB", false, true},
      // Each group of confusable characters, either way round, any case.
      {"B8O", "880", false, false},       {"B8O", "880", true, true},
      {"B8O", "X8B0Y", true, true},       {"b8o", "xb8dq", true, true},
      {"0ODQ", "Q0DO", true, true},       {"1IL", "LI1", true, true},
      {"2Z", "Z2", true, true},           {"5S", "S5", true, true},
      {"6G", "G6", true, true},           {"UV", "VU", true, true},
      {"1?L", "IXI", true, true},         {"*S*G", "A5B6", true, true},
      {"B8O", "LONGER THAN A KEY 8B0", true, true},
      // Outside the groups, and one character simply wrong: no match.
      {"B8O", "881", true, false},        {"M", "N", true, false},
      {"C", "G", true, false},            {"Y", "V", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SerialFragmentFound(c.fragment, c.serial, c.confusable), c.found)
        << c.fragment << " " << c.serial << (c.confusable ? " confusable" : "");
}

TEST(SortRows, StableInBothDirections) {
  std::vector<TDetailFSNFileRecord> records;
  const TNoteTable table = TableOf(kRows, records);
  // Each sort below starts from the order the previous one left, so the calls can't be rearranged
  // without changing the expected ties.
  std::vector<uint32_t> rows = {0, 1, 2, 3, 4, 5};
  // Equal values keep their file order, whichever way the sort runs.
  SortRows(table, rows, TSortKey::Value, false);
  EXPECT_EQ(rows, (std::vector<uint32_t>{5, 3, 1, 0, 2, 4}));
  SortRows(table, rows, TSortKey::Value, true);
  // Not the ascending list reversed: the three notes of 100 stay 0, 2, 4, where a reversal would
  // give 4, 2, 0.
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2, 4, 1, 3, 5}));
  SortRows(table, rows, TSortKey::Time, false);
  EXPECT_EQ(rows, (std::vector<uint32_t>{5, 0, 1, 2, 3, 4}));
  SortRows(table, rows, TSortKey::Serial, false);
  // Row 1 is lower case in the file yet sorts between AB12345678 and CD00000001; by raw character
  // codes it would come last.
  EXPECT_EQ(rows, (std::vector<uint32_t>{5, 0, 1, 2, 4, 3}));
  // Suspect (0) before genuine (1): the order of the result codes.
  SortRows(table, rows, TSortKey::Result, false);
  // The genuine notes come out as 5, 0, 2, the order left by the serial sort, not file order.
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 5, 0, 2, 3, 4}));
  SortRows(table, rows, TSortKey::Row, false);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Totals, ByCurrencyDenominationAndResult) {
  std::vector<TDetailFSNFileRecord> records;
  const TNoteTable table = TableOf(kRows, records);
  // Row 4 is put first so that the first and last serials can be seen to follow the order of the
  // list, not of the file.
  const TNoteTotals t = Totals(table, {4, 0, 1, 2, 3, 5});
  EXPECT_EQ(t.count, 6u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((t.byCurrencyValue.at({"CNY", 100})).count, 2u);
  EXPECT_EQ((t.byCurrencyValue.at({"CNY", 100})).amount, 200u);
  EXPECT_EQ((t.byCurrencyValue.at({"USD", 100})).count, 1u);
  // Rows 0, 1, 2, 3 and 5: 100 + 50 + 100 + 20 + 10 = 280. The USD note is kept apart.
  EXPECT_EQ(t.byCurrency.at("CNY").amount, 280u);
  EXPECT_EQ(t.byCurrency.at("USD").amount, 100u);
  EXPECT_EQ(t.byResult.at(TNoteResult::Genuine).count, 3u);
  EXPECT_EQ(t.byResult.at(TNoteResult::Suspect).amount, 50u);
  // Counted by denomination alone, across currencies: rows 0 and 2 in CNY and row 4 in USD.
  EXPECT_EQ(t.countByValue.at(100), 3u);
  EXPECT_EQ(t.firstSerial, "QQ99999999");
  EXPECT_EQ(t.lastSerial, "AB12000000");
  EXPECT_EQ(AmountOf(table, {0, 1}), 150u);
}

// Notes counted twice: marked in the table by group, kept by the filter's
// 重复 with the other fields, counted by the totals.
TEST(Duplicates, MarkedFilteredAndCounted) {
  const std::vector<TRow> rows = {
      {"AB12345678", 1, 100, 9, 0, 0},           // 0: group 1
      {"ab12345678", 0, 100, 9, 1, 0},           // 1: group 1, any case, any result
      {"AB12345678", 1, 50, 9, 2, 0},            // 2: another denomination
      {"AB12345678", 1, 100, 9, 3, 0, "USD"},    // 3: another currency
      {"CD00000001  ", 1, 100, 9, 4, 0},         // 4: group 2, padded
      {"CD00000001", 1, 100, 9, 5, 0},           // 5: group 2
      {"AB1234**", 1, 100, 9, 6, 0},             // 6, 7: unreadable
      {"AB1234**", 1, 100, 9, 7, 0},
      {"AB123", 1, 100, 9, 8, 0},                // 8, 9: too short
      {"AB123", 1, 100, 9, 9, 0},
      {"AB12345678", 1, 100, 9, 10, 0},          // 10: group 1
  };
  std::vector<TDetailFSNFileRecord> records;
  const TNoteTable table = TableOf(rows, records);
  std::vector<uint32_t> groups;
  for (size_t i = 0; i < table.Size(); ++i) groups.push_back(table.Key(i).duplicateGroup);
  // Groups are numbered from 1 in order of first appearance, and 0 means not a duplicate. Row 10
  // joins group 1 although other notes lie between.
  EXPECT_EQ(groups, (std::vector<uint32_t>{1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(table.DuplicateGroups(), 2u);
  // Every member counts, the first one included: three in group 1 and two in group 2.
  EXPECT_EQ(table.DuplicateNotes(), 5u);

  const struct {
    TNoteFilter filter;
    std::vector<uint32_t> rows;
  } cases[] = {
      {{.duplicates = true}, {0, 1, 4, 5, 10}},
      {{.serial = "AB", .duplicates = true}, {0, 1, 10}},
      {{.results = Bit(TNoteResult::Genuine), .duplicates = true}, {0, 4, 5, 10}},
      {{.value = 50u, .duplicates = true}, {}},
  };
  // The marks come from the whole table, not from what passes the other fields. Row 1 drops out of
  // the genuine case, and row 2, the only note of 50, has no group.
  for (const auto& c : cases) EXPECT_EQ(FilterRows(table, c.filter), c.rows);
  EXPECT_FALSE(TNoteFilter{.duplicates = true}.Empty());

  const TNoteTotals all = Totals(table, FilterRows(table, {}));
  EXPECT_EQ(all.duplicates, 5u);
  EXPECT_EQ(all.duplicateGroups, 2u);
  // Rows 0 and 4 count as duplicates though none of their partners is in the list, which gives two
  // notes from two groups.
  const TNoteTotals some = Totals(table, {2, 0, 4, 3});
  EXPECT_EQ(some.duplicates, 2u);
  EXPECT_EQ(some.duplicateGroups, 2u);
  // Both rows belong to group 1, so the group is counted once.
  const TNoteTotals one = Totals(table, {10, 1});
  EXPECT_EQ(one.duplicates, 2u);
  EXPECT_EQ(one.duplicateGroups, 1u);
  EXPECT_EQ(DuplicatesOf(table, {0, 2, 3, 5, 6}), 2u);
  EXPECT_EQ(Totals(table, {2, 3, 6}).duplicates, 0u);
}

// Counts and amounts as digits, plain and grouped by thousands, up to the
// largest sum a total can hold.
TEST(AmountDigits, PlainAndGroupedByThousands) {
  // All bits set gives the largest value of the unsigned type, 2^128 - 1 as the last case spells
  // out. The case before it, 2^64, is the first value that no longer fits in 64 bits.
  const TAmount largest = ~TAmount{0};
  const struct {
    TAmount value;
    const char* plain;
    const char* grouped;
  } cases[] = {
      {0, "0", "0"},
      {7, "7", "7"},
      {999, "999", "999"},
      {1000, "1000", "1,000"},
      {65600, "65600", "65,600"},
      {1000000, "1000000", "1,000,000"},
      {TAmount{1} << 64, "18446744073709551616", "18,446,744,073,709,551,616"},
      {largest, "340282366920938463463374607431768211455",
       "340,282,366,920,938,463,463,374,607,431,768,211,455"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AmountDigits(c.value), c.plain);
    EXPECT_EQ(GroupedDigits(c.value), c.grouped);
  }
}

TEST(ClockKey, OrdersLikeTheTimeItself) {
  EXPECT_LT(ClockKey(2024, 12, 31, 23, 59, 59), ClockKey(2025, 1, 1, 0, 0, 0));
  // The earlier time has the larger minutes and seconds, so the hour must outweigh both.
  EXPECT_LT(ClockKey(2024, 3, 15, 9, 59, 58), ClockKey(2024, 3, 15, 10, 0, 0));
  TNoteView fsn, wrf;
  fsn.date = PackFsnDate(2024, 3, 15), fsn.time = PackFsnTime(9, 30, 42);
  // The two formats pack date and time differently, and the variant tells NoteClockKey how to
  // unpack them. Both must yield the same key for the same moment, so that one time range or sort
  // works for either.
  wrf.variant = TVariant::Wrf;
  wrf.date = PackWrfDate(2024, 3, 15), wrf.time = PackWrfTime(9, 30, 42);
  EXPECT_EQ(NoteClockKey(fsn), ClockKey(2024, 3, 15, 9, 30, 42));
  EXPECT_EQ(NoteClockKey(wrf), ClockKey(2024, 3, 15, 9, 30, 42));
}

}  // namespace
