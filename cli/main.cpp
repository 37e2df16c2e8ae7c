// quorlin-cli: the record files without a window.
//
//   dump    the grid's texts as CSV or JSON
//   info    what a file is: its size against every variant's layout
//   split   the NOW file analysis
//   images  one JPEG of the serial number per record
//   sample  write a generated file of any variant
//
// Results go to standard output, everything else to standard error. Exit
// codes: 0 done, 1 the file could not be handled, 2 the command line is wrong.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "ArchiveCommand.h"
#include "CellText.h"
#include "Export.h"
#include "FileIO.h"
#include "Loaders.h"
#include "NowSplit.h"
#include "SerialPicture.h"
#include "SampleWriter.h"
#include "Timestamps.h"

namespace {

// A disagreeing header count is a warning here: the records still go out.
class TStderrNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string& path, uint32_t headerCount,
                           uint64_t fileRecords) override {
    std::fprintf(stderr,
                 "quorlin-cli: warning: %s: the header says %" PRIu32
                 " records, the file's size gives %" PRIu64 "\n",
                 path.c_str(), headerCount, fileRecords);
  }
};

std::vector<std::string> VariantNames() {
  std::vector<std::string> names;
  for (TVariant v : kAllVariants) names.push_back(LayoutOf(v).name);
  return names;
}

TVariant ParseVariant(const std::string& name) {
  TVariant v = TVariant::Standard;
  VariantByName(name, v);  // the option's check has already refused unknown names
  return v;
}

// Loads `path` into `set`; on failure says why on standard error.
bool Load(TVariant variant, const std::string& path, TRecordSet& set) {
  TStderrNotice notice;
  const int status = LoadVariant(variant, path, set.Refs(), notice);
  if (status == kLoadOk) return true;
  std::fprintf(stderr, "quorlin-cli: %s: cannot load as %s: status %d: %s\n", path.c_str(),
               LayoutOf(variant).name, status, LoadStatusText(status));
  return false;
}

