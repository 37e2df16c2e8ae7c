// Notes counted twice in one file: the rule of which serials count, and
// `quorlin-cli dups` held against a count made here the slow, plain way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CellText.h"
#include "CliRun.h"
#include "Duplicates.h"
#include "NoteExport.h"
#include "NoteStream.h"
#include "Recognize.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using quorlin_test::Cli;
using quorlin_test::Quote;
using quorlin_test::TCliRun;
using quorlin_test::TScratchDir;

constexpr const char* kCaptions = "组,文件,序号,冠字号,面额,币种,点钞时间,设备编码";

// The zone the commands run in: this process's (CTest runs a twin in a
// zone with daylight saving).
quorlin_test::TCliOptions InZone() {
  quorlin_test::TCliOptions options;
  if (const char* tz = std::getenv("TZ"); tz && *tz) options.zone = tz;
  return options;
}

// A note of a file as the grid shows it, and its key made here.
struct TShownNote {
  uint64_t row;
  std::string currency, serial, timeText, machine;
  uint64_t value;
  std::string key;  // empty: a serial that counts for nothing
};

// The plain reading of the rule: the currency with its ASCII letters in
// upper case, as find compares it; the grid's serial without its trailing
// spaces, letters in upper case, at least six characters and none of * ? _.
std::string PlainKey(std::string currency, uint64_t value, std::string serial) {
  for (char& c : currency)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!serial.empty() && serial.back() == ' ') serial.pop_back();
  size_t characters = 0;
  for (char& c : serial) {
    if (c == '*' || c == '?' || c == '_') return {};
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (characters < 6) return {};
  return currency + "|" + std::to_string(value) + "|" + serial;
}

std::vector<TShownNote> ReadNotes(const std::string& path) {
  const TRecognition rec = RecognizeFile(path);
  quorlin_test::TRecordingNotice notice;
  TNoteStream stream;
  std::vector<TShownNote> notes;
  if (!rec.known || stream.Open(path, rec.variant, notice) != kLoadOk) return notes;
  TNoteView n;
  while (stream.Next(n)) {
    TShownNote s{n.index + 1,
                 NoteCellText(n, 1),
                 NoteCellText(n, 4),
                 NoteCellText(n, 6),
                 NoteCellText(n, 8),
                 n.value,
                 {}};
    s.key = PlainKey(s.currency, s.value, s.serial);
    notes.push_back(std::move(s));
  }
  return notes;
}

// Every note against every later one: the groups, in the order of their
// first notes, each its rows (0-based).
std::vector<std::vector<size_t>> PlainGroups(const std::vector<TShownNote>& notes) {
  std::vector<std::vector<size_t>> groups;
  std::vector<bool> taken(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    if (taken[i] || notes[i].key.empty()) continue;
    std::vector<size_t> group{i};
    for (size_t j = i + 1; j < notes.size(); ++j)
      if (notes[j].key == notes[i].key) {
        group.push_back(j);
        taken[j] = true;
      }
    if (group.size() > 1) groups.push_back(group);
  }
  return groups;
}

// The CSV `dups` must print for these groups.
std::string ExpectedCsv(const std::string& path, const std::vector<TShownNote>& notes,
                        const std::vector<std::vector<size_t>>& groups) {
  std::string out = std::string(kCaptions) + "\n";
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t i : groups[g]) {
      const TShownNote& n = notes[i];
      out += std::to_string(g + 1) + ",";
      AppendCsvField(out, path);
      out += "," + std::to_string(n.row) + ",";
      AppendCsvField(out, n.serial);
      out += "," + std::to_string(n.value) + ",";
      AppendCsvField(out, n.currency);
      out += "," + n.timeText + ",";
      AppendCsvField(out, n.machine);
      out += "\n";
    }
  return out;
}

TSampleNote Note(const std::string& serial, uint64_t value = 100,
                 const std::string& currency = "CNY", int minute = 0) {
  TSampleNote n;
  n.serial = serial;
  n.denomination = value;
  n.currency = currency;
  n.minute = minute;
  return n;
}

