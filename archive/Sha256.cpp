/*
 * Computes SHA-256 digests through OpenSSL functions looked up at run time, over a file, a buffer
 * in memory, or data fed in steps. Each hash first gets the function table from LoadCrypto and
 * calls through it. The stepwise hash needs a successful Start before Update or Digest, which
 * return false without one; Sha256Of runs on top of it, while FileSha256 drives a context of its
 * own.
 */
#include "Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "LoadedLibrary.h"

namespace {

// OpenSSL's libcrypto, loaded by the first hash: only an import needs it,
// and it has twenty thousand relocations.
struct TCrypto {
// One list yields both the members and their lookups, so a function added here gets both.
#define QUORLIN_CRYPTO_FUNCTIONS(X) \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) \
  X(EVP_DigestFinal_ex) X(EVP_MD_CTX_copy_ex)
#define QUORLIN_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  QUORLIN_CRYPTO_FUNCTIONS(QUORLIN_CRYPTO_MEMBER)
#undef QUORLIN_CRYPTO_MEMBER
};

const TCrypto* LoadCrypto(std::string& error) {
  return LoadLibraryOnce<TCrypto>(
      "libcrypto.so.3", "libssl3",
      [](void* library, TCrypto& api, std::string& failure) {
#define QUORLIN_CRYPTO_LOAD(name) LoadedFunction(library, #name, api.name, failure) &&
        // Expands to a chain of && ending in true: the first lookup that fails ends it.
        return QUORLIN_CRYPTO_FUNCTIONS(QUORLIN_CRYPTO_LOAD) true;
#undef QUORLIN_CRYPTO_LOAD
      },
      error);
}

}  // namespace

bool FileSha256(const std::string& path, std::string& digest, std::string& error) {
  const TCrypto* crypto = LoadCrypto(error);
  if (!crypto) return false;
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(crypto->EVP_MD_CTX_new(),
                                                         crypto->EVP_MD_CTX_free);
  bool ok = ctx && crypto->EVP_DigestInit_ex(ctx.get(), crypto->EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(size_t{1} << 20);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Only the n bytes just read count: a regular file of 2.5 MiB typically goes in as 1, 1 and
    // 0.5 MiB.
    ok = crypto->EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok) ok = crypto->EVP_DigestFinal_ex(ctx.get(), md, &length) == 1;
  if (!ok) {
    // Keeps the reason a failed read left.
    if (error.empty()) error = "SHA-256 failed";
    return false;
  }
  digest.assign(reinterpret_cast<const char*>(md), length);
  return true;
}

struct TSha256::TState {
  const TCrypto* crypto = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  ~TState() {
    if (ctx) crypto->EVP_MD_CTX_free(ctx);
  }
};

TSha256::TSha256() = default;
// Defined here, where TState is complete, as unique_ptr needs to delete it.
TSha256::~TSha256() = default;

bool TSha256::Start(std::string& error) {
  // A failed restart thus leaves no earlier hash to feed by mistake.
  state_.reset();
  const TCrypto* crypto = LoadCrypto(error);
  if (!crypto) return false;
  auto state = std::make_unique<TState>();
  state->crypto = crypto;
  state->ctx = crypto->EVP_MD_CTX_new();
  if (!state->ctx || crypto->EVP_DigestInit_ex(state->ctx, crypto->EVP_sha256(), nullptr) != 1) {
    error = "SHA-256 failed";
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool TSha256::Update(const void* data, size_t size) {
  return state_ && state_->crypto->EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

bool TSha256::Digest(std::string& digest) const {
  if (!state_) return false;
  const TCrypto& c = *state_->crypto;
  // Finalising ends a context, so a copy is finalised and the original can still be fed.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(c.EVP_MD_CTX_new(), c.EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!copy || c.EVP_MD_CTX_copy_ex(copy.get(), state_->ctx) != 1 ||
      c.EVP_DigestFinal_ex(copy.get(), md, &length) != 1)
    return false;
  digest.assign(reinterpret_cast<const char*>(md), length);
  return true;
}

std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, or bytes from 0x80 up could give a negative index; 0xAF gives digits 10 and 15,
  // "af".
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

bool Sha256Of(std::string_view bytes, std::string& digest, std::string& error) {
  TSha256 sha;
  if (!sha.Start(error)) return false;
  if (!sha.Update(bytes.data(), bytes.size()) || !sha.Digest(digest)) {
    error = "SHA-256 failed";
    return false;
  }
  return true;
}
