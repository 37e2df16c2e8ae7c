/*
 * Packs pictures by dropping their zero words, and gathers stored pictures into blocks with a
 * fixed header. Packing and unpacking walk the words in the same order, so the map alone says
 * where each kept word belongs. Blocks treat pictures as opaque bytes found by summing sizes.
 */
#include "PicturePack.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr size_t kFsnBytes = 1536, kWords = kFsnBytes / 4, kMapBytes = kWords / 8;
}

// The result views either `picture` or `scratch`, so both must outlive it unchanged.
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
    // Keeps packed forms at 1532 bytes or less (371 words), so a length of 1536 always tells
    // UnpackPicture the picture is raw.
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
  // Bytes left over mean the map and the words disagree.
  return at == stored.size();
}

namespace {
constexpr size_t kBlockHeader = 2 + 2 * kPicturesPerBlock;

void Put16(char* at, size_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>(v >> 8 & 0xff);
}
size_t Get16(std::string_view bytes, size_t at) {
  return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
}  // namespace

void TPictureBlock::Clear() {
  count_ = 0;
  bytes_.assign(kBlockHeader, '\0');
}

// Call only while Full() is false: a 65th size would land at offset 130, on the first picture's
// bytes.
unsigned TPictureBlock::Add(std::string_view stored) {
  const unsigned slot = count_++;
  Put16(bytes_.data(), count_);
  Put16(bytes_.data() + 2 + 2 * slot, stored.size());
  bytes_.append(stored);
  return slot;
}

bool PictureInBlock(std::string_view block, unsigned slot, std::string_view& stored) {
  if (block.size() < kBlockHeader) return false;
  const size_t count = Get16(block, 0);
  if (slot >= count || count > kPicturesPerBlock) return false;
  size_t at = kBlockHeader;
  for (unsigned i = 0; i < slot; ++i) at += Get16(block, 2 + 2 * i);
  const size_t size = Get16(block, 2 + 2 * slot);
  // Checking `at` first keeps the unsigned subtraction from wrapping.
  if (at > block.size() || size > block.size() - at) return false;
  stored = block.substr(at, size);
  return true;
}
