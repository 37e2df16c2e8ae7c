#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace {

// read(2) and write(2) move at most about 2 GiB at a time.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;

bool WriteAll(int fd, const void* data, uint64_t length, int& error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t put =
        ::write(fd, bytes + done, static_cast<size_t>(std::min(length - done, kMaxChunk)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<uint64_t>(put);
  }
  return true;
}

}  // namespace

TFileReader::~TFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

TReadResult TFileReader::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  why_ = {};
  // The path's type first: anything but a regular file is turned down
  // without being opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why_.error = errno;
    return TReadResult::CannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    why_.type = st.st_mode & S_IFMT;
    return TReadResult::NotRegular;
  }
  // The path may lead elsewhere by the time it is opened, so the descriptor's
  // type is checked again. O_NONBLOCK keeps the open of a FIFO put there
  // meanwhile from waiting for a writer; it changes nothing for a regular file.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    why_.error = errno;
    return TReadResult::CannotOpen;
  }
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) {
    why_.error = errno;
    return TReadResult::CannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    why_.type = st.st_mode & S_IFMT;
    return TReadResult::NotRegular;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return TReadResult::Ok;
}

bool TFileReader::Read(void* dst, uint64_t count) { return ReadLoop(dst, count, nullptr); }

bool TFileReader::ReadAt(uint64_t offset, void* dst, uint64_t count) {
  return ReadLoop(dst, count, &offset);
}

bool TFileReader::ReadLoop(void* dst, uint64_t count, const uint64_t* offset) {
  auto* bytes = static_cast<unsigned char*>(dst);
  uint64_t done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min(count - done, kMaxChunk));
    const ssize_t got = offset
                            ? ::pread(fd_, bytes + done, chunk, static_cast<off_t>(*offset + done))
                            : ::read(fd_, bytes + done, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      why_.error = errno;
      return false;
    }
    if (got == 0) {
      why_.error = 0;  // the file ended before its size
      return false;
    }
    done += static_cast<uint64_t>(got);
  }
  return true;
}

bool AddressableSize(uint64_t size) {
  return size <= static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

namespace {

// Opens `path` for the whole-file readers, with the reason of a failure.
TReadResult OpenToRead(const std::string& path, TFileReader& file, TReadWhy& reason) {
  reason = {};
  const TReadResult r = file.Open(path);
  if (r != TReadResult::Ok) reason = file.Why();
  return r;
}

}  // namespace

TReadResult ReadWholeFile(const std::string& path, TFileBuffer& out, TReadWhy* why) {
  out = TFileBuffer{};
  TFileReader file;
  TReadWhy ignored;
  TReadWhy& reason = why ? *why : ignored;
  if (const TReadResult r = OpenToRead(path, file, reason); r != TReadResult::Ok) return r;
  const uint64_t size = file.Size();
  if (size == 0) return TReadResult::Ok;
  if (!AddressableSize(size)) return TReadResult::TooLarge;
  // Not zero-filled: a read that stops early is a failure, not a tail of zeros.
  std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
  if (!data) return TReadResult::NoMemory;
  if (!file.Read(data.get(), size)) {
    reason = file.Why();
    return TReadResult::ShortRead;
  }
  out.data = std::move(data);
  out.length = size;
  return TReadResult::Ok;
}

TReadResult ReadFileHead(const std::string& path, size_t maxBytes, std::vector<unsigned char>& head,
                         uint64_t& size, TReadWhy* why) {
  head.clear();
  size = 0;
  TFileReader file;
  TReadWhy ignored;
  TReadWhy& reason = why ? *why : ignored;
  if (const TReadResult r = OpenToRead(path, file, reason); r != TReadResult::Ok) return r;
  size = file.Size();
  head.resize(static_cast<size_t>(std::min<uint64_t>(size, maxBytes)));
  if (!file.Read(head.data(), head.size())) {
    reason = file.Why();
    head.clear();
    return TReadResult::ShortRead;
  }
  return TReadResult::Ok;
}

bool WriteWholeFile(const std::string& path, const void* data, uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  int error = 0;
  const bool ok = WriteAll(fd, data, length, error);
  // A failing close can be the first word of a failed write (NFS, full disk).
  return ::close(fd) == 0 && ok;
}

TAtomicFileWriter::~TAtomicFileWriter() { Discard(); }

bool TAtomicFileWriter::Fail(int error) {
  if (error_ == 0) error_ = error;
  Discard();
  return false;
}

void TAtomicFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool TAtomicFileWriter::Open(const std::string& path) {
  Discard();
  error_ = 0;
  path_ = path;
  // Only a regular file is ever replaced: a rename would put the new file in
  // the place of a link or a device node as readily as in that of a file.
  struct stat st {};
  bool existing = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(kTargetNotRegular);
    existing = true;
  } else if (errno != ENOENT) {
    return Fail(errno);
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; fd_ < 0 && attempt < 64; ++attempt) {
    const std::string temp = path + "." + std::to_string(::getpid()) + "." +
                             std::to_string(serial.fetch_add(1)) + ".part";
    // O_EXCL: never write through a file or link someone else put there.
    fd_ =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd_ >= 0)
      temp_ = temp;
    else if (errno != EEXIST)
      return Fail(errno);
  }
  if (fd_ < 0) return Fail(EEXIST);
  if (existing && ::fchmod(fd_, st.st_mode & 07777) != 0) return Fail(errno);
  return true;
}

