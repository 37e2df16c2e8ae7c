#include "TestSupport.h"

#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <random>

namespace quorlin_test {

namespace {

// Every test process writes under a cap, so that a test that runs away stops
// there instead of filling the disk. 5 GiB leaves room for the sparse file
// of 4 GiB + 32 bytes among the hostile inputs.
const bool kFileSizeCapped = [] {
  constexpr rlim_t kCap = rlim_t{5} << 30;
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur > kCap) {
    limit.rlim_cur = kCap;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  return true;
}();

}  // namespace

TScratchDir::TScratchDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("quorlin-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TScratchDir::~TScratchDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TScratchDir::Write(const std::string& name,
                               const std::vector<unsigned char>& bytes) const {
  const std::string p = (path_ / name).string();
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SharedSample(const std::string& name) {
  const std::filesystem::path p = std::filesystem::path(QUORLIN_SOURCE_DIR) / ".." / "shared" /
                                  "samples" / name;
  return std::filesystem::is_regular_file(p) ? p.string() : std::string();
}

}  // namespace quorlin_test
