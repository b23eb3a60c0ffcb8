// Decode time of each embedded front-end file, as served on every request.
#include <benchmark/benchmark.h>

#include <string>

#include "assets.hpp"

namespace {

// Takes the key by value, because the benchmark runs long after the loop that registered it.
void decode_entry(benchmark::State& state, std::string key) {
  const auto& table = selvary::shell::embedded_assets();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = table.get(key);
    size = bytes->size();
    // Keeps the compiler from dropping a decode whose result is otherwise unused.
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["decoded_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Initialising this constant registers one benchmark per table entry before main starts, so new
// files are measured without a change here.
const bool registered = [] {
  for (const auto& entry : selvary::shell::embedded_assets().entries()) {
    std::string key(entry.key);
    benchmark::RegisterBenchmark(("decode" + key).c_str(), decode_entry, key)->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
