/*
 * Reads a whole file, works out from its header's record count where records of each of two sizes
 * would end, and writes the part before and the part after each cut. Problems are reported in the
 * returned result.
 */
#include "NowSplit.h"

#include <algorithm>
#include <cstring>

#include "FileIO.h"
#include "FsnTypes.h"

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Without a folder the name stays relative; a separator here would point it at the root.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

TNowSplitResult SplitNowFile(const std::string& input, const std::string& outDir) {
  TNowSplitResult result;
  TFileBuffer file;
  result.read = ReadWholeFile(input, file, &result.readWhy);
  if (result.read != TReadResult::Ok) {
    result.status = TNowSplitStatus::Unreadable;
    return result;
  }
  result.inputLength = file.length;
  if (file.length < sizeof(FsnFileHeader)) {
    result.status = TNowSplitStatus::TooShort;
    return result;
  }
  FsnFileHeader header;
  std::memcpy(&header, file.data.get(), sizeof header);
  result.recordCount = header.RecordCount;

  // 64-bit arithmetic: 32 + 4294967295 * 1708 does not wrap.
  const uint64_t n = header.RecordCount;
  // With a count of 2 and a length of 5000, the standard cut is 32 + 3288 = 3320 and the other is
  // 32 + 3416 = 3448.
  result.standardCut = std::min<uint64_t>(32 + n * sizeof(TDetailFSNFileRecord), file.length);
  result.zhCut = std::min<uint64_t>(32 + n * sizeof(TDetailFSNFileRecord_ZH), file.length);

  const unsigned char* bytes = file.data.get();
  const struct {
    uint64_t from, to;
  } pieces[4] = {{0, result.standardCut},
                 {result.standardCut, file.length},
                 {0, result.zhCut},
                 {result.zhCut, file.length}};
  for (int i = 0; i < 4; ++i) {
    const std::string path = JoinPath(outDir, kNowOutputNames[i]);
    int error = 0;
    if (!WriteFileAtomically(path, bytes + pieces[i].from, pieces[i].to - pieces[i].from,
                             &error)) {
      // Path and error are appended together, so equal indexes in the two lists belong to the same
      // output.
      result.failed.push_back(path);
      result.failedErrors.push_back(error);
    }
  }
  if (!result.failed.empty()) result.status = TNowSplitStatus::WriteFailed;
  return result;
}
