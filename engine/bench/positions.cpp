/*
 * Reads the benchmark positions from a JSON file whose path is compiled in, turning each entry
 * into a BenchCase in file order and throwing when the file cannot be opened.
 */
#include "positions.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace selvary::bench {

// The same file drives the measurement in the web engine, so both time the same set.
std::vector<BenchCase> choiceCases() {
  std::ifstream file(SELVARY_CHOICE_CASES);
  if (!file) throw std::runtime_error("cannot read " SELVARY_CHOICE_CASES);
  const nlohmann::json entries = nlohmann::json::parse(file);
  std::vector<BenchCase> cases;
  for (const nlohmann::json& entry : entries) {
    const Variant variant = entry.at("variant") == "short" ? Variant::Short : Variant::Long;
    Position position = initialPosition(variant);
    if (!entry.value("start", false)) {
      // Only the listed points are set, while bar and off stay at zero: {"5": 2, "23": -3} puts
      // two white checkers on point 5 and three black ones on 23.
      position = Position{};
      for (const auto& [index, count] : entry.at("points").items()) {
        position.points[static_cast<std::size_t>(std::stoi(index))] = static_cast<std::int8_t>(count.get<int>());
      }
    }
    Dice dice;
    for (const int value : entry.at("dice")) dice.push_back(static_cast<std::int8_t>(value));
    cases.push_back({entry.at("name"), position, entry.at("side").get<Side>(), dice, variant});
  }
  return cases;
}

}  // namespace selvary::bench
