// The note view: what each layout's decoder makes of a record, recognition of
// every variant from a file's size and first bytes, and the streaming reader.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "CellText.h"
#include "NoteStream.h"
#include "NoteView.h"
#include "Recognize.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

using quorlin_test::TRecordingNotice;
using quorlin_test::TScratchDir;

std::vector<TSampleNote> Notes(TVariant variant, size_t count) {
  std::vector<TSampleNote> notes;
  for (size_t i = 0; i < count; ++i) notes.push_back(GeneratedNote(variant, i));
  return notes;
}

// ---- Decoders ----

// One note with every field set to something recognisable, decoded by each
// layout's decoder from a file the sample writer built.
TSampleNote Distinct(TVariant variant) {
  TSampleNote n;
  n.year = 2019, n.month = 11, n.day = 5, n.hour = 14, n.minute = 7, n.second = 30;
  n.authFlag = 2;
  n.currency = "USD";
  n.edition = 1;
  n.denomination = variant == TVariant::Fsn2018 || variant == TVariant::Fsn2018NoPic
                       ? 5'000'000'000ull  // past 32 bits: the 2018 value is 8 bytes
                       : 50;
  n.serial = "KB1234567  ";
  n.machine = "BOC18/JLGF/JL305PVJA0003";
  n.errorCodes[0] = 0x5555, n.errorCodes[1] = 0x1555, n.errorCodes[2] = 0x8580;
  n.reserve = 0x215D;
  n.transactionInfo = "TX42";
  n.transactionType = "07";
  return n;
}

struct TDecodeCase {
  TVariant variant;
  TNotePicture::Kind picture;
  const char* machine;  // as the grid shows it
  bool reserve, transaction, errorCodes;
};

std::ostream& operator<<(std::ostream& os, const TDecodeCase& c) {
  return os << LayoutOf(c.variant).name;
}

class DecodeTable : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeTable, EveryFieldComesFromItsOwnBytes) {
  const TDecodeCase& c = GetParam();
  const TSampleNote sample = Distinct(c.variant);
  const std::vector<unsigned char> file =
      BuildSampleFile(c.variant, {GeneratedNote(c.variant, 0), sample});
  const TVariantLayout& layout = LayoutOf(c.variant);
  const unsigned char* header = layout.headerSize ? file.data() : nullptr;
  TNoteView note;
  DecodeNote(c.variant, file.data() + layout.headerSize + layout.recordSize, header, 1, note);

