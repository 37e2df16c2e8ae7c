// quorlin-cli: the record files without a window.
//
//   dump    the grid's texts as CSV or JSON, or a workbook with the pictures
//   info    what a file is: its size against every variant's layout
//   split   the NOW file analysis
//   images  one JPEG of the serial number per record
//   sample  write a generated file of any variant
//   dups    the notes of a file counted twice
//
// Results go to standard output, everything else to standard error. Exit
// codes: 0 done, 1 the file could not be handled or the output could not be
// written, 2 the command line is wrong. Every output file is put in place
// whole or not at all, and every write to standard output is checked.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "ArchiveCommand.h"
#include "CellText.h"
#include "CliSupport.h"
#include "Duplicates.h"
#include "DupsOutput.h"
#include "ExportFile.h"
#include "FileIO.h"
#include "FoundColumns.h"
#include "Loaders.h"
#include "NoteExport.h"
#include "NoteStream.h"
#include "NowSplit.h"
#include "Recognize.h"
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

constexpr const char* kAuto = "auto";

std::vector<std::string> VariantNames() {
  std::vector<std::string> names;
  for (TVariant v : kAllVariants) names.push_back(LayoutOf(v).name);
  return names;
}

std::vector<std::string> VariantNamesOrAuto() {
  std::vector<std::string> names = VariantNames();
  names.insert(names.begin(), kAuto);
  return names;
}

TVariant ParseVariant(const std::string& name) {
  TVariant v = TVariant::Standard;
  VariantByName(name, v);  // the option's check has already refused unknown names
  return v;
}

// The variant to read `path` as: the one asked for, or the one recognised.
// A forced variant that is not the recognised one is read as asked, with a
// warning. False (with the reason on standard error) when "auto" finds no
// single variant.
bool ResolveVariant(const std::string& requested, const std::string& path, TVariant& variant) {
  const TRecognition r = RecognizeFile(path);
  if (requested != kAuto) {
    variant = ParseVariant(requested);
    if (r.read == TReadResult::Ok && (!r.known || r.variant != variant))
      std::fprintf(stderr, "quorlin-cli: warning: %s: read as %s, but it is recognised as %s\n",
                   path.c_str(), LayoutOf(variant).name,
                   r.known ? LayoutOf(r.variant).name : "no single variant");
    return true;
  }
  if (r.read != TReadResult::Ok) {
    std::fprintf(stderr, "quorlin-cli: %s: %s\n", path.c_str(),
                 ReadFailureText(r.read, r.why).c_str());
    return false;
  }
  if (!r.known) {
    std::fprintf(stderr,
                 "quorlin-cli: %s: the variant cannot be recognised (%s); see 'quorlin-cli info %s',"
                 " or give --variant\n",
                 path.c_str(),
                 r.candidates.empty() ? "no variant fits"
                                      : ("candidates: " + VariantList(r.candidates)).c_str(),
                 path.c_str());
    return false;
  }
  variant = r.variant;
  return true;
}

// Opens `path` for reading note by note; on failure says why on standard error.
bool OpenNotes(TVariant variant, const std::string& path, TNoteStream& stream) {
  TStderrNotice notice;
  TLoadDetail detail;
  const int status = stream.Open(path, variant, notice, &detail);
  if (status == kLoadOk) return true;
  std::fprintf(stderr, "quorlin-cli: %s: cannot load as %s: status %d: %s\n", path.c_str(),
               LayoutOf(variant).name, status, LoadFailureText(variant, detail).c_str());
  if (detail.problem == TLoadProblem::SizeDoesNotFit)
    std::fprintf(stderr, "quorlin-cli: 'quorlin-cli info %s' tells which variants its size fits\n",
                 path.c_str());
  return false;
}

// Says on standard error why `path` could not be read.
void ReportUnreadable(const std::string& path, TReadResult read, const TReadWhy& why) {
  std::fprintf(stderr, "quorlin-cli: %s: %s\n", path.c_str(), ReadFailureText(read, why).c_str());
}

