/*
 * Exercises the file reading and writing functions on real files, with a scratch folder for each
 * test. Reads are judged by their result code, the buffer or head they fill, and the optional
 * reason record. Writes are judged by reading the bytes back and, for the atomic writer, by
 * listing the folder, so that a leftover temporary file shows up as an extra name. The atomic
 * writer is taken through Open, one or more Writes and then Commit; ending without a commit must
 * leave the target as it was.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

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

  // An empty file is a success, yet it gives the same null pointer and zero length as a missing
  // one, so only the result code tells the two apart.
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
  // No process opens the other end, so a plain blocking open for reading would hang here instead
  // of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TFileBuffer buffer;
  EXPECT_EQ(ReadWholeFile(fifo, buffer), TReadResult::NotRegular);
  EXPECT_EQ(ReadWholeFile(dir.path().string(), buffer), TReadResult::NotRegular);
  // This device never reaches an end, so reading until end of file would not finish.
  EXPECT_EQ(ReadWholeFile("/dev/zero", buffer), TReadResult::NotRegular);
  EXPECT_EQ(buffer.length, 0u);
}

TEST(ReadFileHead, ReadsOnlyTheStartAndTellsTheSize) {
  TScratchDir dir;
  std::vector<unsigned char> bytes(1000);
  // The cast keeps the low byte, so the values run 0 to 255 and start again at index 256.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> head;
  uint64_t size = 0;
  ASSERT_EQ(ReadFileHead(dir.Write("f", bytes), 512, head, size), TReadResult::Ok);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(head, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 512));
  // A file shorter than the limit is still Ok: the head shrinks to its 2 bytes, with nothing left
  // from the 512 read before.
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

// Sorted because directory iteration has no guaranteed order, while the callers compare whole
// lists.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadWhy, SaysWhichReason) {
  TScratchDir dir;
  TFileBuffer buffer;
  TReadWhy why;
  EXPECT_EQ(ReadWholeFile((dir.path() / "none").string(), buffer, &why), TReadResult::CannotOpen);
  EXPECT_EQ(why.error, ENOENT);
  EXPECT_EQ(ReadFailureText(TReadResult::CannotOpen, why),
            "cannot be opened: No such file or directory");
  std::vector<unsigned char> head;
  uint64_t size = 0;
  EXPECT_EQ(ReadFileHead(dir.path().string(), 32, head, size, &why), TReadResult::NotRegular);
  // Only the file type bits of the mode are held here, without permission bits, or the equality
  // would fail.
  EXPECT_EQ(why.type, static_cast<uint32_t>(S_IFDIR));
  EXPECT_EQ(ReadFailureText(TReadResult::NotRegular, why), "is a folder, not a regular file");
  EXPECT_EQ(ReadWholeFile("/dev/null", buffer, &why), TReadResult::NotRegular);
  EXPECT_EQ(why.type, static_cast<uint32_t>(S_IFCHR));
  // Success leaves no reason behind.
  EXPECT_EQ(ReadWholeFile(dir.Write("f", {1}), buffer, &why), TReadResult::Ok);
  // The same record still held the character device type from the read before, so zeros here show
  // that a successful call clears it.
  EXPECT_EQ(why.error, 0);
  EXPECT_EQ(why.type, 0u);
}

TEST(AtomicFileWriter, PutsTheWholeFileInPlaceAndKeepsThePermissions) {
  TScratchDir dir;
  const std::string path = (dir.path() / "out").string();
  const unsigned char data[] = {1, 2, 3, 4};
  // Starts at a value that is neither 0 nor an errno, so the 0 below must have been stored by the
  // successful call.
  int error = -5;
  ASSERT_TRUE(WriteFileAtomically(path, data, 4, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{1, 2, 3, 4}));
  // Over an existing file, whose permission bits stay.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(path, data, 2));
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{1, 2}));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // In pieces; nothing at the path until the commit.
  const std::string other = (dir.path() / "other").string();
  {
    TAtomicFileWriter file;
    ASSERT_TRUE(file.Open(other));
    ASSERT_TRUE(file.Write(data, 1));
    ASSERT_TRUE(file.Write(data + 1, 3));
    EXPECT_FALSE(std::filesystem::exists(other));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadBytes(other), (std::vector<unsigned char>{1, 2, 3, 4}));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"other", "out"}));
}

TEST(AtomicFileWriter, WhatIsNotCommittedLeavesNoTrace) {
  TScratchDir dir;
  const std::string path = dir.Write("out", {9});
  const unsigned char data[] = {1, 2, 3};
  {
    // Neither committed nor discarded: leaving the scope is all that ends this write.
    TAtomicFileWriter file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Write(data, 3));
  }
  {
    TAtomicFileWriter file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Write(data, 3));
    file.Discard();
    // A commit after a discard must report failure and not replace the target.
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{9}));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"out"}));
  // A folder that does not exist: nothing is made.
  int error = 0;
  EXPECT_FALSE(WriteFileAtomically((dir.path() / "no" / "out").string(), data, 3, &error));
  EXPECT_EQ(error, ENOENT);
}

// Only a regular file is replaced: a link, a folder, a FIFO stay as they are,
// and so does what a link points to.
TEST(AtomicFileWriter, NothingButARegularFileIsReplaced) {
  TScratchDir dir;
  const std::string victim = dir.Write("victim", {7});
  const auto link = dir.path() / "link", folder = dir.path() / "folder", fifo = dir.path() / "fifo";
  // The link leads to a regular file, so a type check that followed links would wrongly accept it.
  std::filesystem::create_symlink(victim, link);
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const unsigned char data[] = {1};
  for (const auto& target : {link, folder, fifo}) {
    // Reset for each target, so a code left from the previous one cannot satisfy the check.
    int error = 0;
    EXPECT_FALSE(WriteFileAtomically(target.string(), data, 1, &error)) << target;
    EXPECT_EQ(error, kTargetNotRegular) << target;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(ReadBytes(victim), (std::vector<unsigned char>{7}));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fifo", "folder", "link", "victim"}));
  EXPECT_EQ(WriteFailureText(kTargetNotRegular),
            "something other than a regular file is there, and it is left as it is");
}

// A disk that fills in the middle of the file (a file size limit in a child,
// SIGXFSZ ignored): the write fails with the reason, the commit too, and the
// old file is still there, alone.
TEST(AtomicFileWriter, FullDiskLeavesTheOldFile) {
  TScratchDir dir;
  const std::string path = dir.Write("out", {5, 5});
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot be raised again without privilege.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default this signal ends the process; ignored, it lets the write fail with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<unsigned char> data(4000, 1);
    TAtomicFileWriter file;
    // Each step has its own exit code, which tells the parent where the child stopped. _exit also
    // skips the writer's destructor, so the folder must already be free of temporary files after
    // the failed write and commit.
    if (!file.Open(path)) _exit(10);
    if (file.Write(data.data(), data.size())) _exit(11);
    if (file.Error() != EFBIG) _exit(12);
    if (file.Commit()) _exit(13);
    // The failed commit still gives the reason of the write that failed before it.
    if (file.Error() != EFBIG) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit; a child killed by a signal is caught
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{5, 5}));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"out"}));
}

}  // namespace
