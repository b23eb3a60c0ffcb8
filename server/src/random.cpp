#include "random.hpp"

#include <sodium.h>

#include <array>

#include "secrets.hpp"

namespace selvary::server {

selvary::Dice rollSecureDice() {
  ensureCrypto();
  // The middle of the k-th sixth of [0, 1) maps exactly to the die k + 1.
  selvary::RandomSource source = [] { return (static_cast<double>(randombytes_uniform(6)) + 0.5) / 6.0; };
  return selvary::rollDice(source);
}

std::string randomSecret() {
  ensureCrypto();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

}  // namespace selvary::server

namespace selvary::server {

bool secureCoinFlip() {
  ensureCrypto();
  return randombytes_uniform(2) == 1;
}

}  // namespace selvary::server
