/*
 * Hashes and verifies passwords with argon2id, makes and compares random hex tokens, and judges
 * account names and the removal of administrators. The functions share no state and report through
 * what they return. An empty string from HashPassword or RandomToken means failure, while an empty
 * string from the two functions that look for a problem means there is none.
 */
#include "Credentials.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Archive.h"

namespace {

// The costs OWASP gives for argon2id: 19 MiB, two passes, one lane.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19 * 1024;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

}  // namespace

std::string HashPassword(std::string_view password) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) return {};
  // argon2_encodedlen counts the closing NUL, so the buffer can be read back as a C string below.
  std::vector<char> encoded(
      argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, sizeof salt, kHashBytes, Argon2_id));
  if (argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt,
                            sizeof salt, kHashBytes, encoded.data(), encoded.size()) != ARGON2_OK)
    return {};
  return std::string(encoded.data());
}

// Costs and salt are read from `encoded` itself, so hashes made under other cost constants still
// verify.
bool VerifyPassword(const std::string& encoded, std::string_view password) {
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

std::string RandomToken(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char c : random) {
    token += kHex[c >> 4];
    token += kHex[c & 15];
  }
  return token;
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes of both. Empty tokens match
// nothing, so the empty result of a failed RandomToken is not equal even to itself.
bool SameToken(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string AccountNameProblem(std::string_view name) {
  const std::string limits = "1 to " + std::to_string(kMaxAccountName) + " characters";
  if (name.empty() || name.size() > kMaxAccountName) return "an account's name has " + limits;
  if (name.front() == ' ' || name.back() == ' ') return "an account's name has no space at either end";
  for (size_t at = 0; at < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[at]);
    if (lead < 0x20 || lead == 0x7F) return "an account's name has no control characters";
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, so they get length 0, as do stray
    // continuation bytes and leads from 0xF5 up.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    if (length == 0 || at + length > name.size()) return "an account's name is UTF-8 text";
    for (size_t i = 1; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(name[at + i]);
      if ((next & 0xC0) != 0x80) return "an account's name is UTF-8 text";
      // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29 is
      // 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and C1 controls are not names.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return "an account's name is UTF-8 text";
    if (code >= 0x80 && code < 0xA0) return "an account's name has no control characters";
    at += length;
  }
  return {};
}

std::string LastAdminProblem(const std::vector<TAccount>& accounts, const std::string& name) {
  const auto isAdmin = [](const TAccount& a) { return a.role == "admin"; };
  const auto it = std::find_if(accounts.begin(), accounts.end(),
                               [&](const TAccount& a) { return a.name == name; });
  // An unknown name, or an account that is no administrator, leaves the number of administrators
  // as it was.
  if (it == accounts.end() || !isAdmin(*it)) return {};
  if (std::count_if(accounts.begin(), accounts.end(), isAdmin) > 1) return {};
  return "the last administrator cannot be removed";
}
