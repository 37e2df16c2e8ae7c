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
