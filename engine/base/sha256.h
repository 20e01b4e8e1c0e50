// SHA-256 (FIPS 180-4) over OpenSSL's libcrypto: a streaming state that can be copied, so that a
// digest of a prefix can be taken while hashing goes on.
#ifndef VORPANE_ENGINE_BASE_SHA256_H_
#define VORPANE_ENGINE_BASE_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorpane::engine {

// A 32-byte digest: SHA-256 here, BLAKE3 in core/blake3_pieces.h.
using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();  // check ok(): false when libcrypto could not allocate the state
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the state goes on. False when a copy could not be made.
  [[nodiscard]] bool digest_so_far(Digest& out) const;
  // The digest of everything fed; the state is finished.
  [[nodiscard]] bool finish(Digest& out);

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX
};

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_SHA256_H_
