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
  NotRegular,  // a directory, FIFO, socket or device: never read, never waited on
  ShortRead,   // the file delivered fewer bytes than its size (it shrank, or an I/O error)
  TooLarge,    // larger than this process can address
  NoMemory,    // the buffer could not be allocated
};

// A short English description of a read result, for messages.
const char* ReadResultText(TReadResult result);

// One open regular file, read front to back. The size is taken from the open
// descriptor, so the file that was sized is the file that is read even if its
// path is renamed or replaced meanwhile.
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

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct TFileBuffer {
  std::unique_ptr<unsigned char[]> data;  // null when length is 0
  uint64_t length = 0;
};

// Reads the file at `path` into one new buffer. On anything but Ok, `out` is
// left empty.
[[nodiscard]] TReadResult ReadWholeFile(const std::string& path, TFileBuffer& out);

// Reads at most `maxBytes` from the start of a regular file and tells the
// file's whole size: enough to say what a file is without loading it.
[[nodiscard]] TReadResult ReadFileHead(const std::string& path, size_t maxBytes,
                                       std::vector<unsigned char>& head, uint64_t& size);

// Creates or truncates the file at `path` and writes `length` bytes to it.
// Returns false when the file could not be created or written completely.
[[nodiscard]] bool WriteWholeFile(const std::string& path, const void* data, uint64_t length);

// True when a buffer of `size` bytes can be asked for at all.
bool AddressableSize(uint64_t size);
