// Passwords and tokens of the lookup service: argon2id hashes (libargon2),
// random tokens from OpenSSL, and their comparison in constant time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The fewest characters a password has.
inline constexpr size_t kMinPasswordLength = 8;
// An account's name: 1 to this many bytes.
inline constexpr size_t kMaxAccountName = 64;

struct TAccount;

// Why `name` cannot name an account (empty when it can): 1 to 64 bytes of
// printable UTF-8, no control character, no space at either end.
std::string AccountNameProblem(std::string_view name);

// Why removing the account `name` from `accounts` is refused (empty when it
// is not): it is the last administrator.
std::string LastAdminProblem(const std::vector<TAccount>& accounts, const std::string& name);

// The argon2id hash of `password` in its encoded form ($argon2id$v=19$...),
// with a fresh random salt; empty when it cannot be made.
std::string HashPassword(std::string_view password);
// True when `password` is the one `encoded` was made from.
bool VerifyPassword(const std::string& encoded, std::string_view password);

// `bytes` random bytes as lower-case hex; empty when no randomness can be had.
std::string RandomToken(size_t bytes = 32);

// Compares two tokens in time that does not depend on where they differ.
bool SameToken(std::string_view a, std::string_view b);
