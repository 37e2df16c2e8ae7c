// Writes the seed corpora of the fuzzers: small valid files of every variant
// from the sample writer, and real pictures in both layouts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Fsn2Jpg.h"
#include "SampleWriter.h"

namespace {

void Put(const std::filesystem::path& dir, const std::string& name,
         const std::vector<unsigned char>& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (TVariant v : kAllVariants) {
    std::vector<TSampleNote> notes;
    for (int i = 0; i < 2; ++i) {
      TSampleNote note = GeneratedNote(v, static_cast<uint64_t>(i));
      note.picture = false;  // small inputs mutate faster; pictures are the converter's
      notes.push_back(note);
    }
    const std::string name = LayoutOf(v).name;
    Put(root / "loaders", name + "-2.fsn", BuildSampleFile(v, notes));
    Put(root / "loaders", name + "-0.fsn", BuildSampleFile(v, {}));
    // The NOW cut's first byte picks the output folder.
    std::vector<unsigned char> now = BuildSampleFile(v, notes);
    now.insert(now.begin(), 0);
    Put(root / "nowsplit", name + ".now", now);
  }
  std::vector<unsigned char> fsn(FSN_SERIAL_IMAGE_BYTES), gray(GRAY_SERIAL_IMAGE_BYTES);
  DrawFsnSerialImage("FZ12345678", fsn.data());
  DrawGraySerialImage("FZ12345678", gray.data());
  Put(root / "converter", "fsn.bin", fsn);
  Put(root / "converter", "gray.bin", gray);
  // A picture as the converter writes it, for the JPEG reader.
  const std::string jpeg = (root / "seed.jpg").string();
  if (MyConvert2Jpeg(jpeg.c_str(), fsn.data()) == 0) {
    std::filesystem::create_directories(root / "jpegread");
    std::filesystem::rename(jpeg, root / "jpegread" / "fsn.jpg");
  }
  return 0;
}
