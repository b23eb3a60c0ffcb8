#pragma once

#include <string>

#include "selvary/dice.hpp"

namespace selvary::server {

// Dice and secrets come from the system's cryptographic random source.
selvary::Dice rollSecureDice();

// 32 random bytes as 64 lower-case hex digits.
std::string randomSecret();

}  // namespace selvary::server

namespace selvary::server {

// Which of the two players gets white.
bool secureCoinFlip();

}  // namespace selvary::server
