// Notes counted twice across the archive: what both stores share of
// `archive dups`. A store hands over the notes of each serial key it holds
// more than once; the groups are made, numbered and ordered here, so that
// both stores answer byte for byte alike. Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Archive.h"

// A note as a store hands it over.
struct TDupCandidate {
  int64_t time = -1;  // -1: none
  int64_t fileId = 0;
  TFoundNote note;
};

class TDupChains {
 public:
  explicit TDupChains(int64_t within) : within_(within) {}

  // The notes (any order, any number) stored under `serialKey`; notes of
  // other currencies (SameCurrency) or denominations are told apart here. A serial that can
  // make no duplicate (DuplicateSerial) and notes without a time are left out.
  void AddSerial(std::string_view serialKey, std::vector<TDupCandidate>& notes);

  // Every group's notes to `row`, groups numbered from 1 in the order of
  // their first notes (time, path, row); false when `row` stopped it.
  bool Deliver(const std::function<bool(const TDupNote&)>& row);

 private:
  int64_t within_;
  std::vector<std::vector<TDupCandidate>> groups_;
};