// ---------------------------------------------------------------------------

TEST(Duplicates, WhichSerialsCount) {
  struct {
    std::string key;
    bool counts;
  } cases[] = {
      {"AB1234", true},
      {"AB12345678", true},
      {"AB123", false},  // too short
      {"", false},
      {"AB12*45678", false},  // unreadable characters
      {"AB?2345678", false},
      {"AB_2345678", false},
      {"*", false},
      {"\xE5\x86\xA0\xE5\xAD\x97"
       "1234",
       true},  // 冠字1234: six characters
      {"\xE5\x86\xA0"
       "1234",
       false},  // 冠1234: seven bytes, five characters
      {"\xEF\xBF\xBD"
       "12345",
       true},  // a byte GBK does not know is a character
  };
  for (const auto& c : cases) EXPECT_EQ(DuplicateSerial(c.key), c.counts) << c.key;
}

TEST(Duplicates, KeysTellCurrencyValueAndSerialApart) {
  const std::string key = DuplicateKey("CNY", 100, "AB12345678");
  EXPECT_EQ(key, DuplicateKey("CNY", 100, "AB12345678"));
  EXPECT_NE(key, DuplicateKey("USD", 100, "AB12345678"));
  // A currency in either case is one, as find takes it; other bytes stay.
  EXPECT_EQ(key, DuplicateKey("cny", 100, "AB12345678"));
  EXPECT_EQ(key, DuplicateKey("Cny", 100, "AB12345678"));
  EXPECT_NE(DuplicateKey("\xC3\xA9", 100, "AB12345678"),
            DuplicateKey("\xC3\x89", 100, "AB12345678"));  // é and É
  EXPECT_NE(key, DuplicateKey("CNY", 50, "AB12345678"));
  EXPECT_NE(key, DuplicateKey("CNY", 100, "AB12345679"));
  // Nothing of one field runs into the next.
  EXPECT_NE(DuplicateKey("CN", 100, "YAB1234567"), DuplicateKey("CNY", 100, "AB1234567"));
}

// The groups come whole, in the order of their first notes, whatever order
// the notes are given in and however many share a key's hash.
TEST(Duplicates, GroupsInTheOrderOfTheirFirstNotes) {
  const std::vector<std::string> serials = {"BB00000001", "AA00000001", "BB00000001", "CC00000001",
                                            "AA00000001", "bb00000001", "DD0000",     "DD0000"};
  std::vector<TSampleNote> notes;
  for (const std::string& s : serials) notes.push_back(Note(s));
  const std::vector<unsigned char> file = BuildSampleFile(TVariant::NoPic, notes);
  const size_t header = LayoutOf(TVariant::NoPic).headerSize;
  const size_t size = LayoutOf(TVariant::NoPic).recordSize;
  ASSERT_EQ(file.size(), header + notes.size() * size);
  const auto noteAt = [&](uint64_t i, TNoteView& view) {
    DecodeNote(TVariant::NoPic, file.data() + header + i * size, file.data(), i, view);
  };
  const std::vector<std::vector<uint64_t>> expected = {{0, 2, 5}, {1, 4}, {6, 7}};
  EXPECT_EQ(DuplicateGroups(notes.size(), noteAt), expected);
  // The finder itself, fed backwards.
  TDuplicateFinder finder;
  TNoteView view;
  for (uint64_t i = notes.size(); i-- > 0;) {
    noteAt(i, view);
    finder.Add(i, view);
  }
  const std::vector<uint64_t> candidates = finder.Candidates();
  EXPECT_EQ(candidates, (std::vector<uint64_t>{0, 1, 2, 4, 5, 6, 7}));
  for (uint64_t i : candidates) {
    noteAt(i, view);
    finder.Confirm(i, view);
  }
  EXPECT_EQ(finder.Groups(), expected);
}

