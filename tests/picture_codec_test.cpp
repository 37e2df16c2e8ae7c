// The archive's picture codec on its own: blocks compressed against
// dictionaries trained on the pictures themselves, kept by a store in
// memory that can also roll a file back.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "NoteStream.h"
#include "PictureCodec.h"
#include "PicturePack.h"
#include "SampleWriter.h"
#include "TestSupport.h"

namespace {

// A picture as a note view gives it, and whether it is grayscale.
struct TPicture {
  std::string bytes;
  bool grayscale = false;
};

// The store, as SQLite keeps it, in memory.
class TMemoryStore : public TPictureStore {
 public:
  struct TRow {
    std::string data;
    int64_t dictId;
  };
  std::map<int64_t, TRow> rows;  // by their last block
  std::map<int64_t, TPictureDict> dicts;
  int64_t lastDict = 0;

  bool PutRow(int64_t lastBlock, std::string_view data, int64_t dictId) override {
    EXPECT_TRUE(rows.empty() || rows.rbegin()->first < lastBlock) << "row " << lastBlock;
    rows[lastBlock] = {std::string(data), dictId};
    return true;
  }
  bool PutDict(TPictureDict& dict) override {
    dict.id = ++lastDict;
    dicts[dict.id] = dict;
    return true;
  }
  bool RowsWithoutDict(const std::function<bool(std::string_view)>& each) override {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (it->second.dictId == kNoDictionary && !each(it->second.data)) break;
    return true;
  }
  bool GetDict(int64_t id, TPictureDict& dict, bool& missing) override {
    const auto it = dicts.find(id);
    missing = it == dicts.end();
    if (missing) return false;
    dict = it->second;
    return true;
  }
  int64_t NextBlock() const { return rows.empty() ? 1 : rows.rbegin()->first + 1; }
  std::vector<int64_t> DictIds() const {
    std::vector<int64_t> ids;
    for (const auto& d : dicts) ids.push_back(d.first);
    return ids;
  }

  // The row that holds block `block`.
  std::map<int64_t, TRow>::iterator RowOf(int64_t block) { return rows.lower_bound(block); }

