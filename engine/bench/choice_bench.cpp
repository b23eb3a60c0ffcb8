// The hard level's choice on a fixed set, against the literal version of it.
#include <benchmark/benchmark.h>

#include "literal_choice.hpp"
#include "positions.hpp"
#include "selvary/choice.hpp"
#include "selvary/turns.hpp"

namespace selvary::bench {
namespace {

// Positions the look-ahead scores: each reply of every roll after every candidate,
// or the position itself for a roll without reply.
double positionsEvaluated(const BenchCase& c) {
  double count = 0;
  for (const Turn& candidate : distinctTurnsWithEnds(c.position, c.side, c.dice, c.variant)) {
    // lookAheadScore returns at once for a turn that bears off the last checker, so such a
    // candidate adds nothing.
    if (candidate.end.off[c.side] == CHECKERS_PER_SIDE) continue;
    for (const DiceOutcome& outcome : DICE_OUTCOMES) {
      const auto replies = distinctTurns(candidate.end, opponentOf(c.side), outcome.dice, c.variant);
      // A candidate after which no roll has a reply still adds 21, one per roll.
      count += replies.empty() ? 1 : static_cast<double>(replies.size());
    }
  }
  return count;
}

// Called after the timing loop has ended, so these extra enumerations stay out of the measured
// time.
void annotate(benchmark::State& state, const BenchCase& c) {
  state.counters["candidates"] = static_cast<double>(distinctTurns(c.position, c.side, c.dice, c.variant).size());
  state.counters["evaluated"] = positionsEvaluated(c);
}

void fastHard(benchmark::State& state, BenchCase c) {
  // The hard level never draws, but chooseTurn takes its source by non-const reference, so it
  // needs a named object.
  RandomSource unused = [] { return 0.0; };
  for (auto _ : state) {
    MoveSequence turn = chooseTurn(c.position, c.side, c.dice, c.variant, Difficulty::Hard, unused);
    benchmark::DoNotOptimize(turn);
  }
  annotate(state, c);
}

void literalHard(benchmark::State& state, BenchCase c) {
  RandomSource unused = [] { return 0.0; };
  // Converted once before the loop, so the copy to the literal version's dice type is not timed.
  const std::vector<int> dice(c.dice.begin(), c.dice.end());
  for (auto _ : state) {
    literal::Moves turn = literal::chooseTurn(c.position, c.side, dice, c.variant, Difficulty::Hard, unused);
    benchmark::DoNotOptimize(turn.data());
  }
  annotate(state, c);
}

int registerAll() {
  for (const BenchCase& c : choiceCases()) {
    benchmark::RegisterBenchmark(("hard/" + c.name).c_str(), fastHard, c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("hard-literal/" + c.name).c_str(), literalHard, c)->Unit(benchmark::kMillisecond);
  }
  return 0;
}

// Initialising this constant registers the benchmarks before main starts.
const int registered = registerAll();

}  // namespace
}  // namespace selvary::bench

BENCHMARK_MAIN();
