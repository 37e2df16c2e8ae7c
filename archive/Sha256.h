// SHA-256 of a file's bytes: the archive knows a file it has seen by it.
#pragma once

#include <string>
#include <string_view>

// The 32 raw bytes of the digest of the file at `path`; false with `error`
// set when it cannot be read.
[[nodiscard]] bool FileSha256(const std::string& path, std::string& digest, std::string& error);

// The 32 raw bytes of the digest of `bytes`; false with `error` set when
// libcrypto cannot be had.
[[nodiscard]] bool Sha256Of(std::string_view bytes, std::string& digest, std::string& error);

// Lower-case hex of raw bytes.
std::string HexText(const std::string& bytes);