  EXPECT_EQ(note.variant, c.variant);
  EXPECT_EQ(note.index, 1u);
  EXPECT_EQ(note.value, sample.denomination);
  EXPECT_EQ(note.edition, 1);
  EXPECT_EQ(NoteResult(note), TNoteResult::Damaged);
  EXPECT_EQ(NoteCurrencyText(note), "USD");
  EXPECT_EQ(NoteMachineText(note), c.machine);
  // Trailing spaces are part of the serial as shown, not of the key searched.
  EXPECT_EQ(NoteSerialText(note), c.variant == TVariant::Wrf ? "KB1234567 " : "KB1234567  ");
  EXPECT_EQ(NoteSerialKey(note), "KB1234567");
  EXPECT_EQ(NoteCellText(note, 6), "2019-11-05 14:07:30");
  EXPECT_EQ(NoteCellText(note, 0), "2");
  EXPECT_EQ(note.picture.kind, c.picture);
  if (c.picture != TNotePicture::Kind::None) {
    // The picture is the record's own field, wherever the layout keeps it.
    std::vector<unsigned char> drawn(note.picture.Size());
    if (c.picture == TNotePicture::Kind::Fsn)
      DrawFsnSerialImage(sample.serial, drawn.data());
    else
      DrawGraySerialImage(sample.serial, drawn.data());
    EXPECT_EQ(std::memcmp(note.picture.data, drawn.data(), drawn.size()), 0);
  }
  EXPECT_EQ(note.hasReserve, c.reserve);
  if (c.reserve) {
    EXPECT_EQ(note.reserve, 0x215D);
  }
  EXPECT_EQ(note.hasTransaction, c.transaction);
  if (c.transaction) {
    EXPECT_EQ(NoteCellText(note, 9), "TX42");
    EXPECT_EQ(NoteCellText(note, 10), "07");
  }
  if (c.errorCodes) {
    EXPECT_EQ(note.errorCodes[0], 0x5555);
    EXPECT_EQ(note.errorCodes[2], 0x8580);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeTable,
    testing::Values(TDecodeCase{TVariant::Standard, TNotePicture::Kind::Fsn,
                                "BOC18/JLGF/JL305PVJA0003", true, false, true},
                    TDecodeCase{TVariant::Realtime, TNotePicture::Kind::Fsn,
                                "BOC18/JLGF/JL305PVJA0003", true, false, true},
                    TDecodeCase{TVariant::Zh, TNotePicture::Kind::Fsn, "BOC18/JLGF/JL305PVJA0003",
                                false, false, true},
                    TDecodeCase{TVariant::Zx, TNotePicture::Kind::Fsn, "BOC18/JLGF/JL305PVJA0003",
                                false, true, true},
                    // The grayscale machine field holds 22 bytes.
                    TDecodeCase{TVariant::Wrf, TNotePicture::Kind::Gray, "BOC18/JLGF/JL305PVJA00",
                                false, false, false},
                    TDecodeCase{TVariant::NoPic, TNotePicture::Kind::None,
                                "BOC18/JLGF/JL305PVJA0003", true, false, true},
                    // A 2018 record has no machine number: every note shows the header's.
                    TDecodeCase{TVariant::Fsn2018, TNotePicture::Kind::Fsn, kSample2018Machine,
                                false, false, true},
                    TDecodeCase{TVariant::Fsn2018NoPic, TNotePicture::Kind::None,
                                kSample2018Machine, false, false, true}),
    [](const auto& info) {
      std::string name = LayoutOf(info.param.variant).name;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(NoteView, ResultCodesRunTheOtherWayInGrayscaleRecords) {
  TNoteView fsn, wrf;
  wrf.variant = TVariant::Wrf;
  const struct {
    uint16_t flag;
    TNoteResult fsn, wrf;
    const char *fsnText, *wrfText;
  } rows[] = {{0, TNoteResult::Suspect, TNoteResult::Genuine, "疑币", "真币"},
              {1, TNoteResult::Genuine, TNoteResult::Suspect, "真币", "假疑币"},
              {2, TNoteResult::Damaged, TNoteResult::Damaged, "残币", "残币"},
              {3, TNoteResult::Old, TNoteResult::Old, "旧币", "旧币"},
              {9, TNoteResult::Other, TNoteResult::Other, "其它", "其它"}};
  for (const auto& r : rows) {
    fsn.authFlag = wrf.authFlag = r.flag;
    EXPECT_EQ(NoteResult(fsn), r.fsn) << r.flag;
    EXPECT_EQ(NoteResult(wrf), r.wrf) << r.flag;
    EXPECT_STREQ(NoteResultText(fsn), r.fsnText);
    EXPECT_STREQ(NoteResultText(wrf), r.wrfText);
    // A suspect note's edition always reads 9999.
    fsn.edition = wrf.edition = 2;
    EXPECT_STREQ(NoteEditionText(fsn), r.fsn == TNoteResult::Suspect ? "9999" : "2005");
    EXPECT_STREQ(NoteEditionText(wrf), r.wrf == TNoteResult::Suspect ? "9999" : "2005");
  }
}

TEST(NoteView, ReserveWordFieldsAsRealFilesCarryThem) {
  // "BOC18/JLGF/JL305PVJA0003": a 13-character last part, a 5-character
  // model, a sorter, intact money.
  const TReserveWord w = DecodeReserveWord(0x215D);
  EXPECT_EQ(w.machineSerialLength, 13);
  EXPECT_EQ(w.modelLength, 5);
  EXPECT_EQ(w.machineType, 1);
  EXPECT_EQ(w.moneyType, 2);
  EXPECT_STREQ(MachineTypeName(w.machineType), "sorter");
  EXPECT_STREQ(MoneyTypeName(w.moneyType), "intact");
}

TEST(NoteView, FeatureMapOf2018ErrorCodes) {
  // Feature 0 (size) checked and passed; feature 8 (optically variable ink)
  // checked and failed (state bit only); feature 17 (other) result bit in
  // the third unit; bit 47 the map's version.
  const uint16_t codes[3] = {0x0003, 0x0001, 0x8008};
  const std::vector<TFeatureCheck> f = DecodeFeatureMap(codes);
  ASSERT_EQ(f.size(), 18u);
  EXPECT_STREQ(f[0].name, "size");
  EXPECT_TRUE(f[0].state && f[0].result);
  EXPECT_STREQ(f[8].name, "optically variable ink");
  EXPECT_TRUE(f[8].state);
  EXPECT_FALSE(f[8].result);
  EXPECT_STREQ(f[17].name, "other");
  EXPECT_FALSE(f[17].state);
  EXPECT_TRUE(f[17].result);
  for (int i : {1, 2, 7, 9, 16}) EXPECT_FALSE(f[i].state || f[i].result) << i;
  EXPECT_TRUE(FeatureMapVersion(codes));
  const uint16_t noVersion[3] = {0, 0, 0x7FFF};
  EXPECT_FALSE(FeatureMapVersion(noVersion));
}

TEST(NoteView, The2018HeaderFields) {
  const std::vector<unsigned char> file =
      BuildSampleFile(TVariant::Fsn2018, Notes(TVariant::Fsn2018, 1));
  const TFsn2018HeaderInfo h = DecodeFsn2018Header(file.data());
  EXPECT_EQ(h.textWidth, 1);
  EXPECT_EQ(h.bank, "CMB");
  EXPECT_EQ(h.enabledSince, "1801");
  EXPECT_EQ(h.machineNumber, kSample2018Machine);
  EXPECT_EQ(h.model, "QL-900");
  EXPECT_EQ(h.softwareVersion, "SW3.4.5");
  EXPECT_EQ(h.institutionCode, "B1234567890123");
  EXPECT_EQ(h.operatorCode, "OP7");
  // One character per byte when the width flag says 2.
  std::vector<unsigned char> bytes = file;
  bytes[offsetof(TFsn2018FileHeader, TextWidth)] = 2;
  std::memset(bytes.data() + offsetof(TFsn2018FileHeader, Model), 0, 48);
  std::memcpy(bytes.data() + offsetof(TFsn2018FileHeader, Model), "MODEL-WIDE-48", 13);
  EXPECT_EQ(DecodeFsn2018Header(bytes.data()).model, "MODEL-WIDE-48");
}

// ---- Recognition ----

struct TRecognitionCase {
  const char* name;
  std::function<std::vector<unsigned char>()> file;
  std::optional<TVariant> expected;       // nullopt: unknown
  std::vector<TVariant> candidates = {};  // when unknown
};

std::ostream& operator<<(std::ostream& os, const TRecognitionCase& c) { return os << c.name; }

std::vector<unsigned char> Sample(TVariant v, size_t n, std::optional<uint32_t> count = {}) {
  return BuildSampleFile(v, Notes(v, n), count);
}

std::vector<unsigned char> WithUnit(std::vector<unsigned char> f, size_t offset, uint16_t value) {
  std::memcpy(f.data() + offset, &value, 2);
  return f;
}

const TRecognitionCase kRecognitionCases[] = {
    {"Standard", [] { return Sample(TVariant::Standard, 3); }, TVariant::Standard},
    {"StandardCountDisagrees", [] { return Sample(TVariant::Standard, 3, 7u); },
     TVariant::Standard},
    // A header alone fits all three 2014 layouts with pictures, each with an
    // agreeing count of 0: nothing tells them apart.
    {"HeaderOnly",
     [] { return Sample(TVariant::Standard, 0); },
     std::nullopt,
     {TVariant::Standard, TVariant::Zh, TVariant::Zx}},
    {"Realtime", [] { return Sample(TVariant::Realtime, 2); }, TVariant::Realtime},
    {"EmptyFile", [] { return std::vector<unsigned char>{}; }, TVariant::Realtime},
    {"Zh", [] { return Sample(TVariant::Zh, 2); }, TVariant::Zh},
    // Recognition takes the Bank of China size rule exactly.
    {"ZhWithTail",
     [] {
       auto f = Sample(TVariant::Zh, 2);
       f.resize(f.size() + 10);
       return f;
     },
     std::nullopt,
     {}},
    {"Zx", [] { return Sample(TVariant::Zx, 3); }, TVariant::Zx},
    {"Wrf", [] { return Sample(TVariant::Wrf, 3); }, TVariant::Wrf},
    // The grayscale size rule alone is not enough: its count must agree.
    {"WrfCountDisagrees", [] { return Sample(TVariant::Wrf, 3, 4u); }, std::nullopt, {}},
    {"NoPic", [] { return Sample(TVariant::NoPic, 5); }, TVariant::NoPic},
    {"Fsn2018", [] { return Sample(TVariant::Fsn2018, 2); }, TVariant::Fsn2018},
    {"Fsn2018NoPic", [] { return Sample(TVariant::Fsn2018NoPic, 6); }, TVariant::Fsn2018NoPic},
    // 427 standard records take as many bytes as 411 Bank of China ones: the
    // header's count decides.
    {"StandardOrZhByCount", [] { return Sample(TVariant::Standard, 427); }, TVariant::Standard},
    {"ZhOrStandardByCount", [] { return Sample(TVariant::Zh, 411); }, TVariant::Zh},
    // Without a count to go by, the records decide: read as Bank of China
    // records, standard ones put pictures where text belongs.
    {"StandardOrZhNoCount",
     [] {
       auto f = Sample(TVariant::Standard, 427);
       std::memset(f.data() + 20, 0xEE, 4);
       return f;
     },
     TVariant::Standard},
    // Real-time files whose size fits another layout: the picture-less one
    // needs an FSN header, and the records rule out Bank of China and CITIC.
    {"RealtimeOfNoPicSize", [] { return Sample(TVariant::Realtime, 3); }, TVariant::Realtime},
    {"RealtimeOfZxSize", [] { return Sample(TVariant::Realtime, 76); }, TVariant::Realtime},
    {"RealtimeOfZhSize", [] { return Sample(TVariant::Realtime, 213); }, TVariant::Realtime},
    // Records of zeros read as records of any layout: nothing decides.
    {"ZeroRecordsOfRealtimeOrZxSize",
     [] { return std::vector<unsigned char>(76 * 1644, 0); },
     std::nullopt,
     {TVariant::Realtime, TVariant::Zx}},
    // The start is all four units: 20, 10, 7, 0 is no FSN header, so the
    // version word (2 here) says nothing and the size and count decide.
    {"StartUnitsEndInZero",
     [] { return WithUnit(WithUnit(Sample(TVariant::Standard, 2), 10, 2), 6, 0); },
     TVariant::Standard},
    // A 2014 header whose picture flag is neither 0x2E nor 0x2D leaves the
    // picture-less layout in.
    {"NoPicWithUnknownFlag", [] { return WithUnit(Sample(TVariant::NoPic, 5), 12, 0); },
     TVariant::NoPic},
    // Full-size records with the flag left at 0x2E are ordinary files whose
    // pictures happen to be blank.
    {"BlankPicturesFlag2E",
     [] {
       std::vector<TSampleNote> notes = Notes(TVariant::Standard, 2);
       for (TSampleNote& n : notes) n.picture = false;
       return BuildSampleFile(TVariant::Standard, notes);
     },
     TVariant::Standard},
    // The flag and the version narrow before the sizes do: a 2014 header
    // saying "no pictures" over a size that only fits pictures is unknown.
    {"FlagSaysNoPicturesSizeSaysStandard",
     [] { return WithUnit(Sample(TVariant::Standard, 2), 12, 0x2D); },
     std::nullopt,
     {}},
    {"Version2OverStandardSize",
     [] { return WithUnit(Sample(TVariant::Standard, 2), 10, 2); },
     std::nullopt,
     {}},
    // No FSN start: every size rule is tried, and the count breaks ties.
    {"NoStartWordsStandardSize", [] { return WithUnit(Sample(TVariant::Standard, 2), 0, 0); },
     TVariant::Standard},
    {"ThirtyOneBytes", [] { return std::vector<unsigned char>(31, 0); }, std::nullopt, {}},
    {"StandardPlusOneByte",
     [] {
       auto f = Sample(TVariant::Standard, 2);
       f.push_back(0);
       return f;
     },
     std::nullopt,
     {}},
};

class RecognitionTable : public testing::TestWithParam<TRecognitionCase> {};

TEST_P(RecognitionTable, FileToVariant) {
  const TRecognitionCase& c = GetParam();
  TScratchDir dir;
  const std::string path = dir.Write("file", c.file());
  const TRecognition r = RecognizeFile(path);
  ASSERT_EQ(r.read, TReadResult::Ok);
  if (c.expected) {
    EXPECT_TRUE(r.known) << "candidates: " << VariantList(r.candidates);
    EXPECT_EQ(LayoutOf(r.variant).name, std::string(LayoutOf(*c.expected).name));
  } else {
    EXPECT_FALSE(r.known) << "recognised as " << LayoutOf(r.variant).name;
    EXPECT_EQ(VariantList(r.candidates), VariantList(c.candidates));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RecognitionTable, testing::ValuesIn(kRecognitionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Recognition, RealSorterFilesAreStandard) {
  for (const char* name : {"usd-100.fsn", "cny-te0001-5.fsn"}) {
    const std::string path = quorlin_test::SharedSample(name);
    if (path.empty())
      GTEST_SKIP() << "../shared/samples/" << name
                   << " is absent: the shared test data is not beside this checkout";
    const TRecognition r = RecognizeFile(path);
    EXPECT_TRUE(r.known) << name;
    EXPECT_EQ(r.variant, TVariant::Standard) << name;
  }
}

// Real-time files of every count up to 300, cut from one long file of
// records: about one count in twenty gives a size that another layout allows
// too.
std::vector<int> UnrecognisedRealtimeCounts(const std::vector<unsigned char>& records) {
  std::vector<int> wrong;
  for (int n = 1; n <= 300; ++n) {
    const uint64_t size = uint64_t(n) * 1644;
    std::vector<unsigned char> head(records.begin(), records.begin() + 512);
    const TRecognition r = Recognize(head.data(), size, MemoryRecords(records.data(), size));
    if (!r.known || r.variant != TVariant::Realtime) wrong.push_back(n);
  }
  return wrong;
}

// Records repeated to 300 of them.
std::vector<unsigned char> Cycled(const std::vector<unsigned char>& one, size_t records) {
  std::vector<unsigned char> out;
  while (out.size() < records * 1644)
    out.insert(out.end(), one.begin(),
               one.begin() + std::min(one.size(), records * 1644 - out.size()));
  return out;
}

TEST(Recognition, RealtimeFilesOfEveryCount) {
  EXPECT_EQ(UnrecognisedRealtimeCounts(Sample(TVariant::Realtime, 300)), std::vector<int>{});
  for (const char* name : {"usd-100.fsn", "cny-te0001-5.fsn"}) {
    const std::string path = quorlin_test::SharedSample(name);
    if (path.empty())
      GTEST_SKIP() << "../shared/samples/" << name
                   << " is absent: the shared test data is not beside this checkout";
    TFileBuffer file;
    ASSERT_EQ(ReadWholeFile(path, file), TReadResult::Ok);
    const std::vector<unsigned char> records(file.data.get() + 32, file.data.get() + file.length);
    EXPECT_EQ(UnrecognisedRealtimeCounts(Cycled(records, 300)), std::vector<int>{}) << name;
  }
}

TEST(Recognition, NonRegularFilesAreNotLookedAt) {
  TScratchDir dir;
  EXPECT_EQ(RecognizeFile(dir.path().string()).read, TReadResult::NotRegular);
  EXPECT_EQ(RecognizeFile("/dev/zero").read, TReadResult::NotRegular);
  EXPECT_NE(RecognizeFile((dir.path() / "missing").string()).read, TReadResult::Ok);
}

// ---- Streaming ----

// The stream yields the same notes as the store a loader fills, across
// window boundaries (a window holds a few thousand records).
TEST(NoteStream, SameNotesAsTheLoadedStoreAcrossWindows) {
  TScratchDir dir;
  for (TVariant v : {TVariant::Standard, TVariant::Fsn2018NoPic}) {
    const size_t count = v == TVariant::Standard ? 3000 : 50000;
    const std::string path = dir.Write(LayoutOf(v).name, Sample(v, count));
    TRecordSet set;
    TRecordingNotice notice;
    ASSERT_EQ(LoadVariant(v, path, set.Refs(), notice), kLoadOk);
    TNoteStream stream;
    ASSERT_EQ(stream.Open(path, v, notice), kLoadOk);
    EXPECT_EQ(stream.Count(), count);
    const int mode = DisplayModeOf(v);
    TNoteView streamed, stored;
    size_t n = 0;
    while (stream.Next(streamed)) {
      ASSERT_TRUE(NoteOfRow(mode, set.View(), static_cast<int>(n) + 1, stored));
      ASSERT_EQ(NoteSerialText(streamed), NoteSerialText(stored)) << n;
      ASSERT_EQ(streamed.time, stored.time) << n;
      ASSERT_EQ(streamed.index, n);
      ++n;
    }
    EXPECT_FALSE(stream.Failed());
    EXPECT_EQ(n, count);
  }
}

TEST(NoteStream, RefusesWhatTheLoaderRefuses) {
  TScratchDir dir;
  TRecordingNotice notice;
  TNoteStream stream;
  EXPECT_EQ(
      stream.Open(dir.Write("short", std::vector<unsigned char>(349)), TVariant::Fsn2018, notice),
      kLoadBadSize);
  EXPECT_EQ(stream.Open(dir.Write("wrf", Sample(TVariant::Wrf, 2, 5u)), TVariant::Wrf, notice),
            kLoadCountMismatch);
  EXPECT_EQ(notice.calls.size(), 1u);
  // A disagreeing 2018 count is a notice, and the notes of the size follow.
  ASSERT_EQ(
      stream.Open(dir.Write("f18", Sample(TVariant::Fsn2018, 2, 9u)), TVariant::Fsn2018, notice),
      kLoadOk);
  EXPECT_EQ(notice.calls.size(), 2u);
  TNoteView note;
  int n = 0;
  while (stream.Next(note)) ++n;
  EXPECT_EQ(n, 2);
}

// The grid shows the new layouts by the standard columns; a note without a
// picture leaves its picture cell without one.
TEST(NoteCells, NewLayoutsShowTheStandardColumns) {
  TScratchDir dir;
  TSampleNote a = Distinct(TVariant::Fsn2018);
  const std::string path = dir.Write("f", BuildSampleFile(TVariant::Fsn2018NoPic, {a}));
  TRecordSet set;
  TRecordingNotice notice;
  ASSERT_EQ(LoadVariant(TVariant::Fsn2018NoPic, path, set.Refs(), notice), kLoadOk);
  const TRecordStores stores = set.View();
  const int mode = DisplayModeOf(TVariant::Fsn2018NoPic);
  EXPECT_EQ(mode, kModeNotes);
  EXPECT_EQ(ModeRecordCount(mode, stores), 1);
  const char* expected[] = {"序号", "币种",     "面额", "版别",     "冠字号",
                            "",     "点钞时间", "鉴别", "设备编码", ""};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(CellText(mode, stores, 0, c), expected[c]) << c;
  EXPECT_EQ(CellText(mode, stores, 1, 2), "5000000000");
  EXPECT_EQ(CellText(mode, stores, 1, 3), "1999");
  EXPECT_EQ(CellText(mode, stores, 1, 4), "KB1234567  ");
  EXPECT_EQ(CellText(mode, stores, 1, 7), "残币");
  EXPECT_EQ(CellText(mode, stores, 1, 8), kSample2018Machine);
  EXPECT_EQ(CellText(mode, stores, 2, 4), "");
}

}  // namespace
