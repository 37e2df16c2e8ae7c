// What writing a workbook will take, told before a long one: time and
// memory, from the number of notes and whether they carry pictures. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TWorkbookCost {
  double seconds = 0;  // from the first note to the file in place
  uint64_t bytes = 0;  // memory the writer holds at the end
};

// The cost of a workbook of `notes` rows, with a picture each or none.
TWorkbookCost WorkbookCost(size_t notes, bool pictures);

// Beyond these the window asks before it writes.
inline constexpr double kWorkbookAskSeconds = 20;
inline constexpr uint64_t kWorkbookAskBytes = uint64_t{500} << 20;
// Whether a workbook of this cost is worth asking about first.
bool WorkbookCostIsLarge(const TWorkbookCost& cost);

// "约 7 分 20 秒", "约 730 MB": rounded as an estimate is (UTF-8).
std::string WorkbookTimeText(double seconds);
std::string WorkbookMemoryText(uint64_t bytes);
