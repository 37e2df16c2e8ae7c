// The picture converter's output, decoded again: ink where bits are set,
// pure white elsewhere, and nothing read beyond the field.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Fsn2Jpg.h"
#include "JpegEncode.h"
#include "JpegFile.h"
#include "ProgramFolders.h"
#include "SampleWriter.h"
#include "SerialPicture.h"
#include "TestSupport.h"

namespace {

using quorlin_test::TScratchDir;

int Pixel(const TDecodedImage& img, int x, int y) {
  return img.rgb[(static_cast<size_t>(y) * img.width + x) * 3];
}

// A field placed so that its last byte is the last readable byte before a
// page the process may not touch: reading one byte too far faults.
class TGuardedField {
 public:
  explicit TGuardedField(size_t size) : size_(size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~TGuardedField() { munmap(base_, 2 * page_); }
  unsigned char* data() { return base_ + page_ - size_; }

 private:
  size_t size_, page_;
  unsigned char* base_;
};

// What the converter makes of an FSN picture field, decoded again.
::testing::AssertionResult ConvertedFsn(const unsigned char* image, TDecodedImage& img) {
  TScratchDir dir;
  const std::string path = (dir.path() / "p.jpg").string();
  if (const int rc = MyConvert2Jpeg(path.c_str(), image); rc != 0)
    return ::testing::AssertionFailure() << "the converter returned " << rc;
  if (DecodeJpegFile(path, img) != TJpegResult::Ok)
    return ::testing::AssertionFailure() << "its picture does not decode";
  return ::testing::AssertionSuccess();
}

void SetBit(unsigned char* image, int cell, int column, int bit) {
  image[(32 * cell + column) * 4 + bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
}

TEST(FsnConverter, InkWhereBitsAreSetAtEveryCornerOfEveryCell) {
  TGuardedField field(FSN_SERIAL_IMAGE_BYTES);
  unsigned char* image = field.data();
  std::memset(image, 0, FSN_SERIAL_IMAGE_BYTES);
  for (int k = 0; k < 12; ++k)
    for (int column : {0, 31})
      for (int bit : {31, 0}) SetBit(image, k, column, bit);
  TDecodedImage img;
  ASSERT_TRUE(ConvertedFsn(image, img));
  ASSERT_EQ(img.width, 384);
  ASSERT_EQ(img.height, 32);
  for (int k = 0; k < 12; ++k) {
    // Bit 31 is the top row, bit 0 the bottom row.
    EXPECT_LT(Pixel(img, 32 * k, 0), 128) << "cell " << k;
    EXPECT_LT(Pixel(img, 32 * k, 31), 128) << "cell " << k;
    EXPECT_LT(Pixel(img, 32 * k + 31, 0), 128) << "cell " << k;
    EXPECT_LT(Pixel(img, 32 * k + 31, 31), 128) << "cell " << k;
    EXPECT_GT(Pixel(img, 32 * k + 16, 16), 200) << "cell " << k;
  }
}

// One dot of ink at two opposite corners of the picture only: the first
// cell's top-left and the last cell's bottom-right. A picture turned or
// mirrored in any way puts ink in another corner or none in these.
TEST(FsnConverter, OrientationOfTheWholePicture) {
  unsigned char image[FSN_SERIAL_IMAGE_BYTES] = {};
  SetBit(image, 0, 0, 31);
  SetBit(image, 11, 31, 0);
  TDecodedImage img;
  ASSERT_TRUE(ConvertedFsn(image, img));
  ASSERT_EQ(img.width, 384);
  ASSERT_EQ(img.height, 32);
  EXPECT_LT(Pixel(img, 0, 0), 128) << "top-left";
  EXPECT_LT(Pixel(img, 383, 31), 128) << "bottom-right";
  // The other two corners, and their 8-pixel blocks, hold no ink.
  for (int d = 0; d < 4; ++d) {
    EXPECT_GT(Pixel(img, 383 - d, d), 200) << "top-right";
    EXPECT_GT(Pixel(img, d, 31 - d), 200) << "bottom-left";
  }
}

TEST(FsnConverter, EmptyFieldIsPureWhite) {
  const unsigned char image[FSN_SERIAL_IMAGE_BYTES] = {};
  TDecodedImage img;
  ASSERT_TRUE(ConvertedFsn(image, img));
  for (size_t i = 0; i < img.rgb.size(); ++i) ASSERT_EQ(img.rgb[i], 255) << "byte " << i;
}

TEST(FsnConverter, SampleSerialCellsAreWhiteWhereUnused) {
  unsigned char image[FSN_SERIAL_IMAGE_BYTES];
  DrawFsnSerialImage("AB12", image);
  TDecodedImage img;
  ASSERT_TRUE(ConvertedFsn(image, img));
  int ink = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 4 * 32; ++x) ink += Pixel(img, x, y) < 128;
  EXPECT_GT(ink, 100);
  // Cells 5 to 12 hold nothing; JPEG blocks of 8 pixels away from the ink
  // come back exactly white, which is what makes them transparent.
  for (int y = 0; y < 32; ++y)
    for (int x = 5 * 32; x < 384; ++x) ASSERT_EQ(Pixel(img, x, y), 255) << x << "," << y;
}

TEST(GrayConverter, ScaledUpByAWholeFactor) {
  TScratchDir dir;
  TGuardedField field(GRAY_SERIAL_IMAGE_BYTES);
  unsigned char* image = field.data();
  std::memset(image, 0, GRAY_SERIAL_IMAGE_BYTES);
  // 24 x 8: left half black, right half white; 4 times as tall fits 32 rows.
  image[0] = 24;
  image[2] = 8;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x) image[4 + y * 24 + x] = x < 12 ? 0 : 255;
  const std::string path = (dir.path() / "g.jpg").string();
  ASSERT_EQ(MyConvert2GrayJpeg(path.c_str(), image), 0);
  TDecodedImage img;
  ASSERT_EQ(DecodeJpegFile(path, img), TJpegResult::Ok);
  EXPECT_EQ(img.width, 96);
  EXPECT_EQ(img.height, 32);
  EXPECT_LT(Pixel(img, 10, 10), 40);
  EXPECT_EQ(Pixel(img, 90, 10), 255);