// The end of a read: a file that could not be read to its end, or output
// that could not be written, is a failure.
int EndOfNotes(const std::string& path, const TNoteStream& stream, TBlockWriter& out) {
  const bool written = out.Finish();
  if (stream.Failed()) {
    std::fprintf(stderr, "quorlin-cli: %s: the file could not be read to its end\n", path.c_str());
    return 1;
  }
  if (!written) {
    NoteOutputFailure(out.Error());
    return 1;
  }
  return 0;
}

// The notes as a workbook at `out`, put in place whole or not at all.
int DumpWorkbook(const std::string& path, TNoteStream& stream, int mode, const std::string& out) {
  if (stream.Count() >= TXlsxExport::kMaxRows) {
    std::fprintf(stderr, "quorlin-cli: %s: %" PRIu64 " notes; a sheet holds at most 1,048,575\n",
                 path.c_str(), stream.Count());
    return 1;
  }
  TXlsxExport book;
  if (!book.Begin(out, mode)) {
    std::fprintf(stderr, "quorlin-cli: %s; nothing written\n", book.Error().c_str());
    return 1;
  }
  TNoteView note;
  while (stream.Next(note))
    if (!book.Note(note)) {
      std::fprintf(stderr, "quorlin-cli: %s: %s; nothing written\n", out.c_str(),
                   book.Error().c_str());
      return 1;
    }
  if (stream.Failed()) {
    std::fprintf(stderr, "quorlin-cli: %s: the file could not be read to its end; nothing written\n",
                 path.c_str());
    return 1;
  }
  if (!book.Finish()) {
    std::fprintf(stderr, "quorlin-cli: %s; nothing written\n", book.Error().c_str());
    return 1;
  }
  return 0;
}

// CSV or JSON to `out`, through `writer`.
void DumpText(const std::string& format, TVariant variant, int mode, TNoteStream& stream,
              TBlockWriter& out) {
  TNoteView note;
  if (format == "json") {
    TJsonExport json(out, mode, variant, stream.Header());
    json.Begin();
    while (out.Ok() && stream.Next(note)) json.Note(note);
    json.End();
  } else {
    TCsvExport csv(out, mode);
    csv.Captions();
    while (out.Ok() && stream.Next(note)) csv.Note(note);
  }
}

// The dump to standard output, or to the file `out` when one is named.
int RunDump(const std::string& requested, const std::string& format, const std::string& path,
            const std::string& out) {
  TVariant variant;
  if (!ResolveVariant(requested, path, variant)) return 1;
  TNoteStream stream;
  if (!OpenNotes(variant, path, stream)) return 1;
  const int mode = DisplayModeOf(variant);
  if (format == "xlsx") return DumpWorkbook(path, stream, mode, out);
  if (out.empty()) {
    TBlockWriter writer(stdout);
    DumpText(format, variant, mode, stream, writer);
    return EndOfNotes(path, stream, writer);
  }
  // The same bytes to a file, which takes the place of an earlier one only
  // once all of them are written.
  TPendingFile file;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fileOut(nullptr, std::fclose);
  if (file.Create(out)) fileOut.reset(std::fopen(file.TempPath().c_str(), "wb"));
  if (!fileOut) {
    std::fprintf(stderr, "quorlin-cli: %s: cannot be written: %s; nothing written\n", out.c_str(),
                 WriteFailureText(errno).c_str());
    return 1;
  }
  TBlockWriter writer(fileOut.get());
  DumpText(format, variant, mode, stream, writer);
  const bool written = writer.Finish();
  const int closed = std::fclose(fileOut.release());
  if (stream.Failed()) {
    std::fprintf(stderr, "quorlin-cli: %s: the file could not be read to its end; nothing written\n",
                 path.c_str());
    return 1;
  }
  if (!written || closed != 0 || !file.Commit()) {
    std::fprintf(stderr, "quorlin-cli: %s: cannot be written: %s; nothing written\n", out.c_str(),
                 WriteFailureText(!written ? writer.Error() : errno).c_str());
    return 1;
  }
  return 0;
}

