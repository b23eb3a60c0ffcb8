#pragma once

#include <string>
#include <string_view>

namespace selvary::server {

// Initialises the crypto library once; every function here calls it.
void ensureCrypto();

// Argon2id in the library's own encoded form, salt and limits included.
std::string hashPassword(std::string_view password);
bool passwordMatches(std::string_view password, const std::string& encoded);

// Tokens and confirmation codes are stored only as this hash: a copy of the
// database lets nobody act as a player.
std::string secretDigest(std::string_view secret);

}  // namespace selvary::server