int RunDump(TVariant variant, const std::string& format, const std::string& path) {
  TRecordSet set;
  if (!Load(variant, path, set)) return 1;
  const int mode = DisplayModeOf(variant);
  if (format == "json")
    WriteJson(stdout, mode, set.View());
  else
    WriteCsv(stdout, mode, set.View());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunInfo(const std::string& path) {
  std::vector<unsigned char> head;
  uint64_t size = 0;
  const TReadResult read = ReadFileHead(path, 512, head, size);
  if (read != TReadResult::Ok) {
    std::fprintf(stderr, "quorlin-cli: %s: %s\n", path.c_str(), ReadResultText(read));
    return 1;
  }
  std::printf("file: %s\nsize: %" PRIu64 " bytes\n", path.c_str(), size);
  std::printf("%-9s %-4s %-13s %s\n", "variant", "fits", "header count", "records");
  for (TVariant v : kAllVariants) {
    const TVariantLayout& layout = LayoutOf(v);
    const TSizePlan plan = PlanLoad(layout, head.data(), size);
    const bool fails = plan.status != kLoadOk ||
                       (plan.countDisagrees && layout.countRule == TCountRule::Fail);
    std::string count = "-";
    if (plan.status == kLoadOk && plan.headerCountRead) count = std::to_string(plan.headerCount);
    std::string records;
    if (fails) {
      const int status = plan.status != kLoadOk ? plan.status : kLoadCountMismatch;
      records = "fails (" + std::to_string(status) + ")";
    } else {
      records = std::to_string(plan.records);
      if (plan.countDisagrees) records += " (header disagrees)";
      if (layout.tailIgnored && size > layout.headerSize &&
          (size - layout.headerSize) % layout.recordSize)
        records += " (tail ignored)";
    }
    std::printf("%-9s %-4s %-13s %s\n", layout.name, fails ? "no" : "yes", count.c_str(),
                records.c_str());
  }
  return 0;
}

int RunSplit(const std::string& path, const std::string& outDir) {
  const TNowSplitResult result = SplitNowFile(path, outDir);
  switch (result.status) {
    case TNowSplitStatus::Unreadable:
      std::fprintf(stderr, "quorlin-cli: %s: cannot be read; nothing written\n", path.c_str());
      return 1;
    case TNowSplitStatus::TooShort:
      std::fprintf(stderr,
                   "quorlin-cli: %s: shorter than the 32-byte header; nothing written\n",
                   path.c_str());
      return 1;
    default:
      break;
  }
  const uint64_t lengths[4] = {result.standardCut, result.inputLength - result.standardCut,
                               result.zhCut, result.inputLength - result.zhCut};
  for (int i = 0; i < 4; ++i)
    std::printf("%s %" PRIu64 "\n", JoinPath(outDir, kNowOutputNames[i]).c_str(), lengths[i]);
  for (const std::string& failed : result.failed)
    std::fprintf(stderr, "quorlin-cli: %s: cannot be written\n", failed.c_str());
  return result.failed.empty() ? 0 : 1;
}

int RunImages(TVariant variant, const std::string& path, const std::string& outDir) {
  TRecordSet set;
  if (!Load(variant, path, set)) return 1;
  const int mode = DisplayModeOf(variant);
  const TRecordStores stores = set.View();
  const int count = ModeRecordCount(mode, stores);
  const int width = std::max<int>(6, static_cast<int>(std::to_string(count).size()));

  // Each picture is its own file, so the work spreads over every core: the
  // workers take the next row until none is left or one of them fails.
  std::atomic<int> nextRow{1};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::string error;
  auto work = [&] {
    for (int row = nextRow++; row <= count && !failed; row = nextRow++) {
      const TSerialPictureRef picture = SerialPictureOf(mode, stores, row);
      const std::string out =
          JoinPath(outDir, PictureFileName(row, width, CellText(mode, stores, row, 4)));
      if (picture.convert(out.c_str(), picture.image) != 0) {
        const int saved = errno;
        std::lock_guard<std::mutex> lock(errorLock);
        if (!failed.exchange(true)) error = out + ": cannot be written: " + std::strerror(saved);
      }
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failed) {
    std::fprintf(stderr, "quorlin-cli: %s\n", error.c_str());
    return 1;
  }
  std::printf("%d pictures in %s\n", count, outDir.c_str());
  return 0;
}

int RunSample(TVariant variant, uint64_t count, const std::string& out) {
  if (!WriteGeneratedFile(out, variant, count)) {
    std::fprintf(stderr, "quorlin-cli: %s: cannot be written\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries results only.
  SetTimestampTrace(nullptr);
  CacheLocalTimeZone();

  CLI::App app{"quorlin-cli: banknote serial-number record files (FSN family) from the command line"};
  app.require_subcommand(1);
  const std::vector<std::string> variants = VariantNames();

  std::string variant = "standard", format = "csv", file, outDir;
  uint64_t count = 100;

  CLI::App* dump = app.add_subcommand("dump", "Print the records as the grid shows them");
  dump->add_option("--variant", variant, "File variant")->required()->check(CLI::IsMember(variants));
  dump->add_option("--format", format, "Output format")->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  dump->add_option("FILE", file, "Record file")->required();

  CLI::App* info = app.add_subcommand("info", "Tell which variants a file's size fits");
  info->add_option("FILE", file, "Record file")->required();

  CLI::App* split = app.add_subcommand(
      "split", "Cut a NOW file into stand.fsn, stand_left.fsn, zh.fsn and zh_left.fsn");
  split->add_option("FILE", file, "File to cut")->required();
  split->add_option("--out", outDir, "Folder for the four files")->required();

  CLI::App* images = app.add_subcommand("images", "Write one JPEG of the serial number per record");
  images->add_option("--variant", variant, "File variant")->required()->check(CLI::IsMember(variants));
  images->add_option("FILE", file, "Record file")->required();
  images->add_option("--out", outDir, "Folder for the pictures")->required();

  CLI::App* sample = app.add_subcommand("sample", "Write a file of generated notes");
  sample->add_option("--variant", variant, "File variant")->required()->check(CLI::IsMember(variants));
  sample->add_option("--count", count, "Number of records")->capture_default_str();
  sample->add_option("--out", file, "File to write")->required();

  TArchiveCommand archive(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  if (archive.Chosen()) return archive.Run();
  if (*dump) return RunDump(ParseVariant(variant), format, file);
  if (*info) return RunInfo(file);
  if (*split) return RunSplit(file, outDir);
  if (*images) return RunImages(ParseVariant(variant), file, outDir);
  if (*sample) return RunSample(ParseVariant(variant), count, file);
  return 2;
}
