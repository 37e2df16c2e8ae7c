#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FileIO.h"
#include "TestSupport.h"

namespace {

using quorlin_test::ReadBytes;
using quorlin_test::TScratchDir;

TEST(ReadWholeFile, MissingEmptyAndOneByte) {
  TScratchDir dir;
  TFileBuffer buffer;
  EXPECT_EQ(ReadWholeFile((dir.path() / "none").string(), buffer), TReadResult::CannotOpen);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);

  EXPECT_EQ(ReadWholeFile(dir.Write("empty", {}), buffer), TReadResult::Ok);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);

  ASSERT_EQ(ReadWholeFile(dir.Write("one", {0x7F}), buffer), TReadResult::Ok);
  ASSERT_EQ(buffer.length, 1u);
  EXPECT_EQ(buffer.data[0], 0x7F);
}

TEST(ReadWholeFile, NonRegularFilesAreRefusedWithoutWaiting) {
  TScratchDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TFileBuffer buffer;
  EXPECT_EQ(ReadWholeFile(fifo, buffer), TReadResult::NotRegular);
  EXPECT_EQ(ReadWholeFile(dir.path().string(), buffer), TReadResult::NotRegular);
  EXPECT_EQ(ReadWholeFile("/dev/zero", buffer), TReadResult::NotRegular);
  EXPECT_EQ(buffer.length, 0u);
}

TEST(ReadFileHead, ReadsOnlyTheStartAndTellsTheSize) {
  TScratchDir dir;
  std::vector<unsigned char> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> head;
  uint64_t size = 0;
  ASSERT_EQ(ReadFileHead(dir.Write("f", bytes), 512, head, size), TReadResult::Ok);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(head, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 512));
  ASSERT_EQ(ReadFileHead(dir.Write("g", {1, 2}), 512, head, size), TReadResult::Ok);
  EXPECT_EQ(head, (std::vector<unsigned char>{1, 2}));
}

TEST(WriteWholeFile, CreatesReplacesTruncatesAndReportsFailure) {
  TScratchDir dir;
  const std::string path = (dir.path() / "out").string();
  const unsigned char data[] = {1, 2, 3};
  ASSERT_TRUE(WriteWholeFile(path, data, 3));
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{1, 2, 3}));
  // Length 0 truncates an existing file to nothing.
  ASSERT_TRUE(WriteWholeFile(path, data, 0));
  EXPECT_EQ(ReadBytes(path).size(), 0u);
  // A folder that does not exist: nothing is created, and the caller hears of it.
  const std::string nowhere = (dir.path() / "no-dir" / "out").string();
  EXPECT_FALSE(WriteWholeFile(nowhere, data, 3));
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
