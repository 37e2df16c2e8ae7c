// quorlin-cli as a user runs it: output, exit codes and messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "CliRun.h"
#include "JpegFile.h"
#include "NoteExport.h"
#include "SampleWriter.h"
#include "TestSupport.h"
#include "WorkbookXml.h"

namespace {

using quorlin_test::ReadBytes;
using quorlin_test::TScratchDir;

using TRun = quorlin_test::TCliRun;
using quorlin_test::Cli;
using quorlin_test::Lines;
using quorlin_test::Quote;

TEST(CliDump, CsvOfEachVariantIsTheGridsTexts) {
  TScratchDir dir;
  struct {
    TVariant variant;
    const char* name;
    const char* header;
    const char* first;
  } cases[] = {
      {TVariant::Standard, "standard", "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码",
       "1,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,QL-SORTER-01"},
      {TVariant::Realtime, "realtime", "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码",
       "1,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,QL-SORTER-01"},
      {TVariant::Zh, "zh", "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码",
       "1,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,QL-SORTER-01"},
      {TVariant::Zx, "zx", "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码,交易信息,交易类型",
       "1,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,QL-SORTER-01,\"T,1\",01"},
      {TVariant::Wrf, "wrf", "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码",
       "1,CNY,100,9999,FZ12345678,2024-03-15 09:30:00,假疑币,QL-SORTER-01"},
  };
  for (const auto& c : cases) {
    TSampleNote note;
    note.transactionInfo = "T,1";
    note.transactionType = "01";
    const std::string path = dir.Write(c.name, BuildSampleFile(c.variant, {note, note, note}));
    const TRun run = Cli(std::string("dump --variant ") + c.name + " " + Quote(path));
    EXPECT_EQ(run.exit, 0) << c.name << ": " << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << c.name;
    EXPECT_EQ(lines[0], c.header);
    EXPECT_EQ(lines[1], c.first);
    EXPECT_EQ(lines[3].substr(0, 2), "3,");
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
  }
}

TEST(CliDump, CsvQuotesFieldsWithCommasQuotesAndLineBreaks) {
  TScratchDir dir;
  TSampleNote note;
  note.machine = "A\"B";
  note.transactionInfo = "x\ny";
  const std::string path = dir.Write("zx", BuildSampleFile(TVariant::Zx, {note}));
  const TRun run = Cli("dump --variant zx " + Quote(path));
  ASSERT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find(",\"A\"\"B\",\"x\ny\","), std::string::npos) << run.out;
}

// One CSV field: quoted exactly when it holds a comma, a quote, a carriage
// return or a line feed, with its quotes doubled.
struct TCsvFieldCase {
  const char* name;
  std::string text;
  std::string field;
};

std::ostream& operator<<(std::ostream& os, const TCsvFieldCase& c) { return os << c.name; }

class CsvField : public testing::TestWithParam<TCsvFieldCase> {};

