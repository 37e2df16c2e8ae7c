#include "Importer.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "CellText.h"
#include "FileGrowth.h"
#include "NoteStream.h"
#include "PicturePack.h"
#include "Recognize.h"
#include "Sha256.h"
#include "Timestamps.h"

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
    // Neighbouring notes were mostly counted in the same second.
    if (last_ && key == lastKey_) return *last_;
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      // The reading as the sorter wrote it, in no zone: an hour that daylight
      // saving skips here keeps its reading (WallClockSeconds).
      const int64_t t = NoteWallClock(note);
      it = entries_.emplace(key, TEntry{t < 0 ? -1 : t, WallClockText(t)}).first;
    }
    lastKey_ = key;
    last_ = &it->second;
    return it->second;
  }

 private:
  uint64_t lastKey_ = 0;
  const TEntry* last_ = nullptr;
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

// A note made ready for the store, owning its texts and stored picture.
struct TPreparedNote {
  TArchiveNote note;
  std::string picture;
};

struct TNoteBatch {
  std::vector<TPreparedNote> notes = std::vector<TPreparedNote>(2048);
  size_t count = 0;
};

// Batches going round between the thread that reads and decodes the file
// and the one that stores the notes; a few of them, reused, so memory stays
// flat whatever the file's size.
class TNotePipe {
 public:
  TNotePipe() {
    for (TNoteBatch& b : batches_) free_.push_back(&b);
  }

  // The notes after the first `skip` (those of a grown file already in),
  // up to the `end`th (a file read again may have grown meanwhile).
  void Produce(TNoteStream& stream, TNoteTimes& times, uint64_t skip, uint64_t end) {
    TNoteView view;
    TNoteBatch* batch = nullptr;
    std::string scratch;
    for (uint64_t i = 0; i < skip && stream.Next(view); ++i) {
    }
    for (;;) {
      if (!batch && !(batch = Wait(free_))) return;  // stopped
      if (!stream.Next(view) || view.index >= end) break;
      TPreparedNote& p = batch->notes[batch->count++];
      Prepare(view, times, scratch, p);
      if (batch->count == batch->notes.size()) {
        Put(full_, batch);
        batch = nullptr;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (batch && batch->count) full_.push_back(batch);
    failed_ = stream.Failed();
    ended_ = true;
    changed_.notify_all();
  }

  // The next full batch; null at the end.
  TNoteBatch* Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || ended_; });
    if (full_.empty()) return nullptr;
    TNoteBatch* b = full_.front();
    full_.pop_front();
    return b;
  }
  void Give(TNoteBatch* batch) {
    batch->count = 0;
    Put(free_, batch);
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  bool Failed() const { return failed_; }

 private:
  static void Prepare(const TNoteView& view, TNoteTimes& times, std::string& scratch,
                      TPreparedNote& p) {
    TArchiveNote& note = p.note;
    const TNoteTimes::TEntry& time = times.Of(view);
    note.row = view.index + 1;
    note.serial = NoteCellText(view, 4);
    note.serialKey = NoteUpperSerialKey(view);
    note.value = view.value;
    note.currency = NoteCellText(view, 1);
    note.edition = NoteCellText(view, 3);
    note.time = time.time;
    note.timeText = time.text;
    note.result = static_cast<int>(NoteResult(view));
    note.resultText = NoteCellText(view, 7);
    note.machine = NoteCellText(view, 8);
    note.variant = static_cast<int>(view.variant);
    const std::string_view picture(reinterpret_cast<const char*>(view.picture.data),
                                   view.picture.data ? view.picture.Size() : 0);
    p.picture.assign(PackPicture(picture, view.picture.kind == TNotePicture::Kind::Gray, scratch));
    note.picture = p.picture;
  }
  TNoteBatch* Wait(std::deque<TNoteBatch*>& from) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !from.empty() || stopped_; });
    if (stopped_) return nullptr;
    TNoteBatch* b = from.front();
    from.pop_front();
    return b;
  }
  void Put(std::deque<TNoteBatch*>& to, TNoteBatch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    to.push_back(batch);
    changed_.notify_all();
  }

  TNoteBatch batches_[4];
  std::deque<TNoteBatch*> free_, full_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false, stopped_ = false, failed_ = false;
};

bool Cancelled(const TImportOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

TImportResult Result(TImportStatus status, std::string detail, uint64_t notes = 0) {
  TImportResult r;
  r.status = status;
  r.notes = notes;
  r.detail = std::move(detail);
  return r;
}

// A file that does not fit its layout: told so when it ends inside a record.
TImportResult Unfit(TImportStatus status, std::string detail, const std::string& path) {
  TImportResult r = Result(status, std::move(detail));
  if (status == TImportStatus::Failed && EndsInsideARecord(path)) {
    r.incomplete = true;
    r.detail += " (it ends inside a record: a sorter may still be writing it)";
  }
  return r;
}

// The archive, not the file, failed.
TImportResult StoreFailed(std::string why) {
  TImportResult r = Result(TImportStatus::Failed, std::move(why));
  r.storeFailed = true;
  return r;
}

}  // namespace

