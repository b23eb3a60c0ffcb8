#pragma once

#include <vector>

#include "selvary/position.hpp"

// The turn rules written out step by step as they read, with plain vectors
// and text keys: the reference the fast enumeration is checked against.
namespace selvary::literal {

using Moves = std::vector<Move>;

Moves shortMovesForDie(const Position& position, Side side, int die);
Moves longMovesForDie(const Position& position, Side side, int die, bool allowHead);
std::vector<Moves> legalTurns(const Position& position, Side side, const std::vector<int>& dice, Variant variant,
                              int headsUsed);
std::vector<Moves> distinctTurns(const Position& position, Side side, const std::vector<int>& dice,
                                 Variant variant, int headsUsed);
Position applyMoves(const Position& position, Side side, const Moves& moves);

}  // namespace selvary::literal