TEST_P(CsvField, QuotedWhenItMustBe) {
  std::string line = "x,";
  AppendCsvField(line, GetParam().text);
  EXPECT_EQ(line, "x," + GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CsvField,
    testing::Values(TCsvFieldCase{"Plain", "FZ12345678", "FZ12345678"},
                    TCsvFieldCase{"Empty", "", ""},
                    TCsvFieldCase{"Chinese", "真币", "真币"},
                    TCsvFieldCase{"Comma", "T,1", "\"T,1\""},
                    TCsvFieldCase{"Quote", "A\"B", "\"A\"\"B\""},
                    TCsvFieldCase{"LineFeed", "x\ny", "\"x\ny\""},
                    TCsvFieldCase{"CarriageReturn", "x\ry", "\"x\ry\""},
                    TCsvFieldCase{"CarriageReturnAtTheEnd", "x\r", "\"x\r\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliDump, JsonCarriesTextsAndRawFields) {
  TScratchDir dir;
  TSampleNote note;
  note.authFlag = 0;
  note.edition = 1;
  const std::string path = dir.Write("f", BuildSampleFile(TVariant::Standard, {note, note}));
  const TRun run = Cli("dump --variant standard --format json " + Quote(path));
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[1]["序号"], "2");
  EXPECT_EQ(doc[0]["版别"], "9999");
  EXPECT_EQ(doc[0]["鉴别"], "疑币");
  EXPECT_EQ(doc[0]["raw"]["AuthFlag"], 0);
  EXPECT_EQ(doc[0]["raw"]["Edition"], 1);
  EXPECT_EQ(doc[0]["raw"]["Date"], PackFsnDate(2024, 3, 15));
  // An empty store is an empty array.
  const std::string empty = dir.Write("e", BuildSampleFile(TVariant::Standard, {}));
  EXPECT_EQ(nlohmann::json::parse(Cli("dump --variant standard --format json " + Quote(empty)).out),
            nlohmann::json::array());
}

// A workbook cannot go to standard output: --format xlsx without --out is
// a usage error that says so, and nothing is written.
TEST(CliDump, WorkbookNeedsAnOutputFile) {
  TScratchDir dir;
  const std::string path = dir.Write("in.fsn", BuildSampleFile(TVariant::Standard, {TSampleNote{}}));
  const TRun run = Cli("dump --format xlsx " + Quote(path));
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("--out"), std::string::npos) << run.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Nor is the name of a format it does not know taken.
  EXPECT_EQ(Cli("dump --format xls --out x.xls " + Quote(path)).exit, 2);
}

// `dump --format xlsx --out FILE` writes, for a file of any layout, the
// notes the CSV dump lists, cell by cell: 序号, 面额 and 版别 as numbers,
// 点钞时间 as a date and time, the rest as the same texts; and a picture in
// its own row, in the picture column, for each note that has one.
TEST(CliDump, WorkbookOfEveryLayoutHoldsTheDumpsNotes) {
  using namespace workbook_xml;
  TScratchDir dir;
  for (TVariant v : kAllVariants) {
    const char* name = LayoutOf(v).name;
    SCOPED_TRACE(name);
    std::vector<TSampleNote> notes(3);
    notes[1].serial = "AB00000001";
    notes[1].denomination = 50;
    notes[1].hour = 17;
    notes[2].authFlag = v == TVariant::Wrf ? 1 : 0;  // suspect either way: 版别 9999
    notes[2].transactionInfo = "T1";
    notes[2].transactionType = "01";
    const std::vector<unsigned char> bytes = BuildSampleFile(v, notes);
    const std::string path = dir.Write(std::string(name) + ".in", bytes);
    const std::string out = (dir.path() / (std::string(name) + ".xlsx")).string();
    const TRun run = Cli(std::string("dump --variant ") + name + " --format xlsx --out " +
                         Quote(out) + " " + Quote(path));
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const TRun csv = Cli(std::string("dump --variant ") + name + " " + Quote(path));
    ASSERT_EQ(csv.exit, 0);
    const auto lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 4u);
    TBook book = BookAt(out);
    const std::string& sheet = book["xl/worksheets/sheet1.xml"];
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(Elements(sheet, "row").size(), 4u);
    for (size_t row = 0; row < lines.size(); ++row) {
      std::vector<std::string> fields;
      std::stringstream line(lines[row]);
      for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
      if (!lines[row].empty() && lines[row].back() == ',') fields.push_back("");
      for (size_t f = 0; f < fields.size(); ++f) {
        // The workbook keeps the picture column, the CSV leaves it out.
        const int column = static_cast<int>(f < 5 ? f : f + 1);
        const std::string cell = CellXml(sheet, ColumnLetter(column) + std::to_string(row + 1));
        if (row == 0 || (column != 0 && column != 2 && column != 3 && column != 6)) {
          EXPECT_EQ(CellValue(cell), fields[f]) << cell;
          continue;
        }
        EXPECT_TRUE(IsNumberCell(cell)) << cell;
        if (column == 6) {
          EXPECT_NEAR(std::stod(Inner(cell, "v")), SerialOf(fields[f]), 0.5 / 86400) << cell;
        } else {
          EXPECT_EQ(Inner(cell, "v"), fields[f]) << cell;
        }
      }
    }
    // A picture for each note that has one, each in its own row.
    size_t pictures = 0;
    const TVariantLayout& layout = LayoutOf(v);
    for (size_t i = 0; i < notes.size(); ++i) {
      TNoteView note;
      DecodeNote(v, bytes.data() + layout.headerSize + i * layout.recordSize,
                 layout.headerSize ? bytes.data() : nullptr, i, note);
      pictures += note.picture.kind != TNotePicture::Kind::None;
    }
    const std::string& drawing = book["xl/drawings/drawing1.xml"];
    const std::regex anchor("<xdr:from><xdr:col>5</xdr:col><xdr:colOff>\\d+</xdr:colOff><xdr:row>(\\d+)"
                            "</xdr:row>.*?<xdr:to><xdr:col>5</xdr:col><xdr:colOff>\\d+</xdr:colOff>"
                            "<xdr:row>(\\d+)</xdr:row>");
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(drawing.begin(), drawing.end(), anchor);
         it != std::sregex_iterator(); ++it) {
      EXPECT_EQ((*it)[1], (*it)[2]);
      rows.push_back((*it)[1]);
    }
    EXPECT_EQ(rows.size(), pictures);
    if (pictures) {
      EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3"}));
    }
    EXPECT_EQ(Elements(drawing, "xdr:twoCellAnchor").size(), pictures);
  }
}

