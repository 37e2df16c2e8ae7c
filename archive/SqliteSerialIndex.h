// The SQLite archive's index of serial runs: its tables, the runs a serial
// or a pattern has, and the gathering of a file's runs and serials as its
// notes are imported (TIndexBuilder, on a thread of its own: TIndexThread).
// The store writes and reads the tables (SqliteArchive.cpp).
#pragma once

#include <algorithm>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SerialPattern.h"

// The index of serial runs: for a search by a pattern that does not start
// with the serial, and for a tolerant one. For every three-character run of
// the folded serials (FoldConfusables), and for their first two and last two
// characters, the rows of each file whose notes hold it; and each file's
// serials by row, so that a note the runs point at is checked against the
// pattern without reading the notes, and then found by its primary key. An
// import gathers a file's runs in memory and writes them at its commit, a
// row per run: far less than an index entry per note (SQLite's FTS5 cost an
// import more than the rest of a note's storing).
//
// Files of fewer than kGroupNotes notes share rows: a row per run and file
// cost a file of a hundred notes more than its notes and pictures. Such a
// file's serials are written at its commit, its runs later, with those of
// the files after it, once they come to kGroupNotes notes between them;
// until then it is listed in index_pending, and a search checks every
// serial of the files listed there. A run's rows, in the order of their key,
// list its notes in ascending order, which a search relies on: a file of
// kGroupNotes or more first has the files waiting before it written, and a
// row shared later holds only files after it.
inline constexpr const char* kSerialIndexSchema[] = {
    // `run`: kRunAnywhere and three characters, kRunFirst or kRunLast and two.
    // `rows`: the notes that hold it from (file_id, first_row) on, ascending,
    // each a varint: twice the distance from the row before in the same
    // file, or else twice the distance from the file before plus one, and
    // then the row itself (the first note of a row of this table is such a
    // file and row, 0 files on). The notes of a run come in pieces of at
    // most kRunPiece bytes: a row of this table stays within its page, where
    // a longer one would take pages of its own and fill them partly.
    "CREATE TABLE IF NOT EXISTS serial_runs(run BLOB NOT NULL, file_id INTEGER NOT NULL,"
    " first_row INTEGER NOT NULL, rows BLOB NOT NULL, PRIMARY KEY(run, file_id, first_row))"
    " WITHOUT ROWID",
    // The files whose serials are in file_serials but whose runs are not
    // in serial_runs yet, and their notes.
    "CREATE TABLE IF NOT EXISTS index_pending(file_id INTEGER PRIMARY KEY,"
    " notes INTEGER NOT NULL)",
    // The serial keys of rows chunk * 64 to chunk * 64 + 63: each the varint
    // of its row's place in the chunk, the varint of its length, its bytes.
    "CREATE TABLE IF NOT EXISTS file_serials(file_id INTEGER NOT NULL, chunk INTEGER NOT NULL,"
    " serials BLOB NOT NULL, PRIMARY KEY(file_id, chunk)) WITHOUT ROWID",
};
inline constexpr const char* kSelectRuns =
    "SELECT file_id, rows FROM serial_runs WHERE run = ? ORDER BY file_id, first_row";
inline constexpr const char* kSelectSerials =
    "SELECT chunk, serials FROM file_serials WHERE file_id = ? AND chunk = ?";
inline constexpr const char* kSelectPendingSerials =
    "SELECT p.file_id, s.chunk, s.serials FROM index_pending p"
    " JOIN file_serials s ON s.file_id = p.file_id ORDER BY p.file_id, s.chunk";
inline constexpr unsigned kChunkShift = 6;
inline constexpr size_t kRunPiece = 4000;
inline constexpr uint64_t kGroupNotes = 65536;
// About the bytes of a run's rows that read in the time a note the index
// led to is checked on its serial (a chunk of file_serials read from all
// over the file).
inline constexpr int64_t kCheckBytes = 1000;
inline constexpr char kRunAnywhere = 't', kRunFirst = '^', kRunLast = '$';

