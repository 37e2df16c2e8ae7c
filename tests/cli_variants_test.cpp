// quorlin-cli and the eight variants: recognition, --variant auto, the new
// layouts' output, and forced variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "CliRun.h"
#include "Fsn2Jpg.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

using quorlin_test::Cli;
using quorlin_test::Lines;
using quorlin_test::Quote;
using quorlin_test::ReadBytes;
using quorlin_test::TScratchDir;
using TRun = quorlin_test::TCliRun;

// Builds the note most tests start from. The serial is ten characters plus two spaces, so padding
// can be followed through the program: the CSV keeps it, picture file names turn it into
// underscores, and the ten-byte grayscale serial drops it. Currency, value, year, time and machine
// are not set here, so the values expected for them come from the sample writer.
TSampleNote Note() {
  TSampleNote n;
  n.serial = "AB12345678  ";
  n.transactionInfo = "T1";
  n.transactionType = "01";
  return n;
}

struct TAutoCase {
  TVariant variant;
  const char* first;  // the first record's line
};

// GoogleTest prints a parameter through this operator when a case fails. Without it the report
// would show the raw bytes of the struct, pointer included.
std::ostream& operator<<(std::ostream& os, const TAutoCase& c) {
  return os << LayoutOf(c.variant).name;
}

// Has no state of its own. Each TEST_P on it runs once per variant in the list below, so a new
// variant needs a TAutoCase there to be covered.
class CliAuto : public testing::TestWithParam<TAutoCase> {};

// Without --variant, every variant's file is recognised and dumped by its
// own rules: the same eight columns (CITIC two more).
TEST_P(CliAuto, InfoNamesTheVariantAndDumpUsesIt) {
  const TAutoCase& c = GetParam();
  TScratchDir dir;
  const std::string path = dir.Write("f.fsn", BuildSampleFile(c.variant, {Note(), Note()}));
  const TRun info = Cli("info " + Quote(path));
  EXPECT_EQ(info.exit, 0) << info.err;
  // Stops here when there is no output, because the next line indexes the first line.
  ASSERT_FALSE(info.out.empty());
  EXPECT_EQ(Lines(info.out)[0], std::string("variant: ") + LayoutOf(c.variant).name);

  const TRun dump = Cli("dump " + Quote(path));
  EXPECT_EQ(dump.exit, 0) << dump.err;
  // Reading a file as the variant it was recognised as must print no warning. Compare the forced
  // mismatch further down, which does.
  EXPECT_EQ(dump.err, "");
  const auto lines = Lines(dump.out);
  // The column heading plus one line for each of the two notes. This must hold before lines[1],
  // the first note, is read.
  ASSERT_EQ(lines.size(), 3u) << dump.out;
  EXPECT_EQ(lines[1], c.first);
}