// --out takes CSV and JSON too: the bytes standard output would carry. A file
// that cannot be written fails the command and leaves nothing behind.
TEST(CliDump, OutFileHoldsWhatStandardOutputWould) {
  TScratchDir dir;
  const std::string path = dir.Write("in.fsn", BuildSampleFile(TVariant::Fsn2018, {TSampleNote{}, TSampleNote{}}));
  for (const char* format : {"csv", "json"}) {
    const std::string out = (dir.path() / (std::string("out.") + format)).string();
    const TRun toFile = Cli(std::string("dump --format ") + format + " --out " + Quote(out) + " " +
                            Quote(path));
    ASSERT_EQ(toFile.exit, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    const TRun toStdout = Cli(std::string("dump --format ") + format + " " + Quote(path));
    ASSERT_EQ(toStdout.exit, 0);
    const std::vector<unsigned char> written = ReadBytes(out);
    EXPECT_EQ(std::string(written.begin(), written.end()), toStdout.out) << format;
  }
  const std::string missing = (dir.path() / "no-such-folder").string();
  for (const char* format : {"csv", "json", "xlsx"}) {
    const TRun run = Cli(std::string("dump --format ") + format + " --out " +
                         Quote(missing + "/out." + format) + " " + Quote(path));
    EXPECT_EQ(run.exit, 1) << format;
    EXPECT_NE(run.err.find("no-such-folder"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(CliDump, FailuresWarningsAndUsage) {
  TScratchDir dir;
  // A load failure: nothing on standard output, the file and status on error.
  const std::string bad = dir.Write("bad", std::vector<unsigned char>(100, 0));
  TRun run = Cli("dump --variant zx " + Quote(bad));
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(bad), std::string::npos);
  EXPECT_NE(run.err.find("-2"), std::string::npos);
  // A disagreeing header count in a standard file: a warning, the records out.
  const std::string off = dir.Write("off", BuildSampleFile(TVariant::Standard, {TSampleNote{}}, 9u));
  run = Cli("dump --variant standard " + Quote(off));
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(Lines(run.out).size(), 2u);
  EXPECT_NE(run.err.find("warning"), std::string::npos);
  // ... but a grayscale file fails with -1.
  const std::string wrf = dir.Write("wrf", BuildSampleFile(TVariant::Wrf, {TSampleNote{}}, 9u));
  run = Cli("dump --variant wrf " + Quote(wrf));
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("-1"), std::string::npos);
  // Usage errors exit 2; --help does not.
  EXPECT_EQ(Cli("dump --variant nonsense " + Quote(off)).exit, 2);
  EXPECT_EQ(Cli("dump").exit, 2);
  EXPECT_EQ(Cli("").exit, 2);
  run = Cli("dump --help");
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("--variant"), std::string::npos);
}

// A file that shrinks while `dump` streams it: the rows already out stay
// out, but they are whole rows (and, in JSON, a closed array) of the notes
// read before the failure; exit 1 and the reason on standard error.
class CliDumpShrinking : public testing::TestWithParam<const char*> {};

TEST_P(CliDumpShrinking, WholeRowsThenExitOne) {
  const std::string format = GetParam();
  TScratchDir dir;
  // 6000 notes of 1708 bytes: the reader's first window (4 MiB) holds fewer.
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < 6000; ++i) notes.push_back(GeneratedNote(TVariant::Zh, i));
  const std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Zh, notes);
  const std::string path = dir.Write("in.fsn", bytes);
  const TRun whole = Cli("dump --variant zh --format " + format + " " + Quote(path));
  ASSERT_EQ(whole.exit, 0) << whole.err;

  // The output goes into a pipe of one page that is not read until the file
  // has shrunk: the command waits there, inside the first window.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);
  const std::string errPath = (dir.path() / "err").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("TZ", "UTC0", 1);
    ::execl(QUORLIN_CLI_PATH, QUORLIN_CLI_PATH, "dump", "--variant", "zh", "--format",
            format.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  pollfd ready{out[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "no output from dump";
  // Cut in the middle of record 3001.
  ASSERT_EQ(::truncate(path.c_str(), 32 + 3000 * 1708 + 100), 0);
  std::string got;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      got.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream errFile(errPath);
  const std::string err((std::istreambuf_iterator<char>(errFile)), {});
  EXPECT_NE(err.find(path + ": the file could not be read to its end"), std::string::npos) << err;

  if (format == "csv") {
    // The first rows of the whole dump, each to its line end.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_LT(got.size(), whole.out.size());
    EXPECT_EQ(whole.out.compare(0, got.size(), got), 0);
    EXPECT_GT(Lines(got).size(), 2u);
  } else {
    // A closed array of the first notes of the whole dump.
    const nlohmann::json shown = nlohmann::json::parse(got, nullptr, false);
    ASSERT_FALSE(shown.is_discarded()) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    const nlohmann::json all = nlohmann::json::parse(whole.out);
    ASSERT_TRUE(shown.is_array());
    ASSERT_GT(shown.size(), 0u);
    ASSERT_LT(shown.size(), all.size());
    for (size_t i = 0; i < shown.size(); ++i) ASSERT_EQ(shown[i], all[i]) << "note " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CliDumpShrinking, testing::Values("csv", "json"),
                         [](const auto& info) { return std::string(info.param); });

TEST(CliDump, RealSorterFile) {
  QUORLIN_REQUIRE_SHARED_SAMPLE(path, "usd-100.fsn");
  const TRun run = Cli("dump --variant standard " + Quote(path));
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[1].substr(0, 22), "1,USD,100,9999,LF01138");
  EXPECT_NE(lines[1].find(",LF01138999D,2018-11-16 "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[100].substr(0, 4), "100,");
}

TEST(CliInfo, SizeAgainstEveryVariant) {
  TScratchDir dir;
  const std::string path =
      dir.Write("f", BuildSampleFile(TVariant::Standard, std::vector<TSampleNote>(3)));
  const TRun run = Cli("info " + Quote(path));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.out.find("size: 4964 bytes"), std::string::npos) << run.out;
  const auto lines = Lines(run.out);
  auto row = [&](const std::string& name) {
    for (const auto& l : lines)
      if (l.rfind(name + " ", 0) == 0) return l;
    return std::string();
  };
  EXPECT_NE(row("standard").find("yes"), std::string::npos);
  EXPECT_NE(row("standard").find(" 3"), std::string::npos);
  EXPECT_NE(row("realtime").find("no"), std::string::npos);
  EXPECT_NE(row("zh").find("yes"), std::string::npos);  // two whole 1708-byte records
  EXPECT_NE(row("zh").find("2 (tail ignored)"), std::string::npos);
  EXPECT_NE(row("wrf").find("no"), std::string::npos);
  EXPECT_EQ(Cli("info " + Quote((dir.path() / "none").string())).exit, 1);
}

TEST(CliSplit, WritesTheFourFiles) {
  TScratchDir dir;
  const auto input = BuildSampleFile(TVariant::Zh, std::vector<TSampleNote>(2));
  const std::string path = dir.Write("in.now", input);
  const TRun run = Cli("split " + Quote(path) + " --out " + Quote(dir.path().string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadBytes((dir.path() / "zh.fsn").string()), input);
  EXPECT_EQ(ReadBytes((dir.path() / "stand.fsn").string()).size(), 32u + 2 * 1644);
  // A folder that is not there is made.
  EXPECT_EQ(Cli("split " + Quote(path) + " --out " + Quote((dir.path() / "nope").string())).exit, 0);
  EXPECT_EQ(ReadBytes((dir.path() / "nope" / "zh.fsn").string()), input);
}

// Dark pixels per 32-column character cell of an FSN picture.
std::vector<int> InkPerCell(const TDecodedImage& img) {
  std::vector<int> ink(12);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      ink[x / 32] += img.rgb[(static_cast<size_t>(y) * img.width + x) * 3] < 128;
  return ink;
}

TEST(CliImages, OnePicturePerRecordNamedInFileOrder) {
  TScratchDir dir;
  std::vector<TSampleNote> notes(3);
  notes[0].serial = "AB12345678";
  notes[1].serial = "XY/12";
  notes[2].serial = "Q";
  const std::string path = dir.Write("in.fsn", BuildSampleFile(TVariant::Zx, notes));
  const std::string out = (dir.path() / "out").string();
  std::filesystem::create_directory(out);
  const TRun run = Cli("images --variant zx " + Quote(path) + " --out " + Quote(out));
  ASSERT_EQ(run.exit, 0) << run.err;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"000001_AB12345678.jpg", "000002_XY_12.jpg",
                                             "000003_Q.jpg"}));
  // Each picture has ink in as many cells as its serial has characters.
  const size_t lengths[] = {10, 5, 1};
  for (size_t i = 0; i < names.size(); ++i) {
    TDecodedImage img;
    ASSERT_EQ(DecodeJpegFile(out + "/" + names[i], img), TJpegResult::Ok);
    const auto ink = InkPerCell(img);
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(ink[k] > 0, k < lengths[i]) << names[i] << " cell " << k;
  }
  // Grayscale files go through the grayscale converter.
  const std::string wrf = dir.Write("in.wrf", BuildSampleFile(TVariant::Wrf, {notes[0]}));
  ASSERT_EQ(Cli("images --variant wrf " + Quote(wrf) + " --out " + Quote(out)).exit, 0);
  TDecodedImage gray;
  ASSERT_EQ(DecodeJpegFile(out + "/000001_AB12345678.jpg", gray), TJpegResult::Ok);
  EXPECT_EQ(gray.height, 27);
  // A folder that does not exist is made.
  const TRun made = Cli("images --variant zx " + Quote(path) + " --out " + Quote(out + "/none"));
  EXPECT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out + "/none"), {}), 3);
}

