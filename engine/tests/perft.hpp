#pragma once

#include <cstdint>

#include "selvary/position.hpp"

namespace selvary::testing {

// Nodes reached from the start with white to move, over all 21 rolls at each
// ply: every distinct turn is one node, a roll without any turn one node.
std::uint64_t perft(Variant variant, int depth);

}  // namespace selvary::testing
