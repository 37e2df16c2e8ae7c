// Inputs the fuzzers once failed on, and a few hostile inputs made by hand:
// each is run through its fuzz target again, where the sanitizers of the
// test build watch it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzTargets.h"

namespace {

void RunAll(const char* target, void (*run)(const uint8_t*, size_t)) {
  const std::filesystem::path dir = std::filesystem::path(QUORLIN_REGRESSIONS_DIR) / target;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    SCOPED_TRACE(entry.path().filename().string());
    run(bytes.data(), bytes.size());
    ++count;
  }
  EXPECT_GT(count, 0) << "no inputs in " << dir;
}

TEST(FuzzRegressions, Loaders) { RunAll("loaders", FuzzLoaders); }
TEST(FuzzRegressions, Converter) { RunAll("converter", FuzzConverter); }
TEST(FuzzRegressions, NowSplit) { RunAll("nowsplit", FuzzNowSplit); }
TEST(FuzzRegressions, JpegRead) { RunAll("jpegread", FuzzJpegRead); }

}  // namespace