// The expected lines differ only where the layouts do. Zx appends the transaction fields as
// ",T1,01", and the two 2018 variants show the machine number from the file header instead of the
// note's own.
INSTANTIATE_TEST_SUITE_P(
    Variants, CliAuto,
    testing::Values(
        TAutoCase{TVariant::Standard, "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QL-SORTER-01"},
        TAutoCase{TVariant::Realtime, "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QL-SORTER-01"},
        TAutoCase{TVariant::Zh, "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QL-SORTER-01"},
        TAutoCase{TVariant::Zx, "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QL-SORTER-01,T1,01"},
        // The grayscale record's genuine code is 0, and its serial 10 bytes.
        TAutoCase{TVariant::Wrf, "1,CNY,100,9999,AB12345678,2024-03-15 09:30:00,假疑币,QL-SORTER-01"},
        TAutoCase{TVariant::NoPic, "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QL-SORTER-01"},
        TAutoCase{TVariant::Fsn2018, "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QLSORTER2018-07"},
        TAutoCase{TVariant::Fsn2018NoPic,
                  "1,CNY,100,2015,AB12345678  ,2024-03-15 09:30:00,真币,QLSORTER2018-07"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so
      // a hyphen in a layout name has to be replaced.
      std::string name = LayoutOf(info.param.variant).name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The converter's picture of each record's own picture field, read from the
// file's bytes: where each variant's records keep it, and which converter.
struct TPictureField {
  // Counted from the start of a record, not of the file.
  size_t offset;
  // Takes the path of the JPEG to write and the address of the picture field. The test below takes
  // a return of 0 as success.
  int (*convert)(const char*, const unsigned char*);
};
// Maps a variant to its picture field, or to nullopt when its records have none. The switch has no
// default label, so compilers that check enum switches can report a variant added later. The
// return after it covers values outside the enum.
std::optional<TPictureField> PictureField(TVariant variant) {
  switch (variant) {
    case TVariant::Standard:
    case TVariant::Realtime:
      return TPictureField{offsetof(TDetailFSNFileRecord, SerialImage), MyConvert2Jpeg};
    case TVariant::Zh:
      return TPictureField{offsetof(TDetailFSNFileRecord_ZH, SerialImage), MyConvert2Jpeg};
    case TVariant::Zx:
      return TPictureField{offsetof(TDetailFSNFileRecord_ZX, SerialImage), MyConvert2Jpeg};
    case TVariant::Wrf:
      return TPictureField{offsetof(TDetailWRFFileRecord, SerialImage), MyConvert2GrayJpeg};
    case TVariant::Fsn2018:
      return TPictureField{offsetof(TFsn2018Record, SerialImage), MyConvert2Jpeg};
    case TVariant::NoPic:
    case TVariant::Fsn2018NoPic:
      return std::nullopt;
  }
  return std::nullopt;
}

// `images` writes, under each note's own number and serial, the picture of
// that note's own record; a layout without pictures gets none.
TEST_P(CliAuto, ImagesWritesEachNotesOwnPicture) {
  const TVariant variant = GetParam().variant;
  TScratchDir dir;
  // Four different ten-character serials, so a picture saved under another note's name shows up.
  // With no padding, the file names contain the serials unchanged.
  const char* serials[] = {"AB00000001", "CD00000002", "EF00000003", "GH00000004"};
  std::vector<TSampleNote> notes;
  for (const char* serial : serials) {
    notes.push_back(Note());
    notes.back().serial = serial;
  }
  // The bytes are kept after writing, since the expected pictures are cut from this same buffer.
  const std::vector<unsigned char> bytes = BuildSampleFile(variant, notes);
  const std::string path = dir.Write("f.fsn", bytes);
  // The directory is not created here. The command has to make it, even for a layout without
  // pictures, because directory_iterator throws on a missing path.
  const std::string out = (dir.path() / "pictures").string();
  const TRun run = Cli("images " + Quote(path) + " --out " + Quote(out));
  ASSERT_EQ(run.exit, 0) << run.err;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified. The zero-padded number at the front makes name order equal to
  // note order, which the loop below relies on to pair names[i] with record i.
  std::sort(names.begin(), names.end());

  const std::optional<TPictureField> field = PictureField(variant);
  // Having no pictures is not an error: the exit code was already required to be 0, and the reason
  // goes to stderr.
  if (!field) {
    EXPECT_EQ(names, std::vector<std::string>{});
    EXPECT_NE(run.err.find("carry no pictures"), std::string::npos) << run.err;
    return;
  }
  ASSERT_EQ(names, (std::vector<std::string>{"000001_AB00000001.jpg", "000002_CD00000002.jpg",
                                             "000003_EF00000003.jpg", "000004_GH00000004.jpg"}));
  const TVariantLayout& layout = LayoutOf(variant);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Written beside the output directory, not into it, so it cannot be mistaken for a picture
    // from the command.
    const std::string expected = (dir.path() / ("expected" + std::to_string(i) + ".jpg")).string();
    // The field of note i starts at headerSize + i * recordSize + offset, so for the third note, i
    // = 2, two whole records are skipped after the header. Using the same converter as the layout
    // calls for lets the files be compared byte for byte.
    ASSERT_EQ(field->convert(expected.c_str(), bytes.data() + layout.headerSize +
                                                   i * layout.recordSize + field->offset),
              0);
    EXPECT_EQ(ReadBytes(out + "/" + names[i]), ReadBytes(expected));
  }
  // The pictures are not one picture four times.
  EXPECT_NE(ReadBytes(out + "/" + names[0]), ReadBytes(out + "/" + names[1]));
}

// The stored machine number under "raw", unit for unit: 24 of them in the
// FSN family, 22 in the grayscale record, none in a 2018 record (its header
// carries the machine).
TEST_P(CliAuto, JsonRawMachineNumberHasTheLayoutsUnits) {
  const TVariant variant = GetParam().variant;
  TScratchDir dir;
  TSampleNote n = Note();
  // Twenty-four different letters, A to X, so a shifted, repeated or cut unit changes the result.
  n.machine = "ABCDEFGHIJKLMNOPQRSTUVWX";
  const std::string path = dir.Write("f.fsn", BuildSampleFile(variant, {n}));
  const TRun run = Cli("dump --format json " + Quote(path));
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  // The JSON is a bare array of notes for some layouts and an object with a "notes" member for
  // those that also report a header. Both forms are accepted here.
  const auto& notes = json.is_array() ? json : json["notes"];
  ASSERT_EQ(notes.size(), 1u);
  const auto& raw = notes[0]["raw"];
  if (variant == TVariant::Fsn2018 || variant == TVariant::Fsn2018NoPic) {
    EXPECT_FALSE(raw.contains("MachineNumber")) << raw;
    return;
  }
  // For the grayscale record the expected numbers run from 65 (A) to 86 (V), and for the others to
  // 88 (X). The text column checked below is cut at the same length.
  const size_t units = variant == TVariant::Wrf ? 22 : 24;
  nlohmann::json expected = nlohmann::json::array();
  for (size_t i = 0; i < units; ++i) expected.push_back(static_cast<int>(n.machine[i]));
  EXPECT_EQ(raw["MachineNumber"], expected);
  EXPECT_EQ(notes[0]["设备编码"], n.machine.substr(0, units));
}

// A plain TEST, so it runs once and not per variant. The file has no records, which leaves nothing
// to tell apart the layouts its header fits. Then dump fails with an empty stdout, while info
// still succeeds and lists the candidates.
TEST(CliAuto, UnknownFileFailsNamingTheCandidates) {
  TScratchDir dir;
  // A header alone fits the three 2014 layouts with pictures.
  const std::string path = dir.Write("empty.fsn", BuildSampleFile(TVariant::Standard, {}));
  const TRun dump = Cli("dump " + Quote(path));
  EXPECT_EQ(dump.exit, 1);
  EXPECT_EQ(dump.out, "");
  EXPECT_NE(dump.err.find("candidates: standard, zh, zx"), std::string::npos) << dump.err;
  EXPECT_NE(dump.err.find("quorlin-cli info"), std::string::npos) << dump.err;
  const TRun info = Cli("info " + Quote(path));
  EXPECT_EQ(info.exit, 0);
  const auto lines = Lines(info.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "variant: unknown");
  EXPECT_EQ(lines[1], "candidates: standard, zh, zx");
  // Forced, it loads as asked.
  const TRun forced = Cli("dump --variant standard " + Quote(path));
  EXPECT_EQ(forced.exit, 0);
  // Just the column heading, as there are no notes.
  EXPECT_EQ(Lines(forced.out).size(), 1u);
}

TEST(CliAuto, ForcedVariantThatIsNotTheRecognisedOneWarns) {
  TScratchDir dir;
  const std::string path = dir.Write("s.fsn", BuildSampleFile(TVariant::Standard, {Note()}));
  // A forced variant wins over the recognised one: the mismatch is only a warning on stderr, and
  // the exit code stays 0.
  const TRun run = Cli("dump --variant zh " + Quote(path));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.err.find("read as zh, but it is recognised as standard"), std::string::npos)
      << run.err;
  // The Bank of China loader takes the whole records and leaves the tail.
  EXPECT_EQ(Lines(run.out).size(), 1u);
  // Forcing the variant that would be recognised anyway must stay silent.
  const TRun same = Cli("dump --variant standard " + Quote(path));
  EXPECT_EQ(same.err, "");
}

TEST(CliNewLayouts, The2018ValueIsSixtyFourBitsAndJsonCarriesTheHeader) {
  TScratchDir dir;
  TSampleNote n = Note();
  // Above the 32-bit limit of 4,294,967,295. Cut to 32 bits it would come out as 705,032,704.
  n.denomination = 5'000'000'000ull;
  n.errorCodes[0] = 0x0003;  // size: checked and passed
  n.errorCodes[2] = 0x8000;  // the map's version bit
  const std::string path = dir.Write("f18.fsn", BuildSampleFile(TVariant::Fsn2018, {n}));
  const TRun csv = Cli("dump " + Quote(path));
  ASSERT_EQ(csv.exit, 0) << csv.err;
  // The commas on both sides make this match a whole column, not part of a longer number.
  EXPECT_NE(csv.out.find(",5000000000,"), std::string::npos) << csv.out;

  const TRun run = Cli("dump --format json " + Quote(path));
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["header"]["machineNumber"], kSample2018Machine);
  EXPECT_EQ(json["header"]["bank"], "CMB");
  EXPECT_EQ(json["header"]["operator"], "OP7");
  ASSERT_EQ(json["notes"].size(), 1u);
  const auto& note = json["notes"][0];
  // The display column carries the value as a string, while "raw" holds it as a number.
  EXPECT_EQ(note["面额"], "5000000000");
  EXPECT_EQ(note["raw"]["Value"], 5'000'000'000ull);
  EXPECT_EQ(note["errorCodes"]["version"], 1);
  // All eighteen features are listed even though only the first has bits set. The second, whose
  // bits are zero, reports its state as false.
  ASSERT_EQ(note["errorCodes"]["features"].size(), 18u);
  EXPECT_EQ(note["errorCodes"]["features"][0]["feature"], "size");
  EXPECT_EQ(note["errorCodes"]["features"][0]["result"], true);
  EXPECT_EQ(note["errorCodes"]["features"][1]["state"], false);
}

// Every field of the 2018 header in JSON, each from its own place: each field
// holds a text of its own, so that one read from a neighbour's offset shows.
// The model and version fields hold a character per unit, or per byte when
// the header's text width says 2.
TEST(CliNewLayouts, The2018HeaderFieldsInJsonEachFromItsOwnField) {
  using H = TFsn2018FileHeader;
  for (const uint16_t width : {1, 2}) {
    SCOPED_TRACE(width);
    TScratchDir dir;
    std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Fsn2018, {Note()});
    // Clears the field, then writes one character every `step` bytes. Step 2 fills the low byte of
    // each 16-bit unit, so "MODEL-M" lands on bytes 0, 2, up to 12; step 1 packs the characters.
    // Nothing checks the length, so the text at its step must fit in the field.
    const auto put = [&](size_t offset, size_t size, const std::string& text, size_t step) {
      std::memset(bytes.data() + offset, 0, size);
      for (size_t i = 0; i < text.size(); ++i)
        bytes[offset + i * step] = static_cast<unsigned char>(text[i]);
    };
    const size_t wide = width == 2 ? 1 : 2;  // the step of the model and version fields
    bytes[offsetof(H, TextWidth)] = static_cast<unsigned char>(width);
    put(offsetof(H, Bank), sizeof(H::Bank), "BANK-B", 2);
    put(offsetof(H, EnabledSince), sizeof(H::EnabledSince), "2107", 1);
    put(offsetof(H, MachineNumber), sizeof(H::MachineNumber), "MACHINE-NUMBER-N", 2);
    put(offsetof(H, MachineType), sizeof(H::MachineType), "TYPE-T", 2);
    put(offsetof(H, Model), sizeof(H::Model), "MODEL-M", wide);
    put(offsetof(H, HardwareVersion), sizeof(H::HardwareVersion), "HARDWARE-H", wide);
    put(offsetof(H, SoftwareVersion), sizeof(H::SoftwareVersion), "SOFTWARE-S", wide);
    // Flags for 100, 50, 20, 10, 5, 1.
    put(offsetof(H, Denominations), sizeof(H::Denominations), {1, 0, 1, 0, 0, 1}, 2);
    put(offsetof(H, InstitutionCode), sizeof(H::InstitutionCode), "INSTITUTION-I", 2);
    put(offsetof(H, OutletCode), sizeof(H::OutletCode), "OUTLET-O", 2);
    put(offsetof(H, Operator), sizeof(H::Operator), "OP-P", 2);
    const std::string path = dir.Write("f18.fsn", bytes);

    // The variant is named, so this test does not depend on the rewritten header still being
    // recognised.
    const TRun run = Cli("dump --variant fsn2018 --format json " + Quote(path));
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    // Comparing the whole object also catches a missing or extra key. The flags 1, 0, 1, 0, 0, 1
    // select the first, third and sixth values, giving [100, 20, 1].
    EXPECT_EQ(json["header"], nlohmann::json::parse(R"({
        "bank": "BANK-B", "enabledSince": "2107", "machineNumber": "MACHINE-NUMBER-N",
        "machineType": "TYPE-T", "model": "MODEL-M", "hardwareVersion": "HARDWARE-H",
        "softwareVersion": "SOFTWARE-S", "denominations": [100, 20, 1],
        "institutionCode": "INSTITUTION-I", "outletCode": "OUTLET-O", "operator": "OP-P"})"));
    ASSERT_EQ(json["notes"].size(), 1u);
    // A 2018 record holds no machine number, so the note's column has to repeat the header's.
    EXPECT_EQ(json["notes"][0]["设备编码"], "MACHINE-NUMBER-N");
  }
}

