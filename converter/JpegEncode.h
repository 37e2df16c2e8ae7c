// The converter's inside: the pictures it draws from a record's field and the
// JPEG encoder. Built into libfsn2jpg; the tests link it on its own to reach
// the encoder's error path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TGray {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // row by row, 0 black, 255 white
};

// The picture of an FSN-family SerialImage (1536 bytes): 384 x 32.
TGray FsnPicture(const unsigned char* image);
// The picture of a grayscale SerialImage (580 bytes), scaled up, or the
// UNREADABLE placeholder.
TGray GrayPicture(const unsigned char* image);

// Failures the tests make the encoder run into.
struct TEncodeFaults {
  int errorAfterRows = -1;        // libjpeg gives up once this many rows are in (-1: never)
  size_t outputLimit = SIZE_MAX;  // the output cannot grow past this, as if memory ran out
};

// Encodes a grayscale picture into `out`. False, with `out` empty, when
// libjpeg gave up or the output could not grow.
bool EncodeGray(const TGray& gray, std::vector<unsigned char>& out,
                const TEncodeFaults* faults = nullptr);
