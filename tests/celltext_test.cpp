// The texts of every grid cell in the four modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CellText.h"
#include "GbkText.h"
#include "SampleWriter.h"
#include "Timestamps.h"

namespace {

// Checks CellText, which turns a mode, a view of the stores and a grid position into the text of
// one cell. A test builds records from a TSampleNote or patches their raw bytes, puts them in the
// vector of set that belongs to the mode, and reads cells back through Cell. Row 0 is the header,
// and row r shows record r - 1. The later suites test the helpers LowByteText and GbkToUtf8
// directly, and the last test compares time texts made with a shared cache against uncached ones.
class CellTexts : public testing::Test {
 protected:
  void SetUp() override {
    // The time texts are compared exactly, so the zone is pinned; tzset makes the C library take
    // up the new TZ.
    setenv("TZ", "UTC0", 1);
    tzset();
    SetTimestampTrace(nullptr);
  }
  void TearDown() override { SetTimestampTrace(stdout); }
  // Takes a new view on each call, so a test may reassign the vectors between calls. No cache is
  // passed, which makes this the uncached reference for the last test.
  std::string Cell(int mode, int row, int col) { return CellText(mode, set.View(), row, col); }
  TRecordSet set;
};

// Writes 16-bit character units into an FSN-family field by byte offset.
template <class R>
void PutUnits(R& r, size_t offset, std::initializer_list<uint16_t> units) {
  // Copying through a byte pointer avoids any alignment demand on the field. There is no bounds
  // check: offset plus two bytes per unit must stay inside the record.
  auto* p = reinterpret_cast<unsigned char*>(&r) + offset;
  for (uint16_t u : units) {
    std::memcpy(p, &u, 2);
    p += 2;
  }
}

TEST_F(CellTexts, HeaderCaptionsOfEveryMode) {
  const char* nine[] = {"序号", "币种", "面额", "版别", "冠字号", "冠字号图像", "点钞时间", "鉴别", "设备编码"};
  for (int mode = kModeStandard; mode <= kModeWrf; ++mode) {
    for (int c = 0; c < 9; ++c) EXPECT_STREQ(HeaderCaption(mode, c), nine[c]);
    EXPECT_STREQ(HeaderCaption(mode, 9), mode == kModeZx ? "交易信息" : "");
    EXPECT_STREQ(HeaderCaption(mode, 10), mode == kModeZx ? "交易类型" : "");
    EXPECT_STREQ(HeaderCaption(mode, 11), "");
  }
  // The header row in the grid shows them only while the store has records;
  // the picture column's caption is drawn as text too.
  set.zx.push_back(MakeZxRecord({}));
  EXPECT_EQ(Cell(kModeZx, 0, 9), "交易信息");
  EXPECT_EQ(Cell(kModeZx, 0, 0), "序号");
  // Only the zx store holds a record, so the header of the standard mode stays blank.
  EXPECT_EQ(Cell(kModeStandard, 0, 0), "");
}

TEST_F(CellTexts, EmptyStoreShowsNothingAnywhere) {
  // Only the standard store is filled, which shows that the other modes look at their own stores,
  // even for the header row.
  set.standard.push_back(MakeStandardRecord({}));
  for (int mode : {kModeZh, kModeZx, kModeWrf})
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < kGridColumns; ++c) EXPECT_EQ(Cell(mode, row, c), "") << mode;
  EXPECT_EQ(Cell(kModeStandard, 0, 4), "冠字号");
  EXPECT_EQ(Cell(7, 0, 0), "") << "an unknown mode draws nothing";
}

