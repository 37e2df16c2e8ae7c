// A grayscale picture as a PNG file: lossless, 8 bits a pixel, zlib's deflate.
#pragma once

#include <string>

#include "JpegEncode.h"

// The PNG of `gray`; empty when it cannot be made.
std::string EncodePng(const TGray& gray);
