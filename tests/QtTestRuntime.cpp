// Linked into every widget test: a runtime folder of the test's own, as Qt
// asks for one, made (mode 0700) before main and removed when the test
// ends. Without it Qt makes /tmp/runtime-$USER and leaves it behind; with the
// user's own, a test would write into their session's folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class TPrivateRuntimeDir {
 public:
  TPrivateRuntimeDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/quorlin-test-runtime.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;  // Qt's own choice then
    path_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~TPrivateRuntimeDir() {
    // Only the test itself removes it, not a child that ends through exit().
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
  pid_t owner_ = ::getpid();
};

const TPrivateRuntimeDir runtimeDir;

}  // namespace
