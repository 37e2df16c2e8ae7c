/*
 * Turns a grayscale picture into a complete PNG held in a string. EncodePng checks the size, lays
 * out the rows, compresses them with zlib and writes the signature and three chunks in order.
 * PutChunk frames each chunk, using PutBig32 for its numbers. An empty string means failure.
 */
#include "Png.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

void PutBig32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, since the CRC covers the type and the data but not the
  // length.
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                          static_cast<uInt>(out.size() - start));
  PutBig32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string EncodePng(const TGray& gray) {
  // Both sides are widened before multiplying, so a large width times height does not overflow
  // int.
  if (gray.width <= 0 || gray.height <= 0 ||
      gray.pixels.size() != static_cast<size_t>(gray.width) * static_cast<size_t>(gray.height))
    return {};
  // Each row behind its filter byte, 0: none.
  std::vector<unsigned char> raw;
  raw.reserve(gray.pixels.size() + static_cast<size_t>(gray.height));
  for (int y = 0; y < gray.height; ++y) {
    raw.push_back(0);
    const auto row = gray.pixels.begin() + static_cast<ptrdiff_t>(y) * gray.width;
    raw.insert(raw.end(), row, row + gray.width);
  }
  // Goes in as the room available, the worst case for this input, and comes back from compress2 as
  // the bytes used; the resize below then drops the rest.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(),
                static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(gray.width));
  PutBig32(header, static_cast<uint32_t>(gray.height));
  header += '\x08';  // bits a sample
  header += '\x00';  // grayscale
  header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}
