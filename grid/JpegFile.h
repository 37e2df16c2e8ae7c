// Reading the converter's JPEG back: libjpeg decoding into plain RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TDecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, row by row from the top
};

enum class TJpegResult {
  Ok,
  CannotRead,  // no file at the path, or it cannot be read
  NotJpeg,     // the bytes are not a JPEG picture libjpeg can decode
};

// Decodes JPEG bytes; on failure `out` is left empty.
TJpegResult DecodeJpeg(const unsigned char* data, size_t size, TDecodedImage& out);

// Reads the whole file at `path` and decodes it.
TJpegResult DecodeJpegFile(const std::string& path, TDecodedImage& out);
