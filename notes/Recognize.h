// Recognition: which variant a file is, from its size and its first bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileIO.h"
#include "Loaders.h"

struct TRecognition {
  TReadResult read = TReadResult::Ok;  // anything else: the file could not be looked at
  TReadWhy why;                        // and why
  uint64_t size = 0;
  bool known = false;  // exactly one variant is left
  TVariant variant = TVariant::Standard;
  std::vector<TVariant> candidates;  // the variants left; more than one when not known
};

// How many bytes of a file's start recognition looks at.
inline constexpr size_t kRecognitionHeadSize = 512;

// Reads `count` bytes at `offset` of the file being recognised into `dst`;
// false when they cannot be read.
using TRecordSource = std::function<bool(uint64_t offset, unsigned char* dst, size_t count)>;

// Recognises a file of `size` bytes whose first min(size, 512) bytes are
// `head` (zeros after them), reading its records through `records` when they
// must decide.
//
// An FSN header (start units 20, 10, 7, 26) names its layout version (1: 2014,
// 2: 2018) and its picture flag (0x2E with pictures, 0x2D without); these
// narrow the variants first; the picture-less and 2018 layouts need them.
// Then every variant's size rule must hold exactly (the Bank of China file's
// too), and where several still fit, a header count that agrees with the size
// picks one. The grayscale file is only taken with an agreeing count. Where
// several layouts are still left, a sample of records read at each layout's
// size decides, if they read as records of only some of them. A file without
// an FSN header whose size is a multiple of 1644 may be real-time; an empty
// file is a real-time file of no notes.
TRecognition Recognize(const unsigned char* head, uint64_t size, const TRecordSource& records = {});

// Reads the file's start (never a non-regular file), and where needed a few
// of its records, and recognises it.
TRecognition RecognizeFile(const std::string& path);

// Records read from a file held in memory.
TRecordSource MemoryRecords(const unsigned char* data, uint64_t size);

// "standard, zh" for a list of variants.
std::string VariantList(const std::vector<TVariant>& variants);
