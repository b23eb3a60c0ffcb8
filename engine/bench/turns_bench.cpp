// Sequences per second of the turn enumeration, and the perft signatures.
#include <benchmark/benchmark.h>

#include "perft.hpp"
#include "positions.hpp"
#include "test_support.hpp"
#include "selvary/turns.hpp"

namespace selvary::bench {
namespace {

using TurnList = std::vector<MoveSequence> (*)(const Position&, Side, const Dice&, Variant, int);

void runTurns(benchmark::State& state, TurnList list, Position position, Side side, Dice dice, Variant variant) {
  std::size_t sequences = 0;
  for (auto _ : state) {
    // A function pointer carries no default arguments, so headsUsed is passed as 0 explicitly.
    const auto turns = list(position, side, dice, variant, 0);
    sequences += turns.size();
    benchmark::DoNotOptimize(turns.data());
  }
  // Enumerates once more outside the timed loop to get the size of a single run.
  state.counters["turns"] = static_cast<double>(list(position, side, dice, variant, 0).size());
  // The sum over all iterations is divided by the measured time: 500 turns in each of 1000
  // iterations over 2 seconds gives 250000 per second.
  state.counters["sequences/s"] = benchmark::Counter(static_cast<double>(sequences), benchmark::Counter::kIsRate);
}

void registerCase(const std::string& name, const Position& position, Side side, const Dice& dice, Variant variant) {
  benchmark::RegisterBenchmark(("legalTurns/" + name).c_str(), runTurns, &legalTurns, position, side, dice, variant);
  benchmark::RegisterBenchmark(("distinctTurns/" + name).c_str(), runTurns, &distinctTurns, position, side, dice,
                               variant);
}

void perftBench(benchmark::State& state, Variant variant, int depth) {
  std::uint64_t nodes = 0;
  // Overwritten, not summed: the counter shows the node count of one perft run, whatever the
  // number of iterations.
  for (auto _ : state) nodes = testing::perft(variant, depth);
  state.counters["nodes"] = static_cast<double>(nodes);
}

int registerAll() {
  for (const Variant variant : {Variant::Short, Variant::Long}) {
    const std::string prefix = variant == Variant::Short ? "short start " : "long start ";
    for (int a = 1; a <= 6; ++a) {
      // Starting b at a gives 21 rolls per variant, 42 in all, and registerCase makes two
      // benchmarks of each.
      for (int b = a; b <= 6; ++b) {
        const auto low = static_cast<std::int8_t>(a);
        const auto high = static_cast<std::int8_t>(b);
        // A double is played four times, so 3-3 becomes {3, 3, 3, 3} while 3-5 stays {3, 5}.
        const Dice dice = a == b ? Dice{low, low, low, low} : Dice{low, high};
        registerCase(prefix + std::to_string(a) + "-" + std::to_string(b), initialPosition(variant), WHITE, dice,
                     variant);
      }
    }
  }
  // Fifteen lone checkers free to move: thousands of sequences for a double.
  const Position spread =
      testing::positionOf({{6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1},
                           {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {23, -15}});
  registerCase("short spread 1-1", spread, WHITE, Dice{1, 1, 1, 1}, Variant::Short);
  registerCase("short spread 2-2", spread, WHITE, Dice{2, 2, 2, 2}, Variant::Short);
  for (const BenchCase& c : choiceCases()) {
    // Only the cases with "middle" in their name are added from the shared set.
    if (c.name.find("middle") != std::string::npos) registerCase(c.name, c.position, c.side, c.dice, c.variant);
  }
  benchmark::RegisterBenchmark("perft/short/2", perftBench, Variant::Short, 2);
  benchmark::RegisterBenchmark("perft/long/3", perftBench, Variant::Long, 3);
  return 0;
}

// Runs registerAll during static initialisation, so the benchmarks exist when main looks for them.
const int registered = registerAll();

}  // namespace
}  // namespace selvary::bench

BENCHMARK_MAIN();
