#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <new>

namespace {

// read(2) and write(2) move at most about 2 GiB at a time.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;

}  // namespace

TFileReader::~TFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

TReadResult TFileReader::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  size_ = 0;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it changes
  // nothing for a regular file.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) return TReadResult::CannotOpen;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return TReadResult::CannotOpen;
  if (!S_ISREG(st.st_mode)) return TReadResult::NotRegular;
  size_ = static_cast<uint64_t>(st.st_size);
  return TReadResult::Ok;
}

bool TFileReader::Read(void* dst, uint64_t count) {
  auto* bytes = static_cast<unsigned char*>(dst);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::read(fd_, bytes + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

bool AddressableSize(uint64_t size) {
  return size <= static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

TReadResult ReadWholeFile(const std::string& path, TFileBuffer& out) {
  out = TFileBuffer{};
  TFileReader file;
  if (const TReadResult r = file.Open(path); r != TReadResult::Ok) return r;
  const uint64_t size = file.Size();
  if (size == 0) return TReadResult::Ok;
  if (!AddressableSize(size)) return TReadResult::TooLarge;
  // Not zero-filled: a read that stops early is a failure, not a tail of zeros.
  std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
  if (!data) return TReadResult::NoMemory;
  if (!file.Read(data.get(), size)) return TReadResult::ShortRead;
  out.data = std::move(data);
  out.length = size;
  return TReadResult::Ok;
}

TReadResult ReadFileHead(const std::string& path, size_t maxBytes, std::vector<unsigned char>& head,
                         uint64_t& size) {
  head.clear();
  size = 0;
  TFileReader file;
  if (const TReadResult r = file.Open(path); r != TReadResult::Ok) return r;
  size = file.Size();
  head.resize(static_cast<size_t>(std::min<uint64_t>(size, maxBytes)));
  if (!file.Read(head.data(), head.size())) {
    head.clear();
    return TReadResult::ShortRead;
  }
  return TReadResult::Ok;
}

bool WriteWholeFile(const std::string& path, const void* data, uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t done = 0;
  bool ok = true;
  while (ok && done < length) {
    const ssize_t put =
        ::write(fd, bytes + done, static_cast<size_t>(std::min(length - done, kMaxChunk)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      ok = false;
    else
      done += static_cast<uint64_t>(put);
  }
  // A failing close can be the first word of a failed write (NFS, full disk).
  return ::close(fd) == 0 && ok;
}

const char* ReadResultText(TReadResult result) {
  switch (result) {
    case TReadResult::Ok: return "read";
    case TReadResult::CannotOpen: return "cannot be opened";
    case TReadResult::NotRegular: return "is not a regular file";
    case TReadResult::ShortRead: return "could not be read to its end";
    case TReadResult::TooLarge: return "is too large to load";
    case TReadResult::NoMemory: return "does not fit in memory";
  }
  return "unknown";
}