  // The sample writer's layout round-trips through the converter: 64 x 9, x3.
  DrawGraySerialImage("FZ12345678", image);
  ASSERT_EQ(MyConvert2GrayJpeg(path.c_str(), image), 0);
  ASSERT_EQ(DecodeJpegFile(path, img), TJpegResult::Ok);
  EXPECT_EQ(img.width, 192);
  EXPECT_EQ(img.height, 27);
}

TEST(GrayConverter, HeadersThatDoNotFitGiveTheUnreadablePicture) {
  TScratchDir dir;
  const std::string path = (dir.path() / "g.jpg").string();
  struct {
    int width, height;
  } bad[] = {{0, 8}, {8, 0}, {577, 1}, {24, 25}, {65535, 65535}};
  TDecodedImage first;
  for (const auto& b : bad) {
    unsigned char image[GRAY_SERIAL_IMAGE_BYTES];
    std::memset(image, 0x55, sizeof image);
    image[0] = b.width & 0xFF, image[1] = b.width >> 8;
    image[2] = b.height & 0xFF, image[3] = b.height >> 8;
    ASSERT_EQ(MyConvert2GrayJpeg(path.c_str(), image), 0);
    TDecodedImage img;
    ASSERT_EQ(DecodeJpegFile(path, img), TJpegResult::Ok);
    if (first.width == 0) first = img;
    EXPECT_EQ(img.width, first.width);
    EXPECT_EQ(img.height, first.height);
    EXPECT_EQ(img.rgb, first.rgb);
  }
  // Small, framed, and with letters in it.
  EXPECT_LE(first.height, 32);
  int dark = 0;
  for (size_t i = 0; i < first.rgb.size(); i += 3) dark += first.rgb[i] < 128;
  EXPECT_GT(dark, 100);
}

TEST(Converter, WritesWholeFilesAndReportsFailure) {
  TScratchDir dir;
  unsigned char image[FSN_SERIAL_IMAGE_BYTES];
  DrawFsnSerialImage("Q1", image);
  const std::string path = (dir.path() / "tmp.jpg").string();
  ASSERT_EQ(MyConvert2Jpeg(path.c_str(), image), 0);
  ASSERT_EQ(MyConvert2Jpeg(path.c_str(), image), 0);
  // Only the picture is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A folder that does not exist.
  const std::string nowhere = (dir.path() / "none" / "tmp.jpg").string();
  EXPECT_NE(MyConvert2Jpeg(nowhere.c_str(), image), 0);
  EXPECT_NE(MyConvert2GrayJpeg(nowhere.c_str(), image), 0);
  EXPECT_NE(MyConvert2Jpeg(nullptr, image), 0);
}

TEST(Converter, ReplacesWhatIsAtThePathWithoutFollowingOrSwallowingIt) {
  TScratchDir dir;
  unsigned char image[FSN_SERIAL_IMAGE_BYTES];
  DrawFsnSerialImage("Q1", image);
  // A link at the path is replaced by the picture; what it pointed at is untouched.
  const std::string victim = dir.Write("victim", {1, 2, 3});
  const auto link = dir.path() / "tmp.jpg";
  std::filesystem::create_symlink(victim, link);
  ASSERT_EQ(MyConvert2Jpeg(link.c_str(), image), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(quorlin_test::ReadBytes(victim), (std::vector<unsigned char>{1, 2, 3}));
  TDecodedImage img;
  EXPECT_EQ(DecodeJpegFile(link.string(), img), TJpegResult::Ok);
  // A folder at the path is a failure, and the folder stays where it is.
  const auto folder = dir.path() / "pic.jpg";
  std::filesystem::create_directory(folder);
  EXPECT_NE(MyConvert2Jpeg(folder.c_str(), image), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Nothing else is left behind: the victim, the picture and the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// The encoder's error path: libjpeg giving up part-way, after its output has
// grown past several buffers, or the output failing to grow. Each must
// come back false with nothing kept and nothing freed twice (the sanitizer
// build and the C library's own checks watch), and leave the encoder usable.
struct TEncodeFaultCase {
  const char* name;
  TEncodeFaults faults;
};

std::ostream& operator<<(std::ostream& os, const TEncodeFaultCase& c) { return os << c.name; }

class EncoderFaults : public testing::TestWithParam<TEncodeFaultCase> {};

// A picture that compresses badly: random ink over all 384 x 32 pixels.
TGray Noise() {
  TGray g;
  g.width = 384;
  g.height = 32;
  uint32_t state = 12345;
  for (int i = 0; i < g.width * g.height; ++i) {
    state = state * 1103515245u + 12345u;
    g.pixels.push_back((state >> 16) & 1 ? 0 : 255);
  }
  return g;
}

TEST_P(EncoderFaults, FailCleanlyAndLeaveTheEncoderUsable) {
  const TGray noise = Noise();
  std::vector<unsigned char> whole;
  ASSERT_TRUE(EncodeGray(noise, whole));
  // Over twice the encoder's 4 KiB buffer: the output grows twice and ends
  // with a short piece, so the faults below hit each of those steps.
  ASSERT_GT(whole.size(), 2u * 4096);
  ASSERT_LT(whole.size(), 3u * 4096);

  std::vector<unsigned char> out = {1, 2, 3};
  EXPECT_FALSE(EncodeGray(noise, out, &GetParam().faults));
  EXPECT_TRUE(out.empty());

  std::vector<unsigned char> again;
  ASSERT_TRUE(EncodeGray(noise, again));
  EXPECT_EQ(again, whole);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EncoderFaults,
    testing::Values(TEncodeFaultCase{"ErrorAtTheFirstRow", {0, SIZE_MAX}},
                    TEncodeFaultCase{"ErrorAtTheLastRowAfterGrowing", {31, SIZE_MAX}},
                    TEncodeFaultCase{"OutputCannotStart", {-1, 100}},
                    TEncodeFaultCase{"OutputCannotGrow", {-1, 4096}},
                    TEncodeFaultCase{"OutputCannotTakeTheLastBytes", {-1, 2 * 4096 + 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegRead, RefusesWhatIsNotAJpeg) {
  TScratchDir dir;
  TDecodedImage img;
  EXPECT_EQ(DecodeJpegFile((dir.path() / "none").string(), img), TJpegResult::CannotRead);
  EXPECT_EQ(DecodeJpegFile(dir.Write("empty", {}), img), TJpegResult::NotJpeg);
  EXPECT_EQ(DecodeJpegFile(dir.Write("text", {'h', 'e', 'l', 'l', 'o'}), img), TJpegResult::NotJpeg);
  // A real JPEG cut in half.
  unsigned char image[FSN_SERIAL_IMAGE_BYTES] = {};
  const std::string path = (dir.path() / "p.jpg").string();
  ASSERT_EQ(MyConvert2Jpeg(path.c_str(), image), 0);
  auto bytes = quorlin_test::ReadBytes(path);
  bytes.resize(bytes.size() / 2);
  EXPECT_NE(DecodeJpegFile(dir.Write("half.jpg", bytes), img), TJpegResult::Ok);
  EXPECT_TRUE(img.rgb.empty());
}

TEST(TempPicturePath, BesideTheProgramOrInAPrivateFolder) {
  TScratchDir dir;
  EXPECT_EQ(TempPicturePath(dir.path().string()), (dir.path() / "tmp.jpg").string());
  EXPECT_EQ(TempPicturePath(dir.path().string() + "/"), (dir.path() / "tmp.jpg").string());

  // A program folder that cannot be written (here: one that does not exist).
  const std::string programDir = (dir.path() / "usr-bin").string();
  const char* oldRuntime = getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "";
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const std::string p = TempPicturePath(programDir);
  EXPECT_EQ(p, (dir.path() / "quorlin" / "tmp.jpg").string());
  const auto perms = std::filesystem::status(dir.path() / "quorlin").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  // Without a runtime folder: under ~/.cache.
  unsetenv("XDG_RUNTIME_DIR");
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", (dir.path() / "home").c_str(), 1);
  std::filesystem::create_directory(dir.path() / "home");
  EXPECT_EQ(TempPicturePath(programDir), (dir.path() / "home" / ".cache" / "quorlin" / "tmp.jpg").string());
  setenv("HOME", savedHome.c_str(), 1);
  if (oldRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST(TempPicturePath, PrivateFolderMustBeOursAndClosed) {
  TScratchDir dir;
  const auto open = dir.path() / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  EXPECT_TRUE(EnsurePrivateDir(open.string()));
  EXPECT_EQ(std::filesystem::status(open).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A link planted where the folder should be is refused, not followed.
  const auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(open, link);
  EXPECT_FALSE(EnsurePrivateDir(link.string()));
  // So is a plain file.
  EXPECT_FALSE(EnsurePrivateDir(dir.Write("file", {1})));
}

// An environment variable set (or unset) for one test, as it was afterwards.
class TEnvVar {
 public:
  TEnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~TEnvVar() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(TempPicturePath, CacheHomeBeforeHome) {
  TScratchDir dir;
  const TEnvVar runtime("XDG_RUNTIME_DIR", std::nullopt);
  const TEnvVar cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  const TEnvVar home("HOME", (dir.path() / "home").string());
  // An installed program gives no folder of its own.
  EXPECT_EQ(TempPicturePath(""), (dir.path() / "cache" / "quorlin" / "tmp.jpg").string());
  EXPECT_EQ(std::filesystem::status(dir.path() / "cache" / "quorlin").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
}

// The tests run from the build tree's bin/, the converter library beside them.
TEST(ProgramFolders, TheBuildTreeIsNoInstall) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  const std::string library = ConverterLibraryDir();
  ASSERT_FALSE(library.empty());
  EXPECT_TRUE(std::filesystem::equivalent(library, self)) << library << " vs " << self;
  EXPECT_FALSE(IsInstalledProgram(self, library));
}

TEST(ProgramFolders, InstalledWhenTheLibraryIsInAnotherFolder) {
  TScratchDir dir;
  const auto bin = dir.path() / "prefix" / "bin", lib = dir.path() / "prefix" / "lib";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(lib);
  std::filesystem::create_directory_symlink(bin, dir.path() / "bin-link");
  struct {
    std::string program, library;
    bool installed;
  } const cases[] = {
      {bin.string(), lib.string(), true},
      {bin.string(), bin.string(), false},
      // One folder under other names.
      {(bin / ".." / "bin").string(), bin.string() + "/", false},
      {(dir.path() / "bin-link").string(), bin.string(), false},
      // What cannot be told is taken as the program's own folder.
      {bin.string(), "", false},
      {"", lib.string(), false},
      {(dir.path() / "gone").string(), lib.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " with " + c.library);
    EXPECT_EQ(IsInstalledProgram(c.program, c.library), c.installed);
  }
}

TEST(ProgramFolders, NowOutputBesideTheProgramOrInTheUsersDataFolder) {
  TScratchDir dir;
  const std::string program = (dir.path() / "bin").string();
  EXPECT_EQ(NowOutputDir(program, false), program);
  {
    // Missing parents are made too, each mode 0700.
    const TEnvVar data("XDG_DATA_HOME", (dir.path() / "d1" / "data").string());
    const TEnvVar home("HOME", (dir.path() / "home").string());
    EXPECT_EQ(NowOutputDir(program, true), (dir.path() / "d1" / "data" / "quorlin").string());
    for (const auto& made : {dir.path() / "d1", dir.path() / "d1" / "data" / "quorlin"})
      EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all)
          << made;
  }
  {
    const TEnvVar data("XDG_DATA_HOME", "relative/data");
    const TEnvVar home("HOME", (dir.path() / "home").string());
    EXPECT_EQ(NowOutputDir(program, true),
              (dir.path() / "home" / ".local" / "share" / "quorlin").string());
  }
  {
    const TEnvVar data("XDG_DATA_HOME", std::nullopt);
    const TEnvVar home("HOME", std::nullopt);
    EXPECT_EQ(NowOutputDir(program, true), "");
  }
  // A planted link is not followed.
  const auto planted = dir.path() / "d2";
  std::filesystem::create_directories(planted);
  std::filesystem::create_directory_symlink(dir.path(), planted / "quorlin");
  const TEnvVar data("XDG_DATA_HOME", planted.string());
  EXPECT_EQ(NowOutputDir(program, true), "");
  EXPECT_FALSE(std::filesystem::exists(program));
}

TEST(PictureFileName, SortsInFileOrderAndKeepsNamesPlain) {
  EXPECT_EQ(PictureFileName(1, 6, "F5F8385368"), "000001_F5F8385368.jpg");
  EXPECT_EQ(PictureFileName(1234567, 7, "A/B C"), "1234567_A_B_C.jpg");
  EXPECT_EQ(PictureFileName(12, 6, "冠字7"), "000012___7.jpg");
  EXPECT_EQ(PictureFileName(3, 6, "../x"), "000003____x.jpg");
}

}  // namespace
