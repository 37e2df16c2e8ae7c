#include "JpegFile.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "FileIO.h"

namespace {

struct TErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg's own error exit ends the process; come back here instead.
void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TErrorJump*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

// Pictures larger than this are not serial numbers; refuse them rather than
// allocate whatever a corrupt header asks for.
constexpr unsigned long kMaxPixels = 16u * 1024 * 1024;

}  // namespace

TJpegResult DecodeJpeg(const unsigned char* data, size_t size, TDecodedImage& out) {
  out = TDecodedImage{};
  if (!data || size == 0) return TJpegResult::NotJpeg;
  jpeg_decompress_struct cinfo;
  TErrorJump err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnJpegError;
  err.base.emit_message = Quiet;
  TDecodedImage image;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return TJpegResult::NotJpeg;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      static_cast<unsigned long>(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return TJpegResult::NotJpeg;
  }
  // The converter writes grayscale pictures: decode those as one channel,
  // which is a third of the work, and spread the samples out afterwards.
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  image.width = static_cast<int>(cinfo.output_width);
  image.height = static_cast<int>(cinfo.output_height);
  const size_t channels = gray ? 1 : 3;
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &image.rgb[static_cast<size_t>(cinfo.output_scanline) * image.width * channels];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (gray) {
    // Backwards, so no sample is overwritten before it is spread.
    for (size_t i = static_cast<size_t>(image.width) * image.height; i-- > 0;) {
      const uint8_t v = image.rgb[i];
      image.rgb[3 * i] = image.rgb[3 * i + 1] = image.rgb[3 * i + 2] = v;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out = std::move(image);
  return TJpegResult::Ok;
}

TJpegResult DecodeJpegFile(const std::string& path, TDecodedImage& out) {
  out = TDecodedImage{};
  TFileBuffer file;
  if (ReadWholeFile(path, file) != TReadResult::Ok) return TJpegResult::CannotRead;
  if (file.length == 0) return TJpegResult::NotJpeg;
  return DecodeJpeg(file.data.get(), static_cast<size_t>(file.length), out);
}