TEST(CliImages, RealSorterFile) {
  QUORLIN_REQUIRE_SHARED_SAMPLE(path, "usd-100.fsn");
  TScratchDir dir;
  const TRun run = Cli("images --variant standard " + Quote(path) + " --out " + Quote(dir.path().string()));
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 100);
  TDecodedImage img;
  ASSERT_EQ(DecodeJpegFile((dir.path() / "000001_LF01138999D.jpg").string(), img), TJpegResult::Ok);
  EXPECT_EQ(img.width, 384);
  EXPECT_EQ(img.height, 32);
  // The sorter draws the eleven characters across the first five cells and
  // leaves the rest blank.
  const auto ink = InkPerCell(img);
  for (int k = 0; k < 5; ++k) EXPECT_GT(ink[k], 20) << "cell " << k;
  for (int k = 6; k < 12; ++k) EXPECT_EQ(ink[k], 0) << "cell " << k;
}

TEST(CliSample, WritesAFileTheLoaderTakes) {
  TScratchDir dir;
  const std::string out = (dir.path() / "s.fsn").string();
  ASSERT_EQ(Cli("sample --variant wrf --count 7 --out " + Quote(out)).exit, 0);
  EXPECT_EQ(ReadBytes(out).size(), 512u + 7 * 668);
  const TRun run = Cli("dump --variant wrf " + Quote(out));
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(Lines(run.out).size(), 8u);
}

}  // namespace
