// Ed25519 keys made at test time with libsodium, for signing release statements in tests.
#ifndef VORPANE_TESTS_UPDATER_SIGNING_H_
#define VORPANE_TESTS_UPDATER_SIGNING_H_

#include <sodium.h>

#include <string>
#include <string_view>

#include "updater/config/base64.h"
#include "updater/config/config.h"

namespace vorpane::updater {

struct TestKey {
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key, secret_key);
  }

  // The public key as a trust list holds it.
  std::string public_base64() const {
    return base64_encode(
        std::string_view(reinterpret_cast<const char*>(public_key), sizeof public_key));
  }
  TrustKey trust_entry(std::string key_id) const {
    return TrustKey{std::move(key_id), public_base64(), {}};
  }

  // The detached signature of bytes, in standard Base64.
  std::string sign(std::string_view bytes) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secret_key);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
  }

  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_SIGNING_H_
