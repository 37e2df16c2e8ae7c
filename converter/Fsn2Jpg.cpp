#include "Fsn2Jpg.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>

#include "Glyphs5x7.h"

namespace {

constexpr int kQuality = 90;

struct TGray {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // row by row, 0 black, 255 white
};

struct TErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TErrorJump*>(cinfo->err)->jump, 1);
}

// Encodes a grayscale picture into memory; false if libjpeg gave up.
bool EncodeGray(const TGray& gray, std::vector<unsigned char>& out) {
  jpeg_compress_struct cinfo;
  TErrorJump err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnJpegError;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = static_cast<JDIMENSION>(gray.width);
  cinfo.image_height = static_cast<JDIMENSION>(gray.height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&gray.pixels[cinfo.next_scanline * gray.width]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(mem, mem + memSize);
  std::free(mem);
  return true;
}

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

uint32_t Word(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

TGray FsnPicture(const unsigned char* image) {
  TGray g;
  g.width = 12 * 32;
  g.height = 32;
  g.pixels.resize(static_cast<size_t>(g.width) * g.height);
  uint32_t columns[12 * 32];
  for (int x = 0; x < g.width; ++x) columns[x] = Word(image + x * 4);
  // Row by row, so the picture is written in order: bit 31 is the top row.
  unsigned char* out = g.pixels.data();
  for (int y = 0; y < 32; ++y) {
    const int shift = 31 - y;
    for (int x = 0; x < g.width; ++x)
      *out++ = static_cast<unsigned char>(((columns[x] >> shift) & 1u) - 1u);  // ink 0, else 255
  }
  return g;
}

// A small framed picture that reads UNREADABLE, for grayscale data whose
// header makes no sense.
TGray UnreadablePicture() {
  static constexpr char kText[] = "UNREADABLE";
  constexpr int kScale = 2, kPad = 4, kAdvance = (kGlyphWidth + 1) * kScale;
  TGray g;
  g.width = 2 * kPad + (static_cast<int>(sizeof kText) - 1) * kAdvance - kScale;
  g.height = 2 * kPad + kGlyphHeight * kScale;
  g.pixels.assign(static_cast<size_t>(g.width) * g.height, 255);
  auto set = [&](int x, int y, unsigned char v) { g.pixels[static_cast<size_t>(y) * g.width + x] = v; };
  for (int x = 0; x < g.width; ++x) set(x, 0, 96), set(x, g.height - 1, 96);
  for (int y = 0; y < g.height; ++y) set(0, y, 96), set(g.width - 1, y, 96);
  for (int k = 0; kText[k]; ++k) {
    const uint8_t* rows = Glyph5x7(kText[k]);
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx)
        if (rows[gy] & (0x10 >> gx))
          for (int sy = 0; sy < kScale; ++sy)
            for (int sx = 0; sx < kScale; ++sx)
              set(kPad + k * kAdvance + gx * kScale + sx, kPad + gy * kScale + sy, 0);
  }
  return g;
}

TGray GrayPicture(const unsigned char* image) {
  const int width = image[0] | image[1] << 8;
  const int height = image[2] | image[3] << 8;
  // 64-bit: two 16-bit sides multiply past an int.
  if (width < 1 || height < 1 ||
      static_cast<int64_t>(width) * height > GRAY_SERIAL_IMAGE_BYTES - 4)
    return UnreadablePicture();
  // As tall as fits a 32-pixel row, by a whole factor; a taller picture stays as it is.
  const int scale = height < 32 ? 32 / height : 1;
  TGray g;
  g.width = width * scale;
  g.height = height * scale;
  g.pixels.resize(static_cast<size_t>(g.width) * g.height);
  const unsigned char* samples = image + 4;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      g.pixels[static_cast<size_t>(y) * g.width + x] = samples[(y / scale) * width + x / scale];
  return g;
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
