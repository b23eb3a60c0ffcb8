/*
 * Wraps libsodium for passwords and random secrets: passwords get a slow, salted hash, secrets a
 * fast digest. Each function first calls ensureCrypto, so callers need no set-up.
 */
#include "secrets.hpp"

#include <sodium.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace selvary::server {

void ensureCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A repeated initialisation returns 1, which is fine. If this throws, the flag stays unset and
    // the next call tries again.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

std::string hashPassword(std::string_view password) {
  ensureCrypto();
  std::array<char, crypto_pwhash_STRBYTES> encoded{};
  if (crypto_pwhash_str_alg(encoded.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  // The text ends at its zero byte and holds the salt and cost settings, so verifying needs
  // nothing else.
  return std::string(encoded.data());
}

bool passwordMatches(std::string_view password, const std::string& encoded) {
  ensureCrypto();
  return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

// Unsalted, so equal secrets give equal digests.
std::string secretDigest(std::string_view secret) {
  ensureCrypto();
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  // One place more than the digits, for the zero byte that sodium_bin2hex writes and pop_back
  // removes.
  std::string text(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
  text.pop_back();
  return text;
}

}  // namespace selvary::server
