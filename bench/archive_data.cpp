// Files for the archive benchmark: generated standard FSN files whose notes
// start at any index of the generated stream, so that many files hold
// different notes; and copies of real sorter files, each with its own times
// so that each is a new file to the archive.
//   quorlin-archive-benchdata file OUT COUNT FIRST   writes notes FIRST..FIRST+COUNT-1
//   quorlin-archive-benchdata serial INDEX           prints the serial of note INDEX
//   quorlin-archive-benchdata watchlist OUT COUNT    writes a watch list of COUNT entries
//       (BenchWatchPatterns) as CSV
//   quorlin-archive-benchdata copies DIR NOTES FILE...
//       writes copies of the standard FSN files FILE..., taken in turn, into
//       DIR until they hold NOTES notes or more; copy k has every time stamp
//       k minutes later than its original. Prints the notes written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"
#include "FsnTypes.h"
#include "Loaders.h"
#include "SampleWriter.h"

namespace {

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s file OUT COUNT FIRST | serial INDEX | watchlist OUT COUNT |"
               " copies DIR NOTES FILE...\n",
               self);
  return 2;
}

// A record's date and time words moved `minutes` on; a record without a
// date (a sorter's junk record) is left as it is.
void ShiftTime(unsigned char* record, int64_t minutes) {
  uint16_t date, time;
  std::memcpy(&date, record, 2);
  std::memcpy(&time, record + 2, 2);
  if (date == 0) return;
  std::tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = (date >> 5 & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = time >> 5 & 63;
  tm.tm_sec = (time & 31) * 2;
  std::time_t t = timegm(&tm) + minutes * 60;
  std::tm* at = gmtime(&t);
  if (!at || at->tm_year + 1900 < 1980 || at->tm_year + 1900 > 2107) return;
  date = PackFsnDate(at->tm_year + 1900, at->tm_mon + 1, at->tm_mday);
  time = PackFsnTime(at->tm_hour, at->tm_min, at->tm_sec);
  std::memcpy(record, &date, 2);
  std::memcpy(record + 2, &time, 2);
}

int WriteCopies(const std::string& dir, uint64_t notes, const std::vector<std::string>& files) {
  const TVariantLayout& layout = LayoutOf(TVariant::Standard);
  struct TOriginal {
    std::string name;
    std::vector<unsigned char> bytes;
    uint64_t records;
  };
  std::vector<TOriginal> originals;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < layout.headerSize ||
        (bytes.size() - layout.headerSize) % layout.recordSize != 0) {
      std::fprintf(stderr, "%s: not a standard FSN file\n", path.c_str());
      return 1;
    }
    const uint64_t records = (bytes.size() - layout.headerSize) / layout.recordSize;
    if (records == 0) {
      std::fprintf(stderr, "%s: holds no notes\n", path.c_str());
      return 1;
    }
    originals.push_back({std::filesystem::path(path).stem().string(), std::move(bytes), records});
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  uint64_t written = 0;
  std::vector<unsigned char> copy;
  for (uint64_t k = 1; written < notes; ++k) {
    const TOriginal& o = originals[(k - 1) % originals.size()];
    copy = o.bytes;
    for (uint64_t r = 0; r < o.records; ++r)
      ShiftTime(copy.data() + layout.headerSize + r * layout.recordSize, static_cast<int64_t>(k));
    char name[64];
    std::snprintf(name, sizeof name, "copy%06llu-", static_cast<unsigned long long>(k));
    const std::string out = dir + "/" + name + o.name + ".fsn";
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(copy.data()),
               static_cast<std::streamsize>(copy.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "cannot write %s\n", out.c_str());
      return 1;
    }
    written += o.records;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(written));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "serial") == 0) {
    std::printf("%s\n", GeneratedNote(TVariant::Standard, std::strtoull(argv[2], nullptr, 10))
                            .serial.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "watchlist") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out << "冠字号,原因\n";
    for (const std::string& pattern : BenchWatchPatterns(std::strtoull(argv[3], nullptr, 10)))
      out << pattern << ",benchmark\n";
    return out.flush() ? 0 : 1;
  }
  if (argc >= 5 && std::strcmp(argv[1], "copies") == 0)
    return WriteCopies(argv[2], std::strtoull(argv[3], nullptr, 10), {argv + 4, argv + argc});
  if (argc != 5 || std::strcmp(argv[1], "file") != 0) return Usage(argv[0]);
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