  // Picture `pictureId` read back as the archive reads it; false when it
  // cannot be.
  bool Read(int64_t pictureId, bool grayscale, std::string& picture) {
    const int64_t block = pictureId / kPicturesPerBlock;
    const auto it = RowOf(block);
    if (it == rows.end()) return false;
    TPictureDecoder decoder;
    for (const auto& d : dicts) decoder.AddDict(d.first, d.second.bytes);
    std::string decoded, stored;
    return decoder.HasDict(it->second.dictId) &&
           decoder.DecodeInRow(it->second.data, it->first, block, it->second.dictId, decoded) &&
           StoredPictureInBlock(decoded, true, static_cast<unsigned>(pictureId % kPicturesPerBlock),
                                stored) &&
           UnpackPicture(stored, grayscale, picture);
  }
};

// A file's pictures through the encoder as an import puts them: their ids.
std::vector<int64_t> Import(TPictureEncoder& encoder, TMemoryStore& store,
                            const std::vector<TPicture>& pictures) {
  EXPECT_TRUE(encoder.SyncDicts(store.DictIds()));
  encoder.BeginFile(store.NextBlock());
  std::vector<int64_t> ids;
  std::string scratch;
  for (const TPicture& p : pictures) {
    int64_t id = -1;
    EXPECT_TRUE(encoder.Add(PackPicture(p.bytes, p.grayscale, scratch), p.grayscale, id));
    ids.push_back(id);
  }
  EXPECT_TRUE(encoder.EndFile());
  return ids;
}

void ExpectReadBack(TMemoryStore& store, const std::vector<TPicture>& pictures,
                    const std::vector<int64_t>& ids) {
  ASSERT_EQ(ids.size(), pictures.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string back;
    ASSERT_TRUE(store.Read(ids[i], pictures[i].grayscale, back)) << "picture " << i;
    ASSERT_EQ(back, pictures[i].bytes) << "picture " << i;
  }
}

// The dictionary the blocks of these pictures were compressed with (they
// must all share one).
int64_t DictOf(TMemoryStore& store, const std::vector<int64_t>& ids) {
  const int64_t dict = store.RowOf(ids.front() / kPicturesPerBlock)->second.dictId;
  for (int64_t id : ids) EXPECT_EQ(store.RowOf(id / kPicturesPerBlock)->second.dictId, dict);
  return dict;
}

// One sorter's serial pictures: the sample writer's font, `serial` varied.
std::vector<TPicture> MachineA(size_t count, size_t first = 0) {
  std::vector<TPicture> out;
  for (size_t i = first; i < first + count; ++i) {
    TPicture p;
    p.bytes.resize(1536);
    DrawFsnSerialImage(GeneratedNote(TVariant::Standard, i).serial,
                       reinterpret_cast<unsigned char*>(p.bytes.data()));
    out.push_back(std::move(p));
  }
  return out;
}

// Another sorter's: the same glyphs drawn lower and thinner, with the
// speckles of a real scan, so their words share little byte for byte with
// the first's and they take several times the bytes.
std::vector<TPicture> MachineB(size_t count, size_t first = 0) {
  std::vector<TPicture> out = MachineA(count, first + 100000);
  uint64_t x = 0x9E3779B97F4A7C15ull + first;
  for (TPicture& p : out)
    for (size_t w = 0; w < 384; ++w) {
      uint32_t word;
      std::memcpy(&word, p.bytes.data() + 4 * w, 4);
      if (!word) continue;
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = (word >> 5) ^ (word >> 9) ^ (x % 3 ? 0 : 1u << (x / 3 % 29));
      std::memcpy(p.bytes.data() + 4 * w, &word, 4);
    }
  return out;
}

std::vector<TPicture> Grayscale(size_t count) {
  std::vector<TPicture> out;
  for (size_t i = 0; i < count; ++i) {
    TPicture p;
    p.grayscale = true;
    p.bytes.resize(580);
    DrawGraySerialImage(GeneratedNote(TVariant::Wrf, i).serial,
                        reinterpret_cast<unsigned char*>(p.bytes.data()));
    out.push_back(std::move(p));
  }
  return out;
}

// Pictures inked all over, which do not pack and hardly compress.
std::vector<TPicture> Noise(size_t count) {
  std::vector<TPicture> out;
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < count; ++i) {
    TPicture p;
    p.bytes.resize(1536);
    for (char& c : p.bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x | 1);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The pictures of a real sorter's file; none when it is not there.
std::vector<TPicture> RealPictures(const std::string& name) {
  std::vector<TPicture> out;
  const std::string path = quorlin_test::SharedSample(name);
  if (path.empty()) return out;
  TNoteStream stream;
  quorlin_test::TRecordingNotice notice;
  if (stream.Open(path, TVariant::Standard, notice) != kLoadOk) return out;
  TNoteView note;
  while (stream.Next(note))
    out.push_back(
        {std::string(reinterpret_cast<const char*>(note.picture.data), note.picture.Size()),
         false});
  return out;
}

// Small enough for a test's files to make and judge dictionaries.
TPictureEncoder::TOptions SmallOptions() {
  TPictureEncoder::TOptions o;
  o.trainPictures = 512;
  o.minTrainPictures = 100;
  return o;
}

size_t Bytes(const TMemoryStore& store) {
  size_t n = 0;
  for (const auto& r : store.rows) n += r.second.data.size();
  return n;
}

size_t StoredBytes(const std::vector<TPicture>& pictures) {
  size_t n = 0;
  std::string scratch;
  for (const TPicture& p : pictures) n += PackPicture(p.bytes, p.grayscale, scratch).size();
  return n;
}

TEST(PictureCodec, EveryPictureReadsBackAsItWas) {
  struct {
    const char* name;
    std::vector<TPicture> pictures;
    bool shrinks;  // to well under half of its stored size
  } cases[] = {
      {"one sorter's pictures", MachineA(700), true},
      {"a short file", MachineA(37), true},
      {"grayscale pictures", Grayscale(300), true},
      {"pictures that do not pack", Noise(150), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStore store;
    TPictureEncoder encoder(store, SmallOptions());
    const std::vector<int64_t> ids = Import(encoder, store, c.pictures);
    ExpectReadBack(store, c.pictures, ids);
    if (c.shrinks) {
      EXPECT_LT(Bytes(store) * 2, StoredBytes(c.pictures));
    }
    // Picture ids follow one another, a block of them at a time.
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(ids[i], static_cast<int64_t>(kPicturesPerBlock + i)) << i;
  }
}

// Two real sorters' files, the second too short to train on: every picture
// reads back, and the first sorter's come to well under half their size.
TEST(PictureCodec, RealSorterPicturesReadBack) {
  QUORLIN_REQUIRE_SHARED_SAMPLE(usd, "usd-100.fsn");
  QUORLIN_REQUIRE_SHARED_SAMPLE(cny, "cny-te0001-5.fsn");
  const std::vector<TPicture> dollars = RealPictures("usd-100.fsn"),
                              yuan = RealPictures("cny-te0001-5.fsn");
  ASSERT_EQ(dollars.size(), 100u);
  ASSERT_EQ(yuan.size(), 5u);
  TPictureEncoder::TOptions options;
  options.minTrainPictures = 50;
  TMemoryStore store;
  TPictureEncoder encoder(store, options);
  const std::vector<int64_t> a = Import(encoder, store, dollars), b = Import(encoder, store, yuan);
  EXPECT_EQ(store.dicts.size(), 1u);
  ExpectReadBack(store, dollars, a);
  ExpectReadBack(store, yuan, b);
  EXPECT_EQ(store.rows.size(), 2u);  // a row each
  EXPECT_LT(store.RowOf(a.front() / kPicturesPerBlock)->second.data.size(),
            StoredBytes(dollars) / 2);
}

TEST(PictureCodec, ASecondMachineGetsADictionaryOfItsOwn) {
  TMemoryStore store;
  TPictureEncoder encoder(store, SmallOptions());
  std::vector<std::vector<TPicture>> files = {MachineA(600), MachineA(300, 600), MachineB(600),
                                              MachineA(200, 900), MachineB(100, 600)};
  std::vector<std::vector<int64_t>> ids;
  std::vector<size_t> dicts;
  for (const auto& f : files) {
    ids.push_back(Import(encoder, store, f));
    dicts.push_back(store.dicts.size());
  }
  // The first machine's, the second's, and no more: each later file is
  // compressed with its own machine's.
  EXPECT_EQ(dicts, (std::vector<size_t>{1, 1, 2, 2, 2}));
  EXPECT_EQ(encoder.DictsMade(), 2u);
  EXPECT_EQ(DictOf(store, ids[0]), 1);
  EXPECT_EQ(DictOf(store, ids[1]), 1);
  EXPECT_EQ(DictOf(store, ids[2]), 2);
  EXPECT_EQ(DictOf(store, ids[3]), 1);
  EXPECT_EQ(DictOf(store, ids[4]), 2);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectReadBack(store, files[i], ids[i]);
  }
}

TEST(PictureCodec, TooFewPicturesWaitForTheNextFile) {
  TMemoryStore store;
  TPictureEncoder encoder(store, SmallOptions());  // a dictionary wants 100
  const std::vector<TPicture> first = MachineA(60), second = MachineA(60, 60),
                              third = MachineA(60, 120);
  const std::vector<int64_t> a = Import(encoder, store, first);
  EXPECT_TRUE(store.dicts.empty());
  EXPECT_EQ(DictOf(store, a), kNoDictionary);
  // The next file learns from its own pictures and those stored before.
  const std::vector<int64_t> b = Import(encoder, store, second);
  ASSERT_EQ(store.dicts.size(), 1u);
  EXPECT_EQ(store.dicts.at(1).pictures, 105u);  // 120, an eighth held out
  EXPECT_EQ(DictOf(store, b), 1);
  const std::vector<int64_t> c = Import(encoder, store, third);
  EXPECT_EQ(store.dicts.size(), 1u);
  EXPECT_EQ(DictOf(store, c), 1);
  ExpectReadBack(store, first, a);
  ExpectReadBack(store, second, b);
  ExpectReadBack(store, third, c);
}

// A new sorter's short files are kept without a dictionary until together
// they are enough to train one: one dictionary for them all, not one per
// file made mostly of other sorters' pictures.
TEST(PictureCodec, ANewSortersShortFilesAddUpToOneDictionary) {
  TMemoryStore store;
  TPictureEncoder encoder(store, SmallOptions());  // a dictionary wants 100
  const std::vector<TPicture> first = MachineA(600);
  const std::vector<int64_t> a = Import(encoder, store, first);
  std::vector<std::vector<TPicture>> shorts;
  std::vector<std::vector<int64_t>> ids;
  std::vector<size_t> dicts;
  std::vector<int64_t> used;
  for (size_t i = 0; i < 10; ++i) {
    shorts.push_back(MachineB(15, 15 * i));
    ids.push_back(Import(encoder, store, shorts.back()));
    dicts.push_back(store.dicts.size());
    used.push_back(DictOf(store, ids.back()));
  }
  // The seventh brings them to 105 pictures.
  EXPECT_EQ(dicts, (std::vector<size_t>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(used, (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 2, 2, 2, 2}));
  EXPECT_EQ(store.dicts.at(2).pictures, 92u);  // 105, an eighth held out
  ExpectReadBack(store, first, a);
  for (size_t i = 0; i < shorts.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectReadBack(store, shorts[i], ids[i]);
  }
}

// A file rolled back takes its dictionary with it: the next file must not
// name a dictionary the store no longer has.
TEST(PictureCodec, ARolledBackFilesDictionaryIsForgotten) {
  TMemoryStore store;
  TPictureEncoder encoder(store, SmallOptions());
  ASSERT_TRUE(encoder.SyncDicts({}));
  encoder.BeginFile(1);
  std::string scratch;
  for (const TPicture& p : MachineA(600)) {
    int64_t id;
    ASSERT_TRUE(encoder.Add(PackPicture(p.bytes, false, scratch), false, id));
  }
  // The dictionary is made and stored once enough pictures have come.
  ASSERT_TRUE(encoder.EndFile());
  ASSERT_EQ(store.dicts.size(), 1u);
  encoder.Abandon();
  store = TMemoryStore{};  // the rollback
  store.lastDict = 1;      // ids are not handed out twice in this store

  const std::vector<TPicture> again = MachineA(300);
  const std::vector<int64_t> ids = Import(encoder, store, again);
  EXPECT_EQ(store.dicts.size(), 1u);
  EXPECT_EQ(DictOf(store, ids), 2);
  ExpectReadBack(store, again, ids);
}

TEST(PictureCodec, ADamagedBlockIsToldFromAPicture) {
  TMemoryStore store;
  TPictureEncoder encoder(store, SmallOptions());
  const std::vector<TPicture> pictures = MachineA(300);
  const std::vector<int64_t> ids = Import(encoder, store, pictures);
  ASSERT_EQ(store.dicts.size(), 1u);
  ASSERT_EQ(store.rows.size(), 1u);  // blocks 1 to 5
  const TMemoryStore good = store;
  const int64_t last = good.rows.begin()->first;
  const std::string data = good.rows.begin()->second.data;
  struct {
    const char* name;
    std::function<void(TMemoryStore&)> damage;
  } cases[] = {
      {"a byte changed", [&](TMemoryStore& s) { s.rows[last].data[100] ^= 0x10; }},
      {"cut short", [&](TMemoryStore& s) { s.rows[last].data.resize(data.size() - 7); }},
      {"empty", [&](TMemoryStore& s) { s.rows[last].data.clear(); }},
      {"a picture block written as it is",
       [&](TMemoryStore& s) {
         TPictureBlock plain;
         plain.Add("abc");
         s.rows[last].data = std::string(plain.Bytes());
       }},
      {"its dictionary gone", [&](TMemoryStore& s) { s.dicts.clear(); }},
      {"another dictionary",
       [&](TMemoryStore& s) {
         s.dicts[2].bytes = std::string(4096, 'x');
         s.rows[last].dictId = 2;
       }},
      {"said to be without one", [&](TMemoryStore& s) { s.rows[last].dictId = kNoDictionary; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStore s = good;
    c.damage(s);
    std::string back;
    EXPECT_FALSE(s.Read(ids.front(), false, back));
  }
  // A byte changed anywhere is caught or changes nothing (a bit zstd does
  // not look at): no picture ever reads back as another.
  TPictureDecoder decoder;
  decoder.AddDict(1, good.dicts.at(1).bytes);
  size_t caught = 0;
  std::string damaged, decoded, stored, back;
  for (size_t at = 0; at < data.size(); at += 3) {
    damaged = data;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    bool failed = false;
    for (int64_t block = 1; block <= last; ++block) {
      if (!decoder.DecodeInRow(damaged, last, block, 1, decoded)) {
        failed = true;
        continue;
      }
      for (unsigned slot = 0; StoredPictureInBlock(decoded, true, slot, stored); ++slot) {
        const size_t i = static_cast<size_t>((block - 1) * kPicturesPerBlock + slot);
        ASSERT_TRUE(UnpackPicture(stored, false, back)) << "byte " << at;
        ASSERT_EQ(back, pictures.at(i).bytes) << "byte " << at << ", picture " << i;
      }
    }
    caught += failed;
  }
  EXPECT_GT(caught, data.size() / 3 * 9 / 10);
}

}  // namespace
