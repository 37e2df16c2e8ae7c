#include "PicturePack.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr size_t kFsnBytes = 1536, kWords = kFsnBytes / 4, kMapBytes = kWords / 8;
}

std::string_view PackPicture(std::string_view picture, bool grayscale, std::string& scratch) {
  if (grayscale || picture.size() != kFsnBytes) return picture;
  scratch.resize(kFsnBytes);
  char* out = scratch.data();
  std::memset(out, 0, kMapBytes);
  size_t size = kMapBytes;
  for (size_t w = 0; w < kWords; ++w) {
    uint32_t word;
    std::memcpy(&word, picture.data() + w * 4, 4);
    if (!word) continue;
    if (size + 4 >= kFsnBytes) return picture;  // would not shrink
    out[w / 8] = static_cast<char>(out[w / 8] | (1 << (w % 8)));
    std::memcpy(out + size, &word, 4);
    size += 4;
  }
  return std::string_view(out, size);
}

bool UnpackPicture(std::string_view stored, bool grayscale, std::string& picture) {
  if (grayscale || stored.size() == kFsnBytes) {
    picture.assign(stored);
    return true;
  }
  if (stored.size() < kMapBytes) return false;
  picture.assign(kFsnBytes, '\0');
  size_t at = kMapBytes;
  for (size_t w = 0; w < kWords; ++w) {
    if (!(static_cast<unsigned char>(stored[w / 8]) >> (w % 8) & 1)) continue;
    if (at + 4 > stored.size()) return false;
    std::memcpy(picture.data() + w * 4, stored.data() + at, 4);
    at += 4;
  }
  return at == stored.size();
}
