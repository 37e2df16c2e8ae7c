#include "Fsn2Jpg.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "JpegEncode.h"

namespace {

// Puts the finished file `temp` in the place of `path` in one step.
//
// Where a picture is already there, the two are exchanged and the old one is
// removed: ext4 flushes a file renamed over another to disk on the spot
// (a guard for documents saved without fsync), which costs a picture cell
// ten times what the conversion does, and a picture that lasts until the next
// paint has no use for it. Elsewhere, or where the file system cannot
// exchange, a plain rename does the same job.
bool Replace(const char* temp, const char* path) {
  struct stat st{};
  if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
    ::unlink(temp);  // now the old picture
    return true;
  }
  return ::rename(temp, path) == 0;
}

// Writes `bytes` to a new temporary file beside `path` and renames it over
// `path`, so a reader finds either the old picture or the whole new one.
int WriteAtomically(const char* path, const std::vector<unsigned char>& bytes) {
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 64; ++attempt) {
    temp = std::string(path) + "." + std::to_string(::getpid()) + "." +
           std::to_string(serial.fetch_add(1)) + ".part";
    // O_EXCL: never write through a file or link someone else put there.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      ok = false;
    else
      done += static_cast<size_t>(put);
  }
  ok = (::close(fd) == 0) && ok;
  if (ok && Replace(temp.c_str(), path)) return 0;
  const int saved = errno;
  ::unlink(temp.c_str());
  errno = saved;
  return -1;
}

int Convert(const char* path, const TGray& gray) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  std::vector<unsigned char> jpeg;
  if (!EncodeGray(gray, jpeg)) {
    errno = EIO;
    return -1;
  }
  return WriteAtomically(path, jpeg);
}

}  // namespace

extern "C" int MyConvert2Jpeg(const char* path, const unsigned char* image) {
  if (!image) {
    errno = EINVAL;
    return -1;
  }
  return Convert(path, FsnPicture(image));
}

extern "C" int MyConvert2GrayJpeg(const char* path, const unsigned char* image) {
  if (!image) {
    errno = EINVAL;
    return -1;
  }
  return Convert(path, GrayPicture(image));
}