int RunInfo(const std::string& path) {
  std::vector<unsigned char> head;
  uint64_t size = 0;
  TReadWhy why;
  const TReadResult read = ReadFileHead(path, 512, head, size, &why);
  if (read != TReadResult::Ok) {
    ReportUnreadable(path, read, why);
    return 1;
  }
  const TRecognition r = RecognizeFile(path);
  if (r.read != TReadResult::Ok) {
    ReportUnreadable(path, r.read, r.why);
    return 1;
  }
  OutPrintf("variant: %s\n", r.known ? LayoutOf(r.variant).name : "unknown");
  if (!r.known)
    OutPrintf("candidates: %s\n", r.candidates.empty() ? "none" : VariantList(r.candidates).c_str());
  OutPrintf("file: %s\nsize: %" PRIu64 " bytes\n", path.c_str(), size);
  OutPrintf("%-13s %-4s %-13s %s\n", "layout", "fits", "header count", "records");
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
    OutPrintf("%-13s %-4s %-13s %s\n", layout.name, fails ? "no" : "yes", count.c_str(),
              records.c_str());
  }
  return 0;
}

// Makes the output folder `dir`; on failure says why and that nothing was written.
bool MakeOutputFolder(const std::string& dir) {
  std::string why;
  if (EnsureFolder(dir, why)) return true;
  std::fprintf(stderr, "quorlin-cli: %s: %s; nothing written\n", dir.c_str(), why.c_str());
  return false;
}