bool TAtomicFileWriter::Write(const void* data, uint64_t length) {
  if (fd_ < 0) return Fail(error_ ? error_ : EBADF);
  int error = 0;
  return WriteAll(fd_, data, length, error) || Fail(error);
}

bool TAtomicFileWriter::Commit() {
  if (fd_ < 0) return Fail(error_ ? error_ : EBADF);
  // On disk before the name points at it: after a crash the target holds the
  // old file or the new one, never an empty one. A failing fsync or close
  // can also be the first word of a failed write (NFS, a full disk).
  if (::fsync(fd_) != 0) return Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
  temp_.clear();
  return true;
}

bool WriteFileAtomically(const std::string& path, const void* data, uint64_t length, int* error) {
  TAtomicFileWriter file;
  const bool ok = file.Open(path) && file.Write(data, length) && file.Commit();
  if (error) *error = file.Error();
  return ok;
}

std::string WriteFailureText(int error) {
  if (error == kTargetNotRegular)
    return "something other than a regular file is there, and it is left as it is";
  return std::strerror(error);
}

std::string ReadFailureText(TReadResult result, const TReadWhy& why) {
  switch (result) {
    case TReadResult::Ok:
      return "read";
    case TReadResult::CannotOpen:
      return std::string("cannot be opened: ") + std::strerror(why.error);
    case TReadResult::NotRegular:
      switch (why.type) {
        case S_IFDIR:
          return "is a folder, not a regular file";
        case S_IFIFO:
          return "is a FIFO (named pipe), not a regular file";
        case S_IFCHR:
          return "is a character device, not a regular file";
        case S_IFBLK:
          return "is a block device, not a regular file";
        case S_IFSOCK:
          return "is a socket, not a regular file";
      }
      return "is not a regular file";
    case TReadResult::ShortRead:
      if (why.error)
        return std::string("could not be read to its end: ") + std::strerror(why.error);
      return "ended before its size was read (it shrank while being read)";
    case TReadResult::TooLarge:
    case TReadResult::NoMemory:
      return ReadResultText(result);
  }
  return "unknown";
}

const char* ReadResultText(TReadResult result) {
  switch (result) {
    case TReadResult::Ok:
      return "read";
    case TReadResult::CannotOpen:
      return "cannot be opened";
    case TReadResult::NotRegular:
      return "is not a regular file";
    case TReadResult::ShortRead:
      return "could not be read to its end";
    case TReadResult::TooLarge:
      return "is too large to load";
    case TReadResult::NoMemory:
      return "does not fit in memory";
  }
  return "unknown";
}
