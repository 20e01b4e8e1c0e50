// SHA-256 through libcrypto's EVP interface. The algorithm object is fetched once per process.
#include "base/sha256.h"

#include <openssl/evp.h>

#include <utility>

namespace vorpane::engine {

namespace {

// Hashes a stream of bytes through one libcrypto context, which each Sha256 object owns in ctx_
// until it is destroyed or moved from. A null ctx_ marks a failed construction or a moved-from
// object; update then does nothing and both digest calls return false. The algorithm is held in a
// function-local static, which C++ initialises once even under concurrent first calls, and falls
// back to EVP_sha256() when the fetch fails.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Sha256::Sha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return;
  if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    // The old context must go before ctx_ is overwritten, or it would leak.
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(const void* data, std::size_t size) {
  if (ctx_ != nullptr && size > 0) EVP_DigestUpdate(as_ctx(ctx_), data, size);
}

// EVP_DigestFinal_ex ends the context it is given, so it runs on a copy and ctx_ can take further
// updates.
bool Sha256::digest_so_far(Digest& out) const {
  if (ctx_ == nullptr) return false;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) return false;
  bool done = EVP_MD_CTX_copy_ex(copy, as_ctx(ctx_)) == 1 &&
              EVP_DigestFinal_ex(copy, out.data(), nullptr) == 1;
  EVP_MD_CTX_free(copy);
  return done;
}

bool Sha256::finish(Digest& out) {
  return ctx_ != nullptr && EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), nullptr) == 1;
}

}  // namespace vorpane::engine
