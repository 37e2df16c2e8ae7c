#include "WorkbookCost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Measured with `quorlin-cli dump --format xlsx` (the writer the window
// uses) on generated standard files, on a two-core machine shared with
// other builds, elapsed time and peak resident memory:
//   5,000 notes with pictures   20.0 s    47 MB
//  10,000 notes with pictures   41.9 s    82 MB
//  10,000 notes, no pictures     1.39 s    9 MB
//  50,000 notes, no pictures     6.76 s   13 MB
// A note with its picture costs 4.4 ms and 7.2 KB (libxlsxwriter keeps
// every picture until the workbook is closed, and a third of the time is
// that close packing them); one without, 0.13 ms and 110 bytes. The
// reported 100,000 notes with pictures, 2 min 40 s and 728 MB, agree on
// the memory, and show that a faster, idle machine takes about a third of
// the time: the estimate errs long.
constexpr double kSecondsPerPictureNote = 4.4e-3;
constexpr double kBytesPerPictureNote = 7.2 * 1024;
constexpr double kSecondsPerPlainNote = 0.13e-3;
constexpr double kBytesPerPlainNote = 110;
// The program's own before it writes: not the workbook's.
constexpr double kBaseSeconds = 0.1;

}  // namespace

TWorkbookCost WorkbookCost(size_t notes, bool pictures) {
  const double n = static_cast<double>(notes);
  TWorkbookCost cost;
  cost.seconds = kBaseSeconds + n * (pictures ? kSecondsPerPictureNote : kSecondsPerPlainNote);
  cost.bytes = static_cast<uint64_t>(n * (pictures ? kBytesPerPictureNote : kBytesPerPlainNote));
  return cost;
}

bool WorkbookCostIsLarge(const TWorkbookCost& cost) {
  return cost.seconds > kWorkbookAskSeconds || cost.bytes > kWorkbookAskBytes;
}

std::string WorkbookTimeText(double seconds) {
  // To ten seconds past the first minute, to the minute past ten.
  if (seconds < 60) return "约 " + std::to_string(std::max(1L, std::lround(seconds))) + " 秒";
  long total = std::lround(seconds / 10) * 10;
  if (seconds >= 600) total = std::lround(seconds / 60) * 60;
  const long minutes = total / 60, rest = total % 60;
  std::string text = "约 " + std::to_string(minutes) + " 分";
  if (rest) text += " " + std::to_string(rest) + " 秒";
  return text;
}

std::string WorkbookMemoryText(uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / (1 << 20);
  if (mb >= 1024) {
    char text[32];
    std::snprintf(text, sizeof text, "约 %.1f GB", mb / 1024);
    return text;
  }
  // Two significant digits past a hundred: 730 MB, not 727 MB.
  const long rounded = mb >= 100 ? std::lround(mb / 10) * 10 : std::max(1L, std::lround(mb));
  return "约 " + std::to_string(rounded) + " MB";
}