TEST(CliNewLayouts, NoPictureJsonDecodesTheReserveWordAndImagesWritesNone) {
  TScratchDir dir;
  TSampleNote n = Note();
  n.reserve = 0x215D;
  n.errorCodes[1] = 0x1555;
  const std::string path = dir.Write("np.fsn", BuildSampleFile(TVariant::NoPic, {n, n}));
  const TRun run = Cli("dump --format json " + Quote(path));
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  // This layout reports no header, so the notes form the top-level array.
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 2u);
  // The three error words appear here as plain numbers, not as the feature map a 2018 note gets.
  EXPECT_EQ(json[0]["errorCodes"], nlohmann::json::array({0, 0x1555, 0}));
  EXPECT_EQ(json[0]["reserve"]["machineType"], "sorter");
  EXPECT_EQ(json[0]["reserve"]["moneyType"], "intact");
  EXPECT_EQ(json[0]["reserve"]["machineSerialLength"], 13);

  const std::string out = (dir.path() / "pictures").string();
  // The directory exists beforehand here, so the command must also accept one it did not create.
  // It must still be empty afterwards.
  std::filesystem::create_directory(out);
  const TRun images = Cli("images " + Quote(path) + " --out " + Quote(out));
  EXPECT_EQ(images.exit, 0) << images.err;
  EXPECT_NE(images.err.find("carry no pictures"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST(CliNewLayouts, ImagesOfA2018FileAreItsPictures) {
  TScratchDir dir;
  const std::string path = dir.Write("f18.fsn", BuildSampleFile(TVariant::Fsn2018, {Note(), Note()}));
  const std::string out = (dir.path() / "pictures").string();
  std::filesystem::create_directory(out);
  const TRun images = Cli("images " + Quote(path) + " --out " + Quote(out));
  EXPECT_EQ(images.exit, 0) << images.err;
  // The serial's two padding spaces become underscores. Both notes have the same serial, and the
  // leading number keeps their files apart.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out) / "000001_AB12345678__.jpg"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out) / "000002_AB12345678__.jpg"));
}

TEST(CliNewLayouts, RealSorterFileDumpsWithoutAVariant) {
  QUORLIN_REQUIRE_SHARED_SAMPLE(path, "usd-100.fsn");
  const TRun run = Cli("dump " + Quote(path));
  EXPECT_EQ(run.exit, 0) << run.err;
  // The column heading and one hundred notes.
  EXPECT_EQ(Lines(run.out).size(), 101u);
}

}  // namespace