int RunSplit(const std::string& path, const std::string& outDir) {
  // The input is looked at before the output folder is made, so a file that
  // cannot be cut leaves no folder behind.
  std::vector<unsigned char> head;
  uint64_t size = 0;
  TReadWhy why;
  if (const TReadResult read = ReadFileHead(path, 32, head, size, &why); read != TReadResult::Ok) {
    ReportUnreadable(path, read, why);
    return 1;
  }
  if (size >= 32 && !MakeOutputFolder(outDir)) return 1;
  const TNowSplitResult result = SplitNowFile(path, outDir);
  switch (result.status) {
    case TNowSplitStatus::Unreadable:
      std::fprintf(stderr, "quorlin-cli: %s: %s; nothing written\n", path.c_str(),
                   ReadFailureText(result.read, result.readWhy).c_str());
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
  if (result.failed.empty()) {
    for (int i = 0; i < 4; ++i)
      OutPrintf("%s %" PRIu64 "\n", JoinPath(outDir, kNowOutputNames[i]).c_str(), lengths[i]);
    return 0;
  }
  // Standard output stays empty; standard error tells which files are there.
  for (int i = 0; i < 4; ++i) {
    const std::string out = JoinPath(outDir, kNowOutputNames[i]);
    const auto failed = std::find(result.failed.begin(), result.failed.end(), out);
    if (failed == result.failed.end())
      std::fprintf(stderr, "quorlin-cli: %s: written, %" PRIu64 " bytes\n", out.c_str(),
                   lengths[i]);
    else
      std::fprintf(stderr, "quorlin-cli: %s: cannot be written: %s; what was there is unchanged\n",
                   out.c_str(),
                   WriteFailureText(result.failedErrors[failed - result.failed.begin()]).c_str());
  }
  return 1;
}

// One note's picture, copied out of the stream's window.
struct TPictureJob {
  uint64_t row;
  std::string serial;
  TConverter convert;
  std::vector<unsigned char> image;
};

int RunImages(const std::string& requested, const std::string& path, const std::string& outDir) {
  TVariant variant;
  if (!ResolveVariant(requested, path, variant)) return 1;
  TNoteStream stream;
  if (!OpenNotes(variant, path, stream)) return 1;
  if (!MakeOutputFolder(outDir)) return 1;
  const uint64_t count = stream.Count();
  const int width = std::max<int>(6, static_cast<int>(std::to_string(count).size()));

  // The notes come in batches; the pictures of a batch are converted on
  // every core: the workers take the next job until none is left or one of
  // them fails.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::string error;
  uint64_t written = 0;
  std::vector<TPictureJob> batch;
  TNoteView note;
  auto convertBatch = [&] {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < batch.size() && !failed; i = next++) {
        const TPictureJob& job = batch[i];
        const std::string out = JoinPath(
            outDir, PictureFileName(static_cast<int>(job.row), width, job.serial));
        if (job.convert(out.c_str(), job.image.data()) != 0) {
          const int saved = errno;
          std::lock_guard<std::mutex> lock(errorLock);
          if (!failed.exchange(true)) error = out + ": cannot be written: " + std::strerror(saved);
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers && i < batch.size(); ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    if (!failed) written += batch.size();
    batch.clear();
  };
  while (!failed && stream.Next(note)) {
    const TSerialPictureRef picture = PictureOfNote(note);
    if (!picture.image) continue;
    batch.push_back({note.index + 1, NoteCellText(note, 4), picture.convert,
                     std::vector<unsigned char>(picture.image, picture.image + note.picture.Size())});
    if (batch.size() == 1024) convertBatch();
  }
  if (!failed) convertBatch();
  if (failed) {
    std::fprintf(stderr, "quorlin-cli: %s\n", error.c_str());
    return 1;
  }
  if (stream.Failed()) {
    std::fprintf(stderr, "quorlin-cli: %s: the file could not be read to its end\n", path.c_str());
    return 1;
  }
  if (count && !written)
    std::fprintf(stderr, "quorlin-cli: %s: the notes of a %s file carry no pictures\n", path.c_str(),
                 LayoutOf(variant).name);
  OutPrintf("%" PRIu64 " pictures in %s\n", written, outDir.c_str());
  return 0;
}

int RunSample(TVariant variant, uint64_t count, const std::string& out) {
  if (!MakeOutputFolder(std::filesystem::path(out).parent_path().string())) return 1;
  int error = 0;
  if (!WriteGeneratedFile(out, variant, count, &error)) {
    std::fprintf(stderr, "quorlin-cli: %s: cannot be written: %s; nothing written\n", out.c_str(),
                 WriteFailureText(error).c_str());
    return 1;
  }
  return 0;
}

// The notes of `path` counted twice: a pass for the hashes of their keys,
// and a second for the few notes whose hash another shares, which keeps what
// the list shows of them. The groups come in the order of their first notes.
int RunDups(const std::string& requested, const std::string& format, const std::string& path) {
  TVariant variant;
  if (!ResolveVariant(requested, path, variant)) return 1;
  TNoteStream stream;
  if (!OpenNotes(variant, path, stream)) return 1;
  const auto unreadable = [&] {
    std::fprintf(stderr, "quorlin-cli: %s: the file could not be read to its end\n", path.c_str());
    return 1;
  };
  TDuplicateFinder finder;
  TNoteView note;
  while (stream.Next(note)) finder.Add(note.index, note);
  if (stream.Failed()) return unreadable();
  const std::vector<uint64_t> candidates = finder.Candidates();
  std::unordered_map<uint64_t, TFoundNote> shown;
  if (!candidates.empty()) {
    // The header was told of once already.
    class TQuiet : public TLoadNotice {
     public:
      void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {}
    } quiet;
    if (const int status = stream.Open(path, variant, quiet); status != kLoadOk)
      return unreadable();
    auto next = candidates.begin();
    while (next != candidates.end() && stream.Next(note)) {
      if (note.index != *next) continue;
      ++next;
      finder.Confirm(note.index, note);
      shown.emplace(note.index, FoundNoteOfView(path, note));
    }
    if (stream.Failed() || next != candidates.end()) return unreadable();
  }
  TDupsOutput out(format == "json");
  uint64_t group = 0;
  for (const std::vector<uint64_t>& members : finder.Groups()) {
    ++group;
    for (uint64_t index : members)
      if (!out.Note(group, shown.at(index))) return 1;
  }
  return out.End() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries results only.
  SetTimestampTrace(nullptr);
  CacheLocalTimeZone();

  CLI::App app{"quorlin-cli: banknote serial-number record files (FSN family) from the command line"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quorlin-cli ") + QUORLIN_VERSION,
                       "Print the version and exit");
  const std::vector<std::string> variants = VariantNames();
  const std::vector<std::string> variantsOrAuto = VariantNamesOrAuto();

  std::string variant = kAuto, format = "csv", file, outDir, outFile, count = "100";

  CLI::App* dump = app.add_subcommand("dump", "Print the records as the grid shows them");
  dump->add_option("--variant", variant, "File variant; auto recognises it")
      ->check(CLI::IsMember(variantsOrAuto))->capture_default_str();
  dump->add_option("--format", format,
                   "Output format: csv, json, or xlsx (a workbook with the pictures; needs --out)")
      ->check(CLI::IsMember({"csv", "json", "xlsx"}))
      ->capture_default_str();
  dump->add_option("--out", outFile, "File to write instead of standard output");
  dump->add_option("FILE", file, "Record file")->required();

  CLI::App* info =
      app.add_subcommand("info", "Tell which variant a file is, and which layouts its size fits");
  info->add_option("FILE", file, "Record file")->required();

  CLI::App* split = app.add_subcommand(
      "split", "Cut a NOW file into stand.fsn, stand_left.fsn, zh.fsn and zh_left.fsn");
  split->add_option("FILE", file, "File to cut")->required();
  split->add_option("--out", outDir, "Folder for the four files (made if missing)")->required();

  CLI::App* images = app.add_subcommand("images", "Write one JPEG of the serial number per record");
  images->add_option("--variant", variant, "File variant; auto recognises it")
      ->check(CLI::IsMember(variantsOrAuto))->capture_default_str();
  images->add_option("FILE", file, "Record file")->required();
  images->add_option("--out", outDir, "Folder for the pictures (made if missing)")->required();

  CLI::App* sample = app.add_subcommand("sample", "Write a file of generated notes");
  sample->add_option("--variant", variant, "File variant")->required()->check(CLI::IsMember(variants));
  sample->add_option("--count", count, "Number of records, 0 to 10000000")
      ->check(SampleCountCheck())
      ->capture_default_str();
  sample->add_option("--out", file, "File to write (its folder is made if missing)")->required();

  CLI::App* dups = app.add_subcommand(
      "dups", "List the notes of a file counted twice: one currency, denomination and serial");
  dups->add_option("--variant", variant, "File variant; auto recognises it")
      ->check(CLI::IsMember(variantsOrAuto))
      ->capture_default_str();
  dups->add_option("--format", format, "Output format")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  dups->add_option("FILE", file, "Record file")->required();

  TArchiveCommand archive(app);

  if (const std::string word = UnknownCommand(app, argc, argv); !word.empty()) {
    std::fprintf(stderr,
                 "quorlin-cli: '%s' is not a command; the commands are %s (quorlin-cli --help)\n",
                 word.c_str(), CommandList(app).c_str());
    return FinishOutput(2);
  }
  // The same for the word after `archive`.
  if (CLI::App* sub = app.get_subcommand("archive"); argc >= 2 && sub->check_name(argv[1])) {
    if (const std::string word = UnknownCommand(*sub, argc - 1, argv + 1); !word.empty()) {
      std::fprintf(stderr,
                   "quorlin-cli: archive: '%s' is not a command; the archive commands are %s "
                   "(quorlin-cli archive --help)\n",
                   word.c_str(), CommandList(*sub).c_str());
      return FinishOutput(2);
    }
    // And after `archive watchlist`.
    if (CLI::App* watch = sub->get_subcommand("watchlist"); argc >= 3 && watch->check_name(argv[2])) {
      if (const std::string word = UnknownCommand(*watch, argc - 2, argv + 2); !word.empty()) {
        std::fprintf(stderr,
                     "quorlin-cli: archive watchlist: '%s' is not a command; the watch list "
                     "commands are %s (quorlin-cli archive watchlist --help)\n",
                     word.c_str(), CommandList(*watch).c_str());
        return FinishOutput(2);
      }
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version texts go through the checked output like any result.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    OutWrite(out.str());
    std::fputs(err.str().c_str(), stderr);
    return FinishOutput(code == 0 ? 0 : 2);
  }

  const int code = [&] {
    if (archive.Chosen()) return archive.Run();
    if (*dump) {
      // A workbook is a zip file, written whole at its end: never a stream.
      if (format == "xlsx" && outFile.empty()) {
        std::fprintf(stderr,
                     "quorlin-cli: dump: --format xlsx writes a workbook, which cannot go to "
                     "standard output; name the file with --out FILE\n");
        return 2;
      }
      return RunDump(variant, format, file, outFile);
    }
    if (*info) return RunInfo(file);
    if (*split) return RunSplit(file, outDir);
    if (*images) return RunImages(variant, file, outDir);
    if (*sample) return RunSample(ParseVariant(variant), std::stoull(count), file);
    if (*dups) return RunDups(variant, format, file);
    return 2;
  }();
  return FinishOutput(code);
}
