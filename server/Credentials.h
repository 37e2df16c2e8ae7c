// Passwords and tokens of the lookup service: argon2id hashes (libargon2),
// random tokens from OpenSSL, and their comparison in constant time.
#pragma once

#include <string>
#include <string_view>

// The fewest characters a password has.
inline constexpr size_t kMinPasswordLength = 8;
// An account's name: 1 to this many bytes.
inline constexpr size_t kMaxAccountName = 64;

// The argon2id hash of `password` in its encoded form ($argon2id$v=19$...),
// with a fresh random salt; empty when it cannot be made.
std::string HashPassword(std::string_view password);
// True when `password` is the one `encoded` was made from.
bool VerifyPassword(const std::string& encoded, std::string_view password);

// `bytes` random bytes as lower-case hex; empty when no randomness can be had.
std::string RandomToken(size_t bytes = 32);

// Compares two tokens in time that does not depend on where they differ.
bool SameToken(std::string_view a, std::string_view b);