// Calls f with every run of three consecutive characters of `text`, split as
// the matchers split it: a run of a pattern that matches a serial is then
// made of runs the serial's own split has.
template <class F>
void ForEachTrigram(std::string_view text, F&& f) {
  size_t starts[3] = {0, 0, 0};
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t end =
        std::min(text.size(), i + SerialCharacterLength(static_cast<unsigned char>(text[i])));
    starts[0] = starts[1];
    starts[1] = starts[2];
    starts[2] = i;
    if (++count >= 3) f(text.substr(starts[0], end - starts[0]));
    i = end;
  }
}

// Calls f(kind, characters) with each run the index holds of a folded serial.
template <class F>
void ForEachRun(std::string_view folded, F&& f) {
  ForEachTrigram(folded, [&](std::string_view run) { f(kRunAnywhere, run); });
  size_t second = 0, count = 0, last[2] = {0, 0};
  for (size_t i = 0; i < folded.size(); ++count) {
    if (count == 1) second = i;
    last[0] = last[1];
    last[1] = i;
    i = std::min(folded.size(), i + SerialCharacterLength(static_cast<unsigned char>(folded[i])));
  }
  if (count < 2) return;
  const size_t secondEnd = std::min(
      folded.size(), second + SerialCharacterLength(static_cast<unsigned char>(folded[second])));
  f(kRunFirst, folded.substr(0, secondEnd));
  f(kRunLast, folded.substr(last[0]));
}

// What a group's LIKE text (TSerialIndexPlan::likes) fixes of a folded
// serial's two first and two last characters: the runs kRunFirst and
// kRunLast a matching serial holds. The text is split into characters as
// PlanSerialIndex made it: an escaped byte, a wildcard, or a character.
std::vector<std::string> AnchoredRuns(std::string_view like);

// Varints of seven bits a byte, the lowest first. ReadVarint: false when
// the bytes end within one, or it runs past 64 bits.
void AppendVarint(std::string& out, uint64_t v);
bool ReadVarint(std::string_view bytes, size_t& at, uint64_t& v);

// A note as the index of runs names it: its file and row.
struct TNoteAt {
  int64_t file;
  uint64_t row;
  auto operator<=>(const TNoteAt&) const = default;
};
// The notes a run, or a group of runs, points at; ascending.
using TNotesAt = std::vector<TNoteAt>;

// A file's runs and serials, gathered as its notes come, in row order.
// Runs of ASCII characters, nearly all of them, are keyed by their kind and
// bytes as a number: no text is made or hashed for them.
struct TIndexBuilder {
  struct TRows {
    struct TPiece {
      int64_t firstFile;
      uint64_t firstRow;
      std::string deltas;
    };
    std::vector<TPiece> pieces;
    int64_t lastFile = 0;
    uint64_t last = 0;
    // Notes come in file order, and in row order within a file.
    void Add(int64_t file, uint64_t row) {
      if (!pieces.empty() && file == lastFile && row == last) return;  // seen twice in a serial
      if (pieces.empty() || pieces.back().deltas.size() + 20 > kRunPiece) {
        pieces.push_back({file, row, {}});
        lastFile = file;
        AppendVarint(pieces.back().deltas, 1);
        AppendVarint(pieces.back().deltas, row);
      } else if (file != lastFile) {
        AppendVarint(pieces.back().deltas, static_cast<uint64_t>(file - lastFile) * 2 + 1);
        AppendVarint(pieces.back().deltas, row);
        lastFile = file;
      } else {
        AppendVarint(pieces.back().deltas, (row - last) * 2);
      }
      last = row;
    }
  };
  std::unordered_map<uint32_t, TRows> ascii;  // the kind in the top byte, the characters below
  std::unordered_map<std::string, TRows> others;  // the kind, then the characters
  std::vector<std::pair<int64_t, std::string>> chunks;  // file_serials: chunk, serials
  bool inOrder = true;
  uint64_t lastRow = 0, notes = 0;
  int64_t file = 0;  // the file whose runs Add and AddRuns gather
  std::string folded, run;