// A file with every kind of serial: read in part, short, of another currency
// or denomination, with trailing spaces, in lower case, in GBK (a character
// whose second byte is an ASCII letter is not that letter); currencies in
// either case, as find takes them.
TEST(DupsCommand, ListsTheGroupsOfAFile) {
  TScratchDir dir;
  const std::vector<TSampleNote> notes = {
      Note("AB12345678", 100, "CNY", 1),  // 1: group 1
      Note("XY00000001", 100, "CNY", 2),  // 2
      Note("ab12345678", 100, "CNY", 3),  // 3: group 1, any case
      Note("AB12345678", 50, "CNY", 4),   // 4: another denomination
      Note("AB12345678", 100, "USD", 5),  // 5: another currency: group 2
      Note("AB1234**", 100, "CNY", 6),    // 6, 7: unreadable
      Note("AB1234**", 100, "CNY", 7),
      Note("AB?23456", 100, "CNY", 8),  // 8, 9
      Note("AB?23456", 100, "CNY", 9),
      Note("AB_23456", 100, "CNY", 10),  // 10, 11
      Note("AB_23456", 100, "CNY", 11),
      Note("A1234", 100, "CNY", 12),  // 12, 13: short
      Note("A1234", 100, "CNY", 13),
      Note("CD55555555  ", 10, "CNY", 14),  // 14, 15: group 3, trailing spaces dropped
      Note("CD55555555", 10, "CNY", 15),
      Note("\xB9\xDA"
           "1234",
           100, "CNY", 16),  // 16, 17: 冠1234, five characters
      Note("\xB9\xDA"
           "1234",
           100, "CNY", 17),
      Note("\xB9\xDA"
           "12345",
           100, "CNY", 18),  // 18, 19: group 4
      Note("\xB9\xDA"
           "12345",
           100, "CNY", 19),
      Note("\x81\x41"
           "12345",
           100, "CNY", 20),  // 20: 丄12345
      Note("\x81\x61"
           "12345",
           100, "CNY", 21),                // 21: 乤12345, not the same
      Note("AB12345678", 100, "CNY", 22),  // 22: group 1
      Note("AB12345678", 100, "cny", 23),  // 23: group 1, the currency in any case
      Note("AB12345678", 100, "usd", 24),  // 24: group 2, with 5
      Note("\xB9\xDA"
           "12345",
           100, "Cny", 25),  // 25: group 4, with 18 and 19
  };
  for (TVariant variant : {TVariant::Standard, TVariant::Fsn2018}) {
    SCOPED_TRACE(LayoutOf(variant).name);
    const std::string path =
        dir.Write(std::string(LayoutOf(variant).name) + ".fsn", BuildSampleFile(variant, notes));
    const std::vector<TShownNote> shown = ReadNotes(path);
    ASSERT_EQ(shown.size(), notes.size());
    const std::vector<std::vector<size_t>> groups = {
        {0, 2, 21, 22}, {4, 23}, {13, 14}, {17, 18, 24}};
    ASSERT_EQ(PlainGroups(shown), groups);  // the fixture is what it says

    const TCliRun csv = Cli("dups " + Quote(path), InZone());
    ASSERT_EQ(csv.exit, 0) << csv.err;
    EXPECT_EQ(csv.out, ExpectedCsv(path, shown, groups));
    EXPECT_EQ(csv.err, "");

    const TCliRun json = Cli("dups --format json " + Quote(path), InZone());
    ASSERT_EQ(json.exit, 0) << json.err;
    const nlohmann::ordered_json array = nlohmann::ordered_json::parse(json.out);
    ASSERT_EQ(array.size(), 11u);
    const std::vector<std::string> keys = {"组",   "文件", "序号",     "冠字号",
                                           "面额", "币种", "点钞时间", "设备编码"};
    size_t at = 0;
    for (size_t g = 0; g < groups.size(); ++g)
      for (size_t i : groups[g]) {
        const nlohmann::ordered_json& o = array[at++];
        std::vector<std::string> names;
        for (const auto& item : o.items()) names.push_back(item.key());
        EXPECT_EQ(names, keys);
        EXPECT_EQ(o.at("组"), g + 1);
        EXPECT_EQ(o.at("序号"), shown[i].row);
        EXPECT_TRUE(o.at("序号").is_number());
        EXPECT_EQ(o.at("面额"), shown[i].value);
        EXPECT_TRUE(o.at("面额").is_number());
        EXPECT_EQ(o.at("文件"), path);
        EXPECT_EQ(o.at("冠字号"), shown[i].serial);
        EXPECT_EQ(o.at("币种"), shown[i].currency);
        EXPECT_EQ(o.at("点钞时间"), shown[i].timeText);
        EXPECT_EQ(o.at("设备编码"), shown[i].machine);
      }
  }
}

