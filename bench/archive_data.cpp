// Files for the archive benchmark: generated standard FSN files whose notes
// start at any index of the generated stream, so that many files hold
// different notes.
//   quorlin-archive-benchdata file OUT COUNT FIRST   writes notes FIRST..FIRST+COUNT-1
//   quorlin-archive-benchdata serial INDEX           prints the serial of note INDEX
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FsnTypes.h"
#include "SampleWriter.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "serial") == 0) {
    std::printf("%s\n", GeneratedNote(TVariant::Standard, std::strtoull(argv[2], nullptr, 10))
                            .serial.c_str());
    return 0;
  }
  if (argc != 5 || std::strcmp(argv[1], "file") != 0) {
    std::fprintf(stderr, "usage: %s file OUT COUNT FIRST | serial INDEX\n", argv[0]);
    return 2;
  }
  const uint64_t count = std::strtoull(argv[3], nullptr, 10);
  const uint64_t first = std::strtoull(argv[4], nullptr, 10);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(argv[2], "wb"), std::fclose);
  if (!out) return 1;
  // The header of a file of `count` notes, then the records a block at a time.
  const std::vector<unsigned char> header = BuildSampleFile(TVariant::Standard, {}, count);
  if (std::fwrite(header.data(), 1, header.size(), out.get()) != header.size()) return 1;
  std::vector<TDetailFSNFileRecord> block(4096);
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), count - done));
    for (size_t i = 0; i < n; ++i)
      block[i] = MakeStandardRecord(GeneratedNote(TVariant::Standard, first + done + i));
    if (std::fwrite(block.data(), sizeof block[0], n, out.get()) != n) return 1;
    done += n;
  }
  return std::fclose(out.release()) == 0 ? 0 : 1;
}
