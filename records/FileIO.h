// Whole-file input and output: every file the program reads or writes goes
// through these routines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TReadResult {
  Ok,          // the whole file is in the buffer (an empty file gives length 0, no buffer)
  CannotOpen,  // missing, no permission, a loop of links, ...
  NotRegular,  // a directory, FIFO, socket or device: never opened, never waited on
  ShortRead,   // the file delivered fewer bytes than its size (it shrank, or an I/O error)
  TooLarge,    // larger than this process can address
  NoMemory,    // the buffer could not be allocated
};

// A short English description of a read result, for messages.
const char* ReadResultText(TReadResult result);

// Why a read did not succeed, for messages: the system's error number where
// it gave one (0 when a file simply ended early), and the file type bits of
// st_mode where the path is not a regular file.
struct TReadWhy {
  int error = 0;
  uint32_t type = 0;
};

// The reason in words: "no such file or directory", "permission denied",
// "a directory, not a regular file", "it ended before its size was read", ...
std::string ReadFailureText(TReadResult result, const TReadWhy& why);

// One open regular file, read front to back. The path is looked at with
// stat(2) first, and only a regular file is opened at all: opening a device
// can do things, and a FIFO would wait for a writer. The size is then taken
// from the open descriptor, whose type is checked again, so the file that was
// sized is the file that is read even if its path is renamed or replaced
// meanwhile.
class TFileReader {
 public:
  TFileReader() = default;
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;
  ~TFileReader();

  // Opens `path` if it is a regular file. A FIFO is never waited on.
  [[nodiscard]] TReadResult Open(const std::string& path);
  uint64_t Size() const { return size_; }
  // Reads the next `count` bytes; false when the file ends early or fails.
  [[nodiscard]] bool Read(void* dst, uint64_t count);
  // Reads `count` bytes at `offset`, wherever the next Read would start;
  // false when the file ends before them or fails.
  [[nodiscard]] bool ReadAt(uint64_t offset, void* dst, uint64_t count);
  // Why the last Open or Read failed.
  const TReadWhy& Why() const { return why_; }

 private:
  // Reads `count` bytes at the file position, or at `*offset` when given.
  bool ReadLoop(void* dst, uint64_t count, const uint64_t* offset);
  int fd_ = -1;
  uint64_t size_ = 0;
  TReadWhy why_;
};

struct TFileBuffer {
  std::unique_ptr<unsigned char[]> data;  // null when length is 0
  uint64_t length = 0;
};

// Reads the file at `path` into one new buffer. On anything but Ok, `out` is
// left empty and `why`, if given, says why.
[[nodiscard]] TReadResult ReadWholeFile(const std::string& path, TFileBuffer& out,
                                        TReadWhy* why = nullptr);

// Reads at most `maxBytes` from the start of a regular file and tells the
// file's whole size: enough to say what a file is without loading it.
[[nodiscard]] TReadResult ReadFileHead(const std::string& path, size_t maxBytes,
                                       std::vector<unsigned char>& head, uint64_t& size,
                                       TReadWhy* why = nullptr);

// Creates or truncates the file at `path` and writes `length` bytes to it.
// Returns false when the file could not be created or written completely.
// For scratch files; outputs go through TAtomicFileWriter.
[[nodiscard]] bool WriteWholeFile(const std::string& path, const void* data, uint64_t length);

// The error a TAtomicFileWriter gives when something other than a regular
// file (a folder, a link, a device, ...) is at its path: that is never
// replaced. Not an errno value.
inline constexpr int kTargetNotRegular = -1;

// The reason for a failed write in words: strerror's text, or the one for
// kTargetNotRegular.
std::string WriteFailureText(int error);

// A file put in place in one step. The bytes go to a new temporary file in
// the target's folder, which is flushed to disk and renamed over the target
// only when every byte and the close succeeded. Until Commit, and after any
// failure, the target is as it was and the temporary file is removed: a full
// disk never leaves half a file where a whole one is expected. A regular file
// at the target keeps its permission bits.
class TAtomicFileWriter {
 public:
  TAtomicFileWriter() = default;
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
  ~TAtomicFileWriter();  // discards what was not committed

  [[nodiscard]] bool Open(const std::string& path);
  [[nodiscard]] bool Write(const void* data, uint64_t length);
  // Puts the file in place; false (and the target untouched) on any failure,
  // including one of an earlier Write.
  [[nodiscard]] bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Discard();
  // The errno of the first failure, or kTargetNotRegular; 0 when none.
  int Error() const { return error_; }

 private:
  bool Fail(int error);
  std::string path_, temp_;
  int fd_ = -1;
  int error_ = 0;
};

// `length` bytes written to `path` through a TAtomicFileWriter. On failure
// `error`, if given, receives its Error().
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const void* data, uint64_t length,
                                       int* error = nullptr);

// True when a buffer of `size` bytes can be asked for at all.
bool AddressableSize(uint64_t size);
