#include "Credentials.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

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
  std::vector<char> encoded(
      argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, sizeof salt, kHashBytes, Argon2_id));
  if (argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt,
                            sizeof salt, kHashBytes, encoded.data(), encoded.size()) != ARGON2_OK)
    return {};
  return std::string(encoded.data());
}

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

bool SameToken(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
