// Small helpers shared by the tests: a scratch folder, files written from
// bytes, a loader notice that records what it was told, the shared samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Loaders.h"

namespace quorlin_test {

// A fresh folder under the build's temporary area, removed afterwards.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `name` inside the folder and returns the file's path.
  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const;

 private:
  std::filesystem::path path_;
};

std::vector<unsigned char> ReadBytes(const std::string& path);

struct TNoticeRecord {
  std::string path;
  uint32_t headerCount;
  uint64_t fileRecords;
};

class TRecordingNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string& path, uint32_t headerCount,
                           uint64_t fileRecords) override {
    calls.push_back({path, headerCount, fileRecords});
    if (onNotice) onNotice();
  }
  std::vector<TNoticeRecord> calls;
  std::function<void()> onNotice;  // runs while the "box" is up
};

// The real sorter file in the shared test data, or "" when it is absent.
std::string SharedSample(const std::string& name);

}  // namespace quorlin_test

// Skips the test, saying why, when the shared test data is not there.
#define QUORLIN_REQUIRE_SHARED_SAMPLE(var, name)                                      \
  const std::string var = quorlin_test::SharedSample(name);                          \
  if (var.empty()) GTEST_SKIP() << "../shared/samples/" name " is absent: the shared " \
                                   "test data is not beside this checkout"