  void Clear() {
    ascii.clear();
    others.clear();
    chunks.clear();
    inOrder = true;
    notes = 0;
  }
  // A note of the file: its serial, and its runs.
  void Add(uint64_t row, std::string_view key) {
    if (AddSerial(row, key)) GatherRuns(row, key);
  }
  // Its serial only, counted as a note; false when it came out of order.
  bool AddSerial(uint64_t row, std::string_view key) {
    if (!chunks.empty() && row <= lastRow) inOrder = false;
    if (!inOrder) return false;
    lastRow = row;
    const auto chunk = static_cast<int64_t>(row >> kChunkShift);
    if (chunks.empty() || chunks.back().first != chunk) chunks.emplace_back(chunk, std::string());
    std::string& serials = chunks.back().second;
    AppendVarint(serials, row & ((1u << kChunkShift) - 1));
    AppendVarint(serials, key.size());
    serials += key;
    ++notes;
    return true;
  }
  // Its runs only, for a note whose serial is stored already.
  void AddRuns(uint64_t row, std::string_view key) {
    ++notes;
    GatherRuns(row, key);
  }
  void GatherRuns(uint64_t row, std::string_view key) {
    folded = FoldConfusables(key);
    ForEachRun(folded, [&](char kind, std::string_view chars) { AddRun(kind, chars, row); });
  }
  static size_t Size(char kind) { return kind == kRunAnywhere ? 3 : 2; }
  void AddRun(char kind, std::string_view chars, uint64_t row) {
    bool small = chars.size() == Size(kind);
    uint32_t bytes = 0;
    for (const char c : chars) {
      small = small && !(c & 0x80);
      bytes = bytes << 8 | static_cast<unsigned char>(c);
    }
    if (small) {
      ascii[static_cast<uint32_t>(static_cast<unsigned char>(kind)) << 24 | bytes].Add(file, row);
    } else {
      run.assign(1, kind);
      run += chars;
      others[run].Add(file, row);
    }
  }
};

// Gathers an imported file's runs on a thread of its own: the thread that
// stores the notes, which an import waits for, only hands it their serials,
// a batch at a time, and takes what was gathered at the commit.
class TIndexThread {
 public:
  TIndexThread() = default;
  TIndexThread(const TIndexThread&) = delete;
  TIndexThread& operator=(const TIndexThread&) = delete;
  ~TIndexThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // A new file: what a file before it left is dropped.
  void Begin(int64_t file) {
    WaitIdle();
    filling_.rows.clear();
    filling_.keys.clear();
    builder_.Clear();
    builder_.file = file;
  }
  void Add(uint64_t row, std::string_view key) {
    filling_.rows.push_back({row, static_cast<uint32_t>(filling_.keys.size()),
                             static_cast<uint32_t>(key.size())});
    filling_.keys += key;
    if (filling_.rows.size() == kBatch) Hand();
  }
  // All of the file's runs, once the thread has gathered them.
  const TIndexBuilder& Finish() {
    Hand();
    WaitIdle();
    return builder_;
  }

 private:
  static constexpr size_t kBatch = 4096;
  struct TBatch {
    struct TNote {
      uint64_t row;
      uint32_t at, size;
    };
    std::vector<TNote> rows;
    std::string keys;
  };
  void Hand() {
    if (filling_.rows.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    // At most two batches wait: the store thread never runs far ahead.
    changed_.wait(lock, [&] { return queue_.size() < 2; });
    queue_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_ = TBatch();
    }
    filling_.rows.clear();
    filling_.keys.clear();
    changed_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      TBatch batch = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      for (const TBatch::TNote& n : batch.rows)
        builder_.Add(n.row, std::string_view(batch.keys).substr(n.at, n.size));
      lock.lock();
      busy_ = false;
      spare_.push_back(std::move(batch));
      changed_.notify_all();
    }
  }

  TIndexBuilder builder_;
  TBatch filling_;
  std::deque<TBatch> queue_;
  std::vector<TBatch> spare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false, stopping_ = false;
  std::thread thread_;
};
