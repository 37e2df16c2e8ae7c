// quorlin-loadmem VARIANT: how much resident memory loading the million-record
// file of VARIANT adds, at its peak, and whether a second load of the same
// file reuses the store's block. Prints one line of JSON.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchData.h"
#include "Loaders.h"
#include "Stores.h"

namespace {

class TSilentNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {}
};

// A field of /proc/self/status in kB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

const void* StoreData(TVariant v, const TRecordSet& set) {
  switch (v) {
    case TVariant::Standard:
    case TVariant::Realtime: return set.standard.data();
    case TVariant::Zh: return set.zh.data();
    case TVariant::Zx: return set.zx.data();
    case TVariant::Wrf: return set.wrf.data();
    case TVariant::NoPic:
    case TVariant::Fsn2018:
    case TVariant::Fsn2018NoPic: return set.notes.body.data();
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  TVariant variant;
  if (argc != 2 || !VariantByName(argv[1], variant)) {
    std::fprintf(stderr, "usage: quorlin-loadmem standard|realtime|zh|zx|wrf\n");
    return 2;
  }
  const std::string path = BenchFile(variant);
  const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
  TRecordSet set;
  TSilentNotice notice;
  const long before = StatusKb("VmRSS:");
  if (LoadVariant(variant, path, set.Refs(), notice) != kLoadOk) return 1;
  const long peak = StatusKb("VmHWM:");
  const void* first = StoreData(variant, set);
  if (LoadVariant(variant, path, set.Refs(), notice) != kLoadOk) return 1;
  const bool reused = StoreData(variant, set) == first;
  std::printf("{\"variant\":\"%s\",\"file_bytes\":%.0f,\"rise_bytes\":%.0f,\"ratio\":%.3f,"
              "\"reload_reuses_block\":%s}\n",
              argv[1], fileBytes, (peak - before) * 1024.0, (peak - before) * 1024.0 / fileBytes,
              reused ? "true" : "false");
  return 0;
}