TEST_F(CellTexts, StandardRecordColumns) {
  TSampleNote note;
  note.year = 2017, note.month = 1, note.day = 1, note.hour = 12, note.minute = 34, note.second = 56;
  note.serial = "FZ12345678";
  note.machine = "A1";
  // The largest unsigned 16-bit value; a signed 16-bit reading would show -1.
  note.denomination = 65535;
  note.edition = 2;
  note.authFlag = 1;
  // A hundred equal records make row 100 the last valid one and row 101 the first beyond the
  // store.
  set.standard.assign(100, MakeStandardRecord(note));
  EXPECT_EQ(Cell(1, 1, 0), "1");
  EXPECT_EQ(Cell(1, 100, 0), "100");
  EXPECT_EQ(Cell(1, 1, 1), "CNY");
  EXPECT_EQ(Cell(1, 1, 2), "65535");
  EXPECT_EQ(Cell(1, 1, 3), "2005");
  EXPECT_EQ(Cell(1, 1, 4), "FZ12345678");
  EXPECT_EQ(Cell(1, 1, 5), "") << "the picture column has no text";
  EXPECT_EQ(Cell(1, 1, 6), "2017-01-01 12:34:56");
  EXPECT_EQ(Cell(1, 1, 7), "真币");
  EXPECT_EQ(Cell(1, 1, 8), "A1");
  for (int c : {9, 10, 11}) {
    EXPECT_EQ(Cell(1, 0, c), "");
    EXPECT_EQ(Cell(1, 1, c), "");
  }
  EXPECT_EQ(Cell(1, 101, 0), "") << "a row beyond the store draws nothing";
}

TEST_F(CellTexts, FsnAuthenticationAndEditionRules) {
  // Editions 0 to 3 give 1990, 1999, 2005 and 2015, and others give 9999. Authentication 0
  // overrides the edition: {0, 2} shows 9999 where {1, 2} shows 2005. Authentication values above
  // 3 fall to 其它 but leave the edition alone.
  struct {
    uint16_t auth, edition;
    const char *editionText, *authText;
  } cases[] = {
      {0, 2, "9999", "疑币"}, {1, 2, "2005", "真币"}, {2, 0, "1990", "残币"},
      {3, 1, "1999", "旧币"}, {1, 3, "2015", "真币"}, {1, 4, "9999", "真币"},
      {7, 1, "1999", "其它"}, {65535, 65535, "9999", "其它"},
  };
  // The same rules hold for the three FSN-family records.
  for (const auto& c : cases) {
    TSampleNote note;
    note.authFlag = c.auth;
    note.edition = c.edition;
    set.standard = {MakeStandardRecord(note)};
    set.zh = {MakeZhRecord(note)};
    set.zx = {MakeZxRecord(note)};
    for (int mode : {kModeStandard, kModeZh, kModeZx}) {
      EXPECT_EQ(Cell(mode, 1, 3), c.editionText) << "mode " << mode << " auth " << c.auth;
      EXPECT_EQ(Cell(mode, 1, 7), c.authText) << "mode " << mode << " auth " << c.auth;
    }
  }
}

