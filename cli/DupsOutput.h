// The list of notes counted twice, as `dups` and `archive dups` both write
// it: CSV with the captions 组,文件,序号,冠字号,面额,币种,点钞时间,设备编码, a line
// per note, or JSON, an array of objects under those keys (组, 序号 and 面额
// as numbers). Written through the checked standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Archive.h"

class TDupsOutput {
 public:
  explicit TDupsOutput(bool json);
  // One note of group `group`; false once standard output takes nothing more.
  bool Note(uint64_t group, const TFoundNote& note);
  // The end of the list (the captions alone, or [], when it had no note).
  bool End();

 private:
  bool json_;
  std::vector<int> columns_;
  std::string head_, line_;
  uint64_t notes_ = 0;
};