bool NamedAsRecordFile(const std::string& path) {
  const std::string ext = UpperAscii(std::filesystem::path(path).extension().string());
  return ext == ".FSN" || ext == ".NOW";
}

TImportResult ImportFile(TArchive& archive, const std::string& path,
                         const TImportOptions& options) {
  struct stat st {};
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

  if (!rec.known && !named && !options.variant)
    return Result(TImportStatus::NotRecordFile, "not a record file");
  // A file a sorter is still writing may not fit its layout yet: judged
  // later, unless what it holds is in the archive already (a copy of a file
  // imported before).
  if (!options.takeFresh && std::llabs(static_cast<long long>(now - st.st_mtime)) < kFreshSeconds) {
    std::string digest, error;
    bool present = false;
    if (FileSha256(path, digest, error) && archive.HasFile(digest, present) && present)
      return Result(TImportStatus::AlreadyPresent, "already in the archive");
    return Result(TImportStatus::Fresh, "changed less than " + std::to_string(kFreshSeconds) +
                                            " s ago, may still be being written (--now takes it)");
  }
  std::string warning;
  if (options.variant) {
    if (!rec.known || rec.variant != *options.variant)
      warning = std::string("read as ") + LayoutOf(*options.variant).name +
                ", but it is recognised as " +
                (rec.known ? LayoutOf(rec.variant).name : "no single variant");
  } else if (!rec.known) {
    std::string why = "not a record file of any variant";
    if (!rec.candidates.empty())
      why = "its variant is unclear (" + VariantList(rec.candidates) + ")";
    return Unfit(TImportStatus::Failed, why, path);
  }
  const TVariant variant = options.variant ? *options.variant : rec.variant;

  TArchiveFile file;
  std::error_code ec;
  file.path = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) file.path = path;
  file.variant = static_cast<int>(variant);
  file.importedAt = static_cast<int64_t>(now);
  TQuietNotice notice;
  TNoteStream stream;
  if (const int status = stream.Open(path, variant, notice); status != kLoadOk) {
    // Asked for, a layout that does not fit a file without a record file's
    // name says only that it is something else.
    const bool other = !named && !rec.known;
    return Unfit(other ? TImportStatus::NotRecordFile : TImportStatus::Failed,
                 LoadStatusText(status), path);
  }
  file.size = static_cast<uint64_t>(st.st_size);
  const uint64_t total = stream.Count();
  file.records = total;

  // The hashes are taken on the other core while the notes go in; a file
  // found to be present once they are known is abandoned there and then.
  // One imported before from this path is checked first (FileGrowth.h).
  std::optional<TImportedFile> before;
  if (!archive.ImportedAt(file.path, before)) return StoreFailed(archive.Error());
  if (before && before->head.empty()) before.reset();  // imported by an older program: as any file
  TDigestPlan plan;
  plan.variant = variant;
  plan.records = total;
  if (before && before->variant == file.variant && before->records <= total)
    plan.prefixRecords = before->records;
  struct THash {
    bool ok;
    TFileDigests digests;
    std::string error;
  };
  std::optional<THash> known;  // read before the notes
  std::future<THash> hashing;
  const auto readHashes = [path, plan] {
    THash h;
    h.ok = ReadFileDigests(path, plan, h.digests, h.error);
    return h;
  };
  const auto waitHash = [&] {
    if (hashing.valid()) hashing.wait();
  };
  const auto hashKnown = [&]() -> TImportResult {
    THash h = known ? std::move(*known) : hashing.get();
    known.reset();
    if (!h.ok) return Result(TImportStatus::Failed, h.error);
    file.sha256 = std::move(h.digests.whole);
    archive.SetFileHead(std::move(h.digests.head));
    bool present = false;
    if (!archive.HasFile(file.sha256, present))
      return StoreFailed(archive.Error());
    if (present) return Result(TImportStatus::AlreadyPresent, "already in the archive");
    return Result(TImportStatus::Imported, {});
  };
  bool hashChecked = false;
  uint64_t skip = 0;
  if (!before) {
    hashing = std::async(std::launch::async, readHashes);
  } else {
    // Its imported part must be as it was: records only added after it.
    // Of a file imported with no records, nothing can be counted twice.
    known = readHashes();
    if (!known->ok) return Result(TImportStatus::Failed, known->error);
    const bool same = plan.prefixRecords && known->digests.prefix == before->head;
    if (!same && before->records > 0)
      return Result(TImportStatus::Failed,
                    "changed since " + std::to_string(before->records) +
                        " of its records were imported: its notes are not imported again, "
                        "they would be counted twice");
    if (same && before->records == total)
      return Result(TImportStatus::AlreadyPresent, "already in the archive");
    if (same) {
      skip = before->records;
      file.grows = before->id;
      file.grewFrom = skip;
    }
    if (TImportResult r = hashKnown(); r.status != TImportStatus::Imported) return r;
    hashChecked = true;
  }

  TNoteTimes times;
  if (archive.WantsMonths()) {
    // A first pass for the months the notes fall in; such a store takes no
    // question in the middle of a file, so the hash is checked before it.
    std::set<int64_t> months;
    int64_t lastMonth = -1, lastEnd = -1;
    TNoteView view;
    while (stream.Next(view)) {
      if (Cancelled(options)) {
        waitHash();
        return Result(TImportStatus::Cancelled, "stopped");
      }
      if (view.index < skip) continue;
      if (view.index >= total) break;
      const int64_t t = times.Of(view).time;
      if (t < 0 || (t >= lastMonth && t < lastEnd && lastMonth >= 0)) continue;
      lastMonth = MonthStart(t);
      lastEnd = NextMonthStart(lastMonth);
      months.insert(lastMonth);
    }
    if (stream.Failed()) {
      waitHash();
      return Result(TImportStatus::Failed, "could not be read to its end");
    }
    if (!hashChecked) {
      if (TImportResult r = hashKnown(); r.status != TImportStatus::Imported) return r;
      hashChecked = true;
    }
    if (!archive.PrepareMonths({months.begin(), months.end()}))
      return StoreFailed(archive.Error());
    if (const int status = stream.Open(path, variant, notice); status != kLoadOk)
      return Result(TImportStatus::Failed, LoadStatusText(status));
  }

  switch (archive.BeginFile(file)) {  // its hash empty while not known
    case TFileStep::Ok:
      break;
    case TFileStep::AlreadyPresent:
      if (!hashChecked) waitHash();
      return Result(TImportStatus::AlreadyPresent, "already in the archive");
    case TFileStep::Failed:
      if (!hashChecked) waitHash();
      return StoreFailed(archive.Error());
  }

  // The notes are made ready on another thread, a batch at a time, while
  // this one stores them.
  TNotePipe pipe;
  std::thread producer([&] { pipe.Produce(stream, times, skip, total); });
  const auto abandon = [&](TImportResult result) {
    pipe.Stop();
    if (producer.joinable()) producer.join();
    if (!hashChecked) waitHash();
    archive.RollbackFile();
    return result;
  };
  static uint64_t storedInProcess = 0;
  uint64_t done = 0;
  while (TNoteBatch* batch = pipe.Take()) {
    for (size_t i = 0; i < batch->count; ++i) {
      if (Cancelled(options)) return abandon(Result(TImportStatus::Cancelled, "stopped"));
      if (!archive.AddNote(batch->notes[i].note))
        return abandon(StoreFailed(archive.Error()));
      ++done;
      if (++storedInProcess == StopAfter()) std::raise(SIGSTOP);
    }
    pipe.Give(batch);
    if (!hashChecked && (known || hashing.wait_for(std::chrono::seconds(0)) ==
                                         std::future_status::ready)) {
      hashChecked = true;
      if (TImportResult r = hashKnown(); r.status != TImportStatus::Imported) return abandon(r);
    }
    if (options.progress) options.progress(done, total - skip);
  }
  producer.join();
  if (Cancelled(options)) return abandon(Result(TImportStatus::Cancelled, "stopped"));
  if (pipe.Failed() || done != total - skip)
    return abandon(Result(TImportStatus::Failed, "could not be read to its end"));
  if (!hashChecked) {
    hashChecked = true;
    if (TImportResult r = hashKnown(); r.status != TImportStatus::Imported) return abandon(r);
  }
  switch (archive.CommitFile(file.sha256, done)) {
    case TFileStep::Ok:
      break;
    case TFileStep::AlreadyPresent:
      archive.RollbackFile();
      return Result(TImportStatus::AlreadyPresent, "already in the archive");
    case TFileStep::Failed: {
      const std::string why = archive.Error();
      archive.RollbackFile();
      return StoreFailed(why);
    }
  }
  if (options.progress) options.progress(done, total - skip);
  TImportResult imported = Result(TImportStatus::Imported, {}, done);
  imported.grewFrom = skip;
  imported.watched = archive.WatchedNotes();
  imported.warning = std::move(warning);
  return imported;
}