TEST_F(CellTexts, FsnCharacterFields) {
  using R = TDetailFSNFileRecord;
  R r = MakeStandardRecord({});
  // Only the low bytes count, and only three of the four currency units.
  PutUnits(r, offsetof(R, CurrencyCode), {0x4155, 0x0053, 0xFF44, 'X'});
  PutUnits(r, offsetof(R, Serial), {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'});
  // The stored length is capped at the twelve units of the field, so 13 and 65535 show the same
  // text as 12.
  struct {
    uint16_t length;
    const char* shown;
  } serials[] = {{10, "ABCDEFGHIJ"}, {0, ""}, {12, "ABCDEFGHIJKL"}, {13, "ABCDEFGHIJKL"},
                 {65535, "ABCDEFGHIJKL"}};
  for (const auto& s : serials) {
    r.SerialLength = s.length;
    set.standard = {r};
    // The low bytes of 0x4155, 0x0053 and 0xFF44 are 0x55, 0x53 and 0x44, which read USD; the
    // fourth unit, X, is dropped.
    EXPECT_EQ(Cell(1, 1, 1), "USD");
    EXPECT_EQ(Cell(1, 1, 4), s.shown) << "SerialLength " << s.length;
  }
  // A zero low byte ends the text early.
  PutUnits(r, offsetof(R, Serial), {'A', 'B', 'C', 0x0100, 'E'});
  // The length admits five units, but 0x0100 has a zero low byte, so the text ends after ABC and
  // the E is not reached.
  r.SerialLength = 5;
  // Fills all 24 units without a zero, so the field's size has to end the text.
  std::vector<uint16_t> machine(24, 'M');
  std::memcpy(reinterpret_cast<unsigned char*>(&r) + offsetof(R, MachineNumber), machine.data(), 48);
  set.standard = {r};
  EXPECT_EQ(Cell(1, 1, 4), "ABC");
  EXPECT_EQ(Cell(1, 1, 8), std::string(24, 'M'));
}

TEST_F(CellTexts, GbkCharactersAreShownAsUtf8) {
  using R = TDetailFSNFileRecord;
  R r = MakeStandardRecord({});
  // 冠字 in GBK is B9 DA D7 D6; each byte sits in the low byte of its unit.
  PutUnits(r, offsetof(R, MachineNumber), {0xB9, 0xDA, 0xD7, 0xD6, '7', 0});
  set.standard = {r};
  // A GBK character spans two units here, so the low bytes have to be joined before they are
  // decoded.
  EXPECT_EQ(Cell(1, 1, 8), "冠字7");
}

TEST_F(CellTexts, CiticTransactionColumns) {
  TSampleNote note;
  note.transactionInfo = "ABCDEFGHIJKLMNOPQRST";
  note.transactionType = "01";
  set.zx = {MakeZxRecord(note)};
  EXPECT_EQ(Cell(kModeZx, 1, 9), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Cell(kModeZx, 1, 10), "01");
  EXPECT_EQ(Cell(kModeZx, 1, 11), "");
  note.transactionInfo = "12345";
  set.zx = {MakeZxRecord(note)};
  EXPECT_EQ(Cell(kModeZx, 1, 9), "12345");
  // Other modes never show these columns.
  set.zh = {MakeZhRecord(note)};
  // The zh store has a record, so the blank comes from the column rule and not from an empty
  // store.
  EXPECT_EQ(Cell(kModeZh, 1, 9), "");
  EXPECT_EQ(Cell(kModeZh, 0, 10), "");
}

TEST_F(CellTexts, GrayscaleRecordColumns) {
  // The codes differ from the FSN family: here 0 is genuine, and 1 is the suspect value that
  // forces the edition to 9999. With edition 2, the other codes keep 2005, even the unknown 200.
  struct {
    uint8_t auth;
    const char *editionText, *authText;
  } cases[] = {{0, "2005", "真币"}, {1, "9999", "假疑币"}, {2, "2005", "残币"},
               {3, "2005", "旧币"}, {200, "2005", "其它"}};
  for (const auto& c : cases) {
    TSampleNote note;
    note.authFlag = c.auth;
    note.edition = 2;
    set.wrf = {MakeWrfRecord(note)};
    EXPECT_EQ(Cell(kModeWrf, 1, 3), c.editionText) << int(c.auth);
    EXPECT_EQ(Cell(kModeWrf, 1, 7), c.authText) << int(c.auth);
  }
  TSampleNote note;
  note.currency = "CNY";
  note.serial = "ABCDEFGHIJ";
  note.machine = std::string(22, 'Z');
  note.denomination = 50;
  note.year = 2016, note.month = 3, note.day = 15, note.hour = 7, note.minute = 8, note.second = 9;
  TDetailWRFFileRecord r = MakeWrfRecord(note);
  set.wrf = {r};
  EXPECT_EQ(Cell(kModeWrf, 1, 0), "1");
  EXPECT_EQ(Cell(kModeWrf, 1, 1), "CNY");
  EXPECT_EQ(Cell(kModeWrf, 1, 2), "50");
  EXPECT_EQ(Cell(kModeWrf, 1, 4), "ABCDEFGHIJ");
  EXPECT_EQ(Cell(kModeWrf, 1, 6), "2016-03-15 07:08:09");
  EXPECT_EQ(Cell(kModeWrf, 1, 8), std::string(22, 'Z'));
  // A fourth currency byte is never shown; a zero byte cuts the serial.
  r.CurrencyCode[3] = 'X';
  r.Serial[7] = 0;
  set.wrf = {r};
  EXPECT_EQ(Cell(kModeWrf, 1, 1), "CNY");
  EXPECT_EQ(Cell(kModeWrf, 1, 4), "ABCDEFG");
}

TEST(LowByteText, CountEndAndUnitSize) {
  const unsigned char units[] = {'C', 0xFF, 'N', 0x12, 'Y', 0, 'Q', 0};
  // With two-byte units the text comes from bytes 0, 2 and 4; the limit of 3 keeps out Q, the
  // fourth unit.
  EXPECT_EQ(LowByteText(units, 2, 4, 3), "CNY");
  EXPECT_EQ(LowByteText(units, 2, 2, 2), "CN");
  // With one-byte units the high bytes count as text as well. Nothing is decoded at this stage, so
  // 0xFF comes through unchanged.
  EXPECT_EQ(LowByteText(units, 1, 4, 4), std::string("C\xFFN\x12", 4));
  EXPECT_EQ(LowByteText(units, 2, 0, 0), "");
}

TEST(GbkToUtf8, AsciiChineseAndInvalidBytes) {
  EXPECT_EQ(GbkToUtf8("AB-12"), "AB-12");
  EXPECT_EQ(GbkToUtf8("\xB9\xDA\xD7\xD6"), "冠字");
  // A lone lead byte at the end, and a byte that starts no GBK character.
  EXPECT_EQ(GbkToUtf8("A\xB9"), "A\xEF\xBF\xBD");
  // The literal is split because B is a hex digit and would otherwise join the \xFF escape. One
  // bad byte becomes one U+FFFD, and decoding resumes at the next byte.
  EXPECT_EQ(GbkToUtf8("\xFF" "B"), "\xEF\xBF\xBD" "B");
  EXPECT_EQ(GbkToUtf8(""), "");
}

// GBK is more than GB2312: its extension areas decode to their characters
// too, not to U+FFFD.
struct TGbkCase {
  // Also serves as the test name suffix, so it must be unique and hold only characters that
  // GoogleTest accepts in names.
  const char* name;
  const char* gbk;
  const char* utf8;
};

// Lets GoogleTest print a failing case by its name.
std::ostream& operator<<(std::ostream& os, const TGbkCase& c) { return os << c.name; }

class GbkCharacters : public testing::TestWithParam<TGbkCase> {};

TEST_P(GbkCharacters, DecodeToTheirCharacter) {
  EXPECT_EQ(GbkToUtf8(GetParam().gbk), GetParam().utf8);
}

// The trail byte 0x40 is also ASCII @, so the case between A and B checks that it is consumed with
// its lead byte and that both neighbours survive.
INSTANTIATE_TEST_SUITE_P(
    Areas, GbkCharacters,
    testing::Values(TGbkCase{"Gb2312IdeographicSpace", "\xA1\xA1", "\u3000"},
                    TGbkCase{"Gb2312Hanzi", "\xB9\xDA", "冠"},
                    TGbkCase{"FirstGbkExtension8140", "\x81\x40", "\u4E02"},
                    TGbkCase{"GbkExtensionBetweenAscii", "A\x81\x40" "B", "A\u4E02" "B"},
                    TGbkCase{"GbkFourthAreaFD9B", "\xFD\x9B", "\u9FA5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(CellTexts, CachedTimeTextsMatchFreshOnes) {
  for (uint64_t i = 0; i < 300; ++i) {
    // The remainder repeats the same note arguments every 100 rows, so the cache meets times it
    // has already seen.
    set.standard.push_back(MakeStandardRecord(GeneratedNote(TVariant::Standard, i % 100)));
    set.wrf.push_back(MakeWrfRecord(GeneratedNote(TVariant::Wrf, i % 100)));
  }
  // Out-of-range words too: they carry over the same way when cached.
  set.standard[7].Date = 0xFFFF;
  set.standard[8].Time = 0xFFFF;
  set.wrf[9].Date = 0xFFFFFFFF;
  // One cache serves both modes and all rows, so a text stored for a standard record must not turn
  // up for a grayscale one with a different time.
  TTimeTextCache times;
  for (int mode : {kModeStandard, kModeWrf})
    for (int row = 1; row <= 300; ++row)
      ASSERT_EQ(CellText(mode, set.View(), row, 6, &times), Cell(mode, row, 6)) << mode << " " << row;
}

}  // namespace
