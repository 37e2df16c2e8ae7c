// A small 5 x 7 pixel font of digits, capital letters and a few signs: enough
// to draw serial numbers into sample pictures and to letter the converter's
// "unreadable" placeholder.
#pragma once

#include <cstdint>

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// The seven rows of the glyph for `c`, top row first; bit 4 of a row is its
// leftmost pixel. Lower-case letters use the capitals; a character outside the
// set gives '?'.
const uint8_t* Glyph5x7(char c);
