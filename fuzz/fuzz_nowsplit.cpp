/*
 * Feeds libFuzzer's generated inputs to the NOW cut's checks.
 */
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzNowSplit(data, size);
  // A failed check aborts, so it never returns here.
  return 0;
}
