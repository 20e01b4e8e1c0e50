// Minisign key pairs and signature files made at test time with libsodium, in both kinds
// (prehashed "ED" over BLAKE2b-512, legacy "Ed").
#ifndef VORPANE_TESTS_UPDATER_MINISIGN_KEY_H_
#define VORPANE_TESTS_UPDATER_MINISIGN_KEY_H_

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/config/base64.h"

namespace vorpane::updater {

// A minisign key pair made at test time.
struct MinisignKey {
  explicit MinisignKey(std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08")
      : key_id(std::move(id)) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }

  // The public-key file's text.
  std::string public_file() const {
    return "untrusted comment: minisign public key\n" +
           base64_encode("Ed" + key_id +
                         std::string(reinterpret_cast<const char*>(pk), sizeof pk)) +
           "\n";
  }
  // The configured form: the whole file as one line of base64.
  std::string configured() const { return base64_encode(public_file()); }

  std::string ed25519(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }

  // The signature file's text over bytes.
  std::string signature_file(std::string_view bytes, std::string_view trusted_comment,
                             bool legacy = false) const {
    std::string message(bytes);
    if (!legacy) {
      message.resize(crypto_generichash_BYTES_MAX);
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         nullptr, 0);
    }
    const std::string sig = ed25519(message);
    return "untrusted comment: signature from a test key\n" +
           base64_encode((legacy ? "Ed" : "ED") + key_id + sig) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base64_encode(ed25519(sig + std::string(trusted_comment))) + "\n";
  }

  std::string key_id;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_MINISIGN_KEY_H_
