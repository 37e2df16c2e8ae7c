#include "JpegEncode.h"

#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "Fsn2Jpg.h"
#include "Glyphs5x7.h"

namespace {

constexpr int kQuality = 90;

struct TErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TErrorJump*>(cinfo->err)->jump, 1);
}

// libjpeg's output goes through a small buffer into a vector the encoder's
// caller owns, so that whatever way libjpeg gives up, the bytes so far are
// freed once, by the vector.
struct TVectorDest {
  jpeg_destination_mgr pub;
  std::vector<unsigned char>* out;
  size_t limit;
  JOCTET buffer[4096];
};

TVectorDest* DestOf(j_compress_ptr cinfo) { return reinterpret_cast<TVectorDest*>(cinfo->dest); }

// Appends `n` bytes of the buffer to the output; false when it cannot grow.
bool Append(TVectorDest* dest, size_t n) {
  if (dest->out->size() + n > dest->limit) return false;
  try {
    dest->out->insert(dest->out->end(), dest->buffer, dest->buffer + n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void InitDest(j_compress_ptr cinfo) {
  TVectorDest* dest = DestOf(cinfo);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean EmptyDest(j_compress_ptr cinfo) {
  TVectorDest* dest = DestOf(cinfo);
  if (!Append(dest, sizeof dest->buffer)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  InitDest(cinfo);
  return TRUE;
}

void TermDest(j_compress_ptr cinfo) {
  TVectorDest* dest = DestOf(cinfo);
  if (!Append(dest, sizeof dest->buffer - dest->pub.free_in_buffer))
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
}

}  // namespace

bool EncodeGray(const TGray& gray, std::vector<unsigned char>& out, const TEncodeFaults* faults) {
  out.clear();
  jpeg_compress_struct cinfo{};
  TErrorJump err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnJpegError;
  TVectorDest dest{};
  dest.pub.init_destination = InitDest;
  dest.pub.empty_output_buffer = EmptyDest;
  dest.pub.term_destination = TermDest;
  dest.out = &out;
  dest.limit = faults ? faults->outputLimit : SIZE_MAX;
  const int failAt = faults ? faults->errorAfterRows : -1;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    out.clear();
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.pub;
  cinfo.image_width = static_cast<JDIMENSION>(gray.width);
  cinfo.image_height = static_cast<JDIMENSION>(gray.height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    if (static_cast<int>(cinfo.next_scanline) == failAt) ERREXIT(&cinfo, JERR_FILE_WRITE);
    JSAMPROW row = const_cast<JSAMPROW>(&gray.pixels[cinfo.next_scanline * gray.width]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

namespace {

uint32_t Word(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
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

}  // namespace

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

