// SHA-256 of a file's bytes: the archive knows a file it has seen by it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The 32 raw bytes of the digest of the file at `path`; false with `error`
// set when it cannot be read.
[[nodiscard]] bool FileSha256(const std::string& path, std::string& digest, std::string& error);

// The 32 raw bytes of the digest of `bytes`; false with `error` set when
// libcrypto cannot be had.
[[nodiscard]] bool Sha256Of(std::string_view bytes, std::string& digest, std::string& error);

// A SHA-256 fed piece by piece, whose digest can be taken at any point and
// fed on after it.
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  // False, with `error` set, when the hash cannot be had (libcrypto missing).
  [[nodiscard]] bool Start(std::string& error);
  [[nodiscard]] bool Update(const void* data, size_t size);
  // The 32 raw bytes of the digest of what was fed so far.
  [[nodiscard]] bool Digest(std::string& digest) const;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Lower-case hex of raw bytes.
std::string HexText(const std::string& bytes);
