#pragma once

#include "selvary/position.hpp"

namespace selvary {

inline constexpr int WIN_SCORE = 10000;
inline constexpr int LOSS_SCORE = -10000;

// The static score of a position for `side`: higher is better for it.
int evaluatePosition(const Position& position, Side side, Variant variant);

}  // namespace selvary
