// The stored form of a serial picture. An FSN picture is 384 column words of
// which most are blank (no ink in any row); the archive keeps a 48-byte map
// of the words that hold ink followed by those words, which makes a real
// sorter's picture about a third of its size and the import that much
// lighter. A picture that would not shrink is kept as it is, as is every
// grayscale picture.
#pragma once

#include <string>
#include <string_view>

// `picture` as stored: for an FSN picture (1536 bytes) its packed form when
// shorter, for anything else the bytes themselves. Uses `scratch`.
std::string_view PackPicture(std::string_view picture, bool grayscale, std::string& scratch);

// The picture from its stored form; false when the bytes are no stored form.
bool UnpackPicture(std::string_view stored, bool grayscale, std::string& picture);

// Stored pictures kept together, a block of up to kPicturesPerBlock of them
// in one value: an archive then takes one row per block rather than one per
// note. A block is a 16-bit count, the 16-bit sizes of its 64 slots (0 past
// the count), then the pictures one after the other (all little-endian).
inline constexpr unsigned kPicturesPerBlock = 64;

class TPictureBlock {
 public:
  TPictureBlock() { Clear(); }
  // Adds a stored picture (at most 65535 bytes); its slot in the block.
  unsigned Add(std::string_view stored);
  unsigned Count() const { return count_; }
  bool Full() const { return count_ == kPicturesPerBlock; }
  // The block's bytes, valid until the next change.
  std::string_view Bytes() const { return bytes_; }
  void Clear();

 private:
  unsigned count_ = 0;
  std::string bytes_;
};

// The stored picture in `slot` of a block; false when the block is damaged
// or has no such slot.
bool PictureInBlock(std::string_view block, unsigned slot, std::string_view& stored);
