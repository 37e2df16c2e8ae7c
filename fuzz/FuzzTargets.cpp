#include "FuzzTargets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CellText.h"
#include "FileIO.h"
#include "Fsn2Jpg.h"
#include "JpegFile.h"
#include "Loaders.h"
#include "NoteStream.h"
#include "NowSplit.h"
#include "Recognize.h"
#include "Stores.h"
#include "Timestamps.h"

namespace {

// Stops the process with a message: a broken promise the sanitizers would
// not see on their own.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

class TQuietNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override { ++calls; }
  int calls = 0;
};

std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = std::string(FuzzScratchDir()) + "/" + name;
  Check(WriteWholeFile(path, data, size), "scratch file written");
  return path;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  TFileBuffer file;
  if (ReadWholeFile(path, file) != TReadResult::Ok) return {};
  return {file.data.get(), file.data.get() + file.length};
}

}  // namespace

namespace {

// The scratch folder's path, kept in static storage that outlives every
// exit handler: the folder is removed when the process exits.
char scratchDir[4096];

void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(scratchDir, ec);
}

}  // namespace

const char* FuzzScratchDir() {
  static const bool made = [] {
    const std::string templ =
        (std::filesystem::temp_directory_path() / "quorlin-fuzz-XXXXXX").string();
    Check(templ.size() < sizeof scratchDir, "scratch folder path fits");
    std::memcpy(scratchDir, templ.c_str(), templ.size() + 1);
    Check(::mkdtemp(scratchDir) != nullptr, "scratch folder made");
    std::atexit(RemoveScratchDir);
    // Time stamps in a fixed zone, without a trace, for every target.
    setenv("TZ", "UTC0", 1);
    tzset();
    SetTimestampTrace(nullptr);
    return true;
  }();
  (void)made;
  return scratchDir;
}

void FuzzLoaders(const uint8_t* data, size_t size) {
  const std::string path = WriteInput("input.fsn", data, size);
  TRecordSet set;
  TTimeTextCache times;
  for (TVariant variant : kAllVariants) {
    TQuietNotice notice;
    const int status = LoadVariant(variant, path, set.Refs(), notice);
    Check(status == kLoadOk || status == kLoadBadSize || status == kLoadCountMismatch,
          "a known status");
    const int mode = DisplayModeOf(variant);
    const int count = ModeRecordCount(mode, set.View());
    if (status == kLoadOk) {
      const TVariantLayout& layout = LayoutOf(variant);
      Check(size >= layout.headerSize, "a loaded file holds its header");
      Check(static_cast<uint64_t>(count) * layout.recordSize + layout.headerSize <= size,
            "no record from beyond the file");
    }
    for (int row = 0; row <= count + 1; ++row) {
      for (int column = 0; column < kGridColumns; ++column) {
        const std::string text = CellText(mode, set.View(), row, column, &times);
        Check(text.size() < 256, "a cell text of sensible length");
      }
      // The uncached time column too, once per row.
      CellText(mode, set.View(), row, 6);
    }
  }

  // Recognition looks only at the bytes it is given (exactly the input here,
  // so a read past them is caught), and what it recognises loads.
  const TRecognition r = Recognize(data, size, MemoryRecords(data, size));
  Check(r.known == (r.candidates.size() == 1), "known means one candidate");
  if (!r.known) return;
  TQuietNotice notice;
  Check(LoadVariant(r.variant, path, set.Refs(), notice) == kLoadOk, "a recognised file loads");
  // The streaming reader yields exactly the loaded notes.
  const int mode = DisplayModeOf(r.variant);
  TNoteStream stream;
  Check(stream.Open(path, r.variant, notice) == kLoadOk, "a recognised file streams");
  TNoteView streamed, loaded;
  int row = 0;
  while (stream.Next(streamed)) {
    ++row;
    Check(NoteOfRow(mode, set.View(), row, loaded), "a streamed note is loaded too");
    Check(streamed.date == loaded.date && streamed.value == loaded.value &&
              std::memcmp(streamed.serial, loaded.serial, sizeof loaded.serial) == 0,
          "streamed and loaded notes agree");
  }
  Check(!stream.Failed() && row == ModeRecordCount(mode, set.View()), "every note streamed");
}

void FuzzConverter(const uint8_t* data, size_t size) {
  // The field exactly, in a block of its own size, so that reading one byte
  // past it is caught.
  std::vector<unsigned char> fsn(FSN_SERIAL_IMAGE_BYTES), gray(GRAY_SERIAL_IMAGE_BYTES);
  std::memcpy(fsn.data(), data, std::min(size, fsn.size()));
  std::memcpy(gray.data(), data, std::min(size, gray.size()));
  const std::string path = std::string(FuzzScratchDir()) + "/tmp.jpg";
  TDecodedImage image;
  Check(MyConvert2Jpeg(path.c_str(), fsn.data()) == 0, "FSN picture written");
  Check(DecodeJpegFile(path, image) == TJpegResult::Ok, "FSN picture reads back");
  Check(image.width == 384 && image.height == 32, "FSN picture is 384 x 32");
  Check(MyConvert2GrayJpeg(path.c_str(), gray.data()) == 0, "grayscale picture written");
  Check(DecodeJpegFile(path, image) == TJpegResult::Ok, "grayscale picture reads back");
  Check(image.height >= 1 && image.height <= 576 && image.width >= 1 && image.width <= 576 * 32,
        "grayscale picture of a sensible size");
}

void FuzzNowSplit(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t scenario = data[0];
  ++data;
  --size;
  const std::string input = WriteInput("input.now", data, size);
  const std::string out = std::string(FuzzScratchDir()) + "/out";
  std::filesystem::remove_all(out);
  std::string outDir = out;
  switch (scenario % 4) {
    case 0:  // a folder to write in
      std::filesystem::create_directory(out);
      break;
    case 1:  // no such folder
      outDir = out + "/missing";
      break;
    case 2:  // one output's name taken by a folder
      std::filesystem::create_directories(out + "/" + kNowOutputNames[(scenario >> 2) % 4]);
      break;
    case 3:  // the input's own folder: the input is not among the outputs
      outDir = FuzzScratchDir();
      break;
  }
  const TNowSplitResult r = SplitNowFile(input, outDir);
  if (size < 32) {
    Check(r.status == TNowSplitStatus::TooShort, "a short input is refused");
    return;
  }
  Check(r.standardCut <= size && r.zhCut <= size, "cuts within the input");
  Check(r.standardCut >= 32 && r.zhCut >= 32, "cuts after the header");
  if (r.status != TNowSplitStatus::Ok) return;
  const std::vector<unsigned char> whole(data, data + size);
  for (int pair : {0, 2}) {
    std::vector<unsigned char> joined = ReadAll(outDir + "/" + kNowOutputNames[pair]);
    const std::vector<unsigned char> left = ReadAll(outDir + "/" + kNowOutputNames[pair + 1]);
    joined.insert(joined.end(), left.begin(), left.end());
    Check(joined == whole, "each cut and its rest make up the input");
  }
}

void FuzzJpegRead(const uint8_t* data, size_t size) {
  TDecodedImage image;
  if (DecodeJpeg(data, size, image) == TJpegResult::Ok)
    Check(image.rgb.size() == static_cast<size_t>(image.width) * image.height * 3,
          "pixels for the whole picture");
  else
    Check(image.rgb.empty(), "nothing from a failed decode");
}
