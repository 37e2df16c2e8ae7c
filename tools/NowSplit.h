// The NOW file analysis: a .now file may hold standard (1644-byte) or Bank of
// China (1708-byte) records behind its 32-byte header. The analysis cuts the
// file where the header's record count of each size would end and writes the
// pieces as four files, for the operator to open with the matching loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileIO.h"

// The four outputs, in the order they are written.
inline constexpr const char* kNowOutputNames[4] = {"stand.fsn", "stand_left.fsn", "zh.fsn",
                                                   "zh_left.fsn"};

enum class TNowSplitStatus {
  Ok,            // all four files written
  Unreadable,    // the input could not be read; nothing written
  TooShort,      // the input is shorter than the 32-byte header; nothing written
  WriteFailed,   // every output was tried; those in `failed` could not be written
};

struct TNowSplitResult {
  TNowSplitStatus status = TNowSplitStatus::Ok;
  uint64_t inputLength = 0;
  uint32_t recordCount = 0;          // the header's count
  uint64_t standardCut = 0;          // where the standard records end (at most the length)
  uint64_t zhCut = 0;                // where the Bank of China records end (at most the length)
  std::vector<std::string> failed;   // paths of outputs that could not be written
  std::vector<int> failedErrors;     // why each of them could not (see WriteFailureText)
  TReadResult read = TReadResult::Ok;  // why the input could not be read, when it could not
  TReadWhy readWhy;
};

// Cuts `input` into the four files in `outDir`. A cut point beyond the end of
// the input is taken at the end: that piece is the whole input and its
// "_left" file is empty. The whole input is read before anything is written,
// so the input may be one of the outputs. Each output is put in place whole
// or not at all (TAtomicFileWriter): one that fails leaves what was at its
// path as it was, and the others are still written.
TNowSplitResult SplitNowFile(const std::string& input, const std::string& outDir);

// Joins a folder and a file name with one separator.
std::string JoinPath(const std::string& dir, const std::string& name);
