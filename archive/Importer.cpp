#include "Importer.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "CellText.h"
#include "GbkText.h"
#include "NoteStream.h"
#include "Recognize.h"
#include "Sha256.h"

namespace {

// A disagreeing header count changes nothing here: the size decides.
class TQuietNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {}
};

// The time of a note and its text, once per distinct time stamp of a file.
class TNoteTimes {
 public:
  struct TEntry {
    int64_t time;
    std::string text;
  };
  const TEntry& Of(const TNoteView& note) {
    const uint64_t key = uint64_t{note.date} << 32 | note.time;
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      const std::time_t t = NoteTime(note);
      it = entries_.emplace(key, TEntry{t < 0 ? -1 : static_cast<int64_t>(t),
                                        NoteCellText(note, 6)}).first;
    }
    return it->second;
  }

 private:
  std::unordered_map<uint64_t, TEntry> entries_;
};

// Test hook: stop the process (SIGSTOP) once this many notes have been
// stored, so that a test can kill it in the middle of a file.
uint64_t StopAfter() {
  static const uint64_t n = [] {
    const char* v = std::getenv("QUORLIN_ARCHIVE_STOP_AFTER");
    return v ? std::strtoull(v, nullptr, 10) : 0;
  }();
  return n;
}

TImportResult Result(TImportStatus status, std::string detail, uint64_t notes = 0) {
  return {status, notes, std::move(detail)};
}

}  // namespace

bool NamedAsRecordFile(const std::string& path) {
  const std::string ext = UpperAscii(std::filesystem::path(path).extension().string());
  return ext == ".FSN" || ext == ".NOW";
}

TImportResult ImportFile(TArchive& archive, const std::string& path,
                         const TImportOptions& options) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Result(TImportStatus::Failed, "cannot be read");
  if (!S_ISREG(st.st_mode)) return Result(TImportStatus::Failed, "not a regular file");
  const std::time_t now = std::time(nullptr);
  const bool named = NamedAsRecordFile(path);
  const TRecognition rec = RecognizeFile(path);
  if (rec.read != TReadResult::Ok)
    return Result(named ? TImportStatus::Failed : TImportStatus::NotRecordFile,
                  ReadResultText(rec.read));
  // An empty file fits the real-time layout, but says nothing of being one.
  if (rec.size == 0 && !named) return Result(TImportStatus::NotRecordFile, "empty");

  if (!rec.known && !named) return Result(TImportStatus::NotRecordFile, "not a record file");
  // A file a sorter is still writing may not fit its layout yet: judged later.
  if (!options.takeFresh && std::llabs(static_cast<long long>(now - st.st_mtime)) < kFreshSeconds)
    return Result(TImportStatus::Fresh, "changed less than " + std::to_string(kFreshSeconds) +
                                            " s ago, may still be being written (--now takes it)");
  if (!rec.known) {
    std::string why = "not a record file of any variant";
    if (!rec.candidates.empty()) why = "its variant is unclear (" + VariantList(rec.candidates) + ")";
    return Result(TImportStatus::Failed, why);
  }

  TArchiveFile file;
  std::error_code ec;
  file.path = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) file.path = path;
  file.variant = static_cast<int>(rec.variant);
  file.importedAt = static_cast<int64_t>(now);
  std::string error;
  if (!FileSha256(path, file.sha256, error)) return Result(TImportStatus::Failed, error);
  bool present = false;
  if (!archive.HasFile(file.sha256, present)) return Result(TImportStatus::Failed, archive.Error());
  if (present) return Result(TImportStatus::AlreadyPresent, "already in the archive");

  TQuietNotice notice;
  TNoteStream stream;
  if (const int status = stream.Open(path, rec.variant, notice); status != kLoadOk)
    return Result(TImportStatus::Failed, LoadStatusText(status));
  file.size = static_cast<uint64_t>(st.st_size);
  const uint64_t total = stream.Count();

  TNoteTimes times;
  TNoteView view;
  if (archive.WantsMonths()) {
    // A first pass for the months the notes fall in.
    std::set<int64_t> months;
    int64_t lastMonth = -1, lastEnd = -1;
    while (stream.Next(view)) {
      const int64_t t = times.Of(view).time;
      if (t < 0 || (t >= lastMonth && t < lastEnd && lastMonth >= 0)) continue;
      lastMonth = MonthStart(t);
      lastEnd = NextMonthStart(lastMonth);
      months.insert(lastMonth);
    }
    if (stream.Failed()) return Result(TImportStatus::Failed, "could not be read to its end");
    if (!archive.PrepareMonths({months.begin(), months.end()}))
      return Result(TImportStatus::Failed, archive.Error());
    if (const int status = stream.Open(path, rec.variant, notice); status != kLoadOk)
      return Result(TImportStatus::Failed, LoadStatusText(status));
  }

  switch (archive.BeginFile(file)) {
    case TBeginFile::Ok: break;
    case TBeginFile::AlreadyPresent:
      return Result(TImportStatus::AlreadyPresent, "already in the archive");
    case TBeginFile::Failed: return Result(TImportStatus::Failed, archive.Error());
  }
  static uint64_t storedInProcess = 0;
  TArchiveNote note;
  uint64_t done = 0;
  while (stream.Next(view)) {
    const TNoteTimes::TEntry& time = times.Of(view);
    note.row = view.index + 1;
    note.serial = NoteCellText(view, 4);
    note.serialKey = UpperAscii(GbkToUtf8(NoteSerialKey(view)));
    note.value = view.value;
    note.currency = NoteCellText(view, 1);
    note.edition = NoteCellText(view, 3);
    note.time = time.time;
    note.timeText = time.text;
    note.result = static_cast<int>(NoteResult(view));
    note.resultText = NoteCellText(view, 7);
    note.machine = NoteCellText(view, 8);
    note.variant = static_cast<int>(view.variant);
    note.picture = std::string_view(reinterpret_cast<const char*>(view.picture.data),
                                    view.picture.data ? view.picture.Size() : 0);
    if (!archive.AddNote(note)) {
      const std::string why = archive.Error();
      archive.RollbackFile();
      return Result(TImportStatus::Failed, why);
    }
    ++done;
    if (++storedInProcess == StopAfter()) std::raise(SIGSTOP);
    if (options.progress && done % 16384 == 0) options.progress(done, total);
  }
  if (stream.Failed()) {
    archive.RollbackFile();
    return Result(TImportStatus::Failed, "could not be read to its end");
  }
  if (!archive.CommitFile(done)) {
    const std::string why = archive.Error();
    archive.RollbackFile();
    return Result(TImportStatus::Failed, why);
  }
  if (options.progress) options.progress(done, total);
  return Result(TImportStatus::Imported, {}, done);
}