TEST(DupsCommand, AFileWithoutDuplicatesGivesCaptionsOrAnEmptyArray) {
  TScratchDir dir;
  std::vector<TSampleNote> notes;
  for (uint64_t i = 0; i < 300; ++i) notes.push_back(GeneratedNote(TVariant::Standard, i));
  notes.push_back(Note("AB1234*6"));
  notes.push_back(Note("AB1234*6"));
  const std::string path = dir.Write("none.fsn", BuildSampleFile(TVariant::Standard, notes));
  const TCliRun csv = Cli("dups " + Quote(path), InZone());
  EXPECT_EQ(csv.exit, 0) << csv.err;
  EXPECT_EQ(csv.out, std::string(kCaptions) + "\n");
  const TCliRun json = Cli("dups --format json --variant standard " + Quote(path), InZone());
  EXPECT_EQ(json.exit, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  // An empty file has none either (its variant given: a header alone fits
  // more than one); a missing one is an error.
  const std::string empty = dir.Write("empty.fsn", BuildSampleFile(TVariant::Standard, {}));
  EXPECT_EQ(Cli("dups --variant standard " + Quote(empty)).out, std::string(kCaptions) + "\n");
  const TCliRun missing = Cli("dups " + Quote((dir.path() / "gone.fsn").string()));
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(Cli("dups --format xml " + Quote(path)).exit, 2);
}

// The real sorter files agree with the plain count.
TEST(DupsCommand, RealFilesAgreeWithThePlainCount) {
  const fs::path samples = fs::path(QUORLIN_SOURCE_DIR) / ".." / "shared" / "samples";
  if (!fs::is_directory(samples))
    GTEST_SKIP() << "../shared/samples is absent: the shared test data is not beside this checkout";
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(samples)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".fsn") continue;
    SCOPED_TRACE(path);
    ++files;
    const std::vector<TShownNote> notes = ReadNotes(path);
    ASSERT_FALSE(notes.empty());
    const TCliRun run = Cli("dups " + Quote(path), InZone());
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedCsv(path, notes, PlainGroups(notes)));
  }
  EXPECT_GT(files, 0u);
}

// The real sorter file of 1000 notes, where it is there, holds 189
// different serials, one of them seven times.
TEST(DupsCommand, TheThousandNoteSampleHasOneSerialSevenTimes) {
  const fs::path samples = fs::path(QUORLIN_SOURCE_DIR) / ".." / "shared" / "samples";
  std::string path;
  if (fs::is_directory(samples))
    for (const auto& entry : fs::directory_iterator(samples))
      if (entry.path().extension() == ".fsn" && ReadNotes(entry.path().string()).size() == 1000)
        path = entry.path().string();
  if (path.empty())
    GTEST_SKIP() << "no sample file of 1000 notes in ../shared/samples: the shared test data "
                    "is not beside this checkout, or holds no such file";
  const std::vector<TShownNote> notes = ReadNotes(path);
  std::map<std::string, size_t> serials;
  for (const TShownNote& n : notes) ++serials[n.key.empty() ? n.serial : n.key];
  EXPECT_EQ(serials.size(), 189u);
  const TCliRun run = Cli("dups --format json " + Quote(path), InZone());
  ASSERT_EQ(run.exit, 0) << run.err;
  std::map<uint64_t, size_t> sizes;  // group, notes
  for (const auto& o : nlohmann::json::parse(run.out)) ++sizes[o.at("组").get<uint64_t>()];
  size_t most = 0;
  for (const auto& [group, size] : sizes) most = std::max(most, size);
  EXPECT_EQ(most, 7u);
}

}  // namespace
