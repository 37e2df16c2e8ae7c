/*
 * Supplies the benchmarks' inputs: generated files kept on disk between runs, a read that warms
 * the page cache, and a repeatable list of watch patterns.
 */
#include "BenchData.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "SampleWriter.h"

std::string BenchFile(TVariant variant) {
  const char* dir = std::getenv("QUORLIN_BENCH_DATA");
  if (!dir || !*dir) {
    std::fprintf(stderr, "QUORLIN_BENCH_DATA is not set: run bench/run.sh\n");
    std::exit(2);
  }
  const TVariantLayout& layout = LayoutOf(variant);
  const std::string path = std::string(dir) + "/million-" + layout.name + ".fsn";
  const uint64_t size = layout.headerSize + kBenchRecords * layout.recordSize;
  std::error_code ec;
  // Only the size is compared, so a file cut short is written again, but one of the right size is
  // kept whatever it holds. For a missing file file_size returns the largest uintmax_t, which
  // differs too.
  if (std::filesystem::file_size(path, ec) != size) {
    std::filesystem::create_directories(dir, ec);
    if (!WriteGeneratedFile(path, variant, kBenchRecords)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(2);
    }
  }
  return path;
}

void WarmPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  while (::read(fd, buf.get(), 1 << 20) > 0) {
  }
  ::close(fd);
}

std::vector<std::string> BenchWatchPatterns(size_t count) {
  std::vector<std::string> patterns;
  // The fixed seed gives the same list each run; it must not be zero, as these shifts and xors
  // would then yield only zeros.
  uint64_t h = 0x2545F4914F6CDD1DULL;
  const auto next = [&] {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    return h;
  };
  for (size_t i = 0; i < count; ++i) {
    const std::string serial = GeneratedNote(TVariant::Standard, next() % (2 * kBenchRecords)).serial;
    switch (i % 4) {
      case 0:
      case 1:
        patterns.push_back(serial);
        break;
      case 2:
        patterns.push_back(serial.substr(0, 7) + "*");
        break;
      default: {
        std::string anywhere(1, '*');
        // Offset 2 takes characters 3 to 9, offset 3 takes 4 to 10.
        anywhere.append(serial, 2 + next() % 2, 7);
        patterns.push_back(anywhere + '*');
        break;
      }
    }
  }
  return patterns;
}
