/*
 * Exposes the rules engine to JavaScript through embind: the block at the end registers the value
 * types and functions, and the helpers before it convert arguments and results. Positions and
 * moves cross as plain objects copied by value, variants and difficulties as strings, dice as
 * arrays. No game state is kept here between calls, so the page passes the position or the whole
 * selection context each time. The one shared piece of state is turnBuffer, which the functions
 * ending in TurnBytes overwrite.
 */
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "selvary/choice.hpp"
#include "selvary/dice.hpp"
#include "selvary/evaluation.hpp"
#include "selvary/moves.hpp"
#include "selvary/position.hpp"
#include "selvary/selection.hpp"
#include "selvary/turns.hpp"

using emscripten::val;

namespace selvary {
namespace {

// Any name other than exactly "long", a misspelt one included, gives the short variant; no error
// is raised.
Variant variantOf(const std::string& name) { return name == "long" ? Variant::Long : Variant::Short; }

// Values beyond the capacity of Dice are dropped, since the loop stops at whichever of the two
// lengths comes first. An empty array gives empty dice.
Dice diceOf(const val& values) {
  Dice dice;
  const unsigned length = values["length"].as<unsigned>();
  for (unsigned i = 0; i < length && i < Dice::capacity(); ++i) dice.push_back(values[i].as<std::int8_t>());
  return dice;
}

// The page's own uniform source, called back for every draw.
RandomSource randomOf(val source) {
  // The closure owns the val, which keeps the JavaScript function alive for as long as the
  // RandomSource exists.
  return [source = std::move(source)] { return source().as<double>(); };
}

// A plain array of the values, each taken as an Element (a Move, or a number).
template <typename Element, typename Values>
val arrayOf(const Values& values) {
  val list = val::array();
  std::size_t i = 0;
  // The loop variable's type does the conversion: with Element = int, small integer values are
  // widened before they are set, so the page receives ordinary numbers.
  for (const Element value : values) list.set(i++, value);
  return list;
}

// Turn lists go out as bytes in the module's memory: per turn its length and
// then from, to, die of each move. The caller reads the view before it calls
// in again, since the next list reuses the buffer.
std::vector<std::int8_t> turnBuffer;

// A list of two turns, the first moving 12 to 8 with die 4 and the second empty, becomes the bytes
// 1, 12, 8, 4, 0. The leading length is what lets a reader find where the next turn starts, so the
// order of these pushes is the format itself.
val turnBytesOf(const std::vector<MoveSequence>& turns) {
  turnBuffer.clear();
  for (const MoveSequence& turn : turns) {
    turnBuffer.push_back(static_cast<std::int8_t>(turn.size()));
    for (const Move move : turn) {
      turnBuffer.push_back(move.from);
      turnBuffer.push_back(move.to);
      turnBuffer.push_back(move.die);
    }
  }
  // The view points into turnBuffer and copies nothing, which is why the buffer lives outside the
  // function: a local vector would be freed before the page could read it.
  return val(emscripten::typed_memory_view(turnBuffer.size(), turnBuffer.data()));
}

// Builds a fresh SelectionContext from the page's object on each call, so later changes to that
// object have no effect on the result.
SelectionContext contextOf(const val& context) {
  SelectionContext result;
  result.pos = context["pos"].as<Position>();
  result.turn = context["turn"].as<int>();
  result.dice = diceOf(context["dice"]);
  result.variant = variantOf(context["variant"].as<std::string>());
  const val winner = context["winner"];
  // The test is for null and undefined, not for falsiness, because 0 is a value that has to get
  // through. Either of the two leaves the optional field as it was constructed; the same holds for
  // selected below.
  if (!winner.isNull() && !winner.isUndefined()) result.winner = winner.as<int>();
  const val selected = context["selected"];
  if (!selected.isNull() && !selected.isUndefined()) result.selected = selected.as<int>();
  result.headsUsed = context["headsUsed"].as<int>();
  return result;
}

// These strings are what the page compares against, so changing one changes the interface. None
// leaves the switch and shares the final return.
const char* actionName(SelectionAction::Kind kind) {
  switch (kind) {
    case SelectionAction::Kind::Select:
      return "select";
    case SelectionAction::Kind::Deselect:
      return "deselect";
    case SelectionAction::Kind::Move:
      return "move";
    case SelectionAction::Kind::NoMoves:
      return "no-moves";
    case SelectionAction::Kind::None:
      break;
  }
  return "none";
}

// The keys present depend on the kind: from and targets come with "select", move comes with
// "move", and the other kinds carry the action name alone. The page has to look at action before
// it reads the rest.
val actionOf(const SelectionAction& action) {
  val result = val::object();
  result.set("action", actionName(action.action));
  if (action.action == SelectionAction::Kind::Select) {
    result.set("from", action.from);
    result.set("targets", arrayOf<int>(action.targets));
  } else if (action.action == SelectionAction::Kind::Move) {
    result.set("move", action.move);
  }
  return result;
}

// Builds a new array on each call, so the page may keep or change its copy without touching
// DICE_OUTCOMES.
val diceOutcomes() {
  val table = val::array();
  std::size_t i = 0;
  for (const DiceOutcome& outcome : DICE_OUTCOMES) {
    val entry = val::object();
    entry.set("dice", arrayOf<int>(outcome.dice));
    entry.set("prob", outcome.prob);
    table.set(i++, entry);
  }
  return table;
}

// Embind wants each array element registered with its index as a compile-time type, so an ordinary
// loop cannot do it. The fold expands over the index pack: for N = 2 it becomes
// array.element(index<0>()), array.element(index<1>()).
template <std::size_t N, std::size_t... I>
void elementsOf(emscripten::value_array<std::array<std::int8_t, N>>& array, std::index_sequence<I...>) {
  (array.element(emscripten::index<I>()), ...);
}

// Makes a std::array of N counts cross as a plain JavaScript array. The registration is completed
// when the local value_array is destroyed, so the elements have to be added before this function
// returns.
template <std::size_t N>
void registerCounts(const char* name) {
  emscripten::value_array<std::array<std::int8_t, N>> array(name);
  elementsOf(array, std::make_index_sequence<N>());
}

}  // namespace
}  // namespace selvary

EMSCRIPTEN_BINDINGS(selvary) {
  using namespace emscripten;
  using namespace selvary;

  // Embind needs a registered conversion for the type of each field and argument; leaving one out
  // shows up when a function using it is called, not when this is compiled.
  registerCounts<POINT_COUNT>("Points");
  registerCounts<2>("SideCounts");
  value_object<Position>("Position")
      .field("points", &Position::points)
      .field("bar", &Position::bar)
      .field("off", &Position::off);
  value_object<Move>("Move").field("from", &Move::from).field("to", &Move::to).field("die", &Move::die);

  // The unary plus turns a captureless lambda into a plain function pointer, which embind can take
  // the signature from. The lambdas here must therefore capture nothing.
  function("initialPosition", +[](const std::string& variant) { return initialPosition(variantOf(variant)); });
  function("rollDice", +[](val random) {
    RandomSource source = randomOf(std::move(random));
    return arrayOf<int>(rollDice(source));
  });
  function("clonePosition", &clonePosition);
  function("sideSign", +[](int side) { return sideSign(side); });
  function("ownCount", +[](const Position& position, int point, int side) { return ownCount(position, point, side); });
  function("opponentCount",
           +[](const Position& position, int point, int side) { return opponentCount(position, point, side); });
  function("headPoint", +[](int side, const std::string& variant) { return headPoint(side, variantOf(variant)); });
  function("barIndex", +[](int side) { return barIndex(side); });
  function("offIndex", +[](int side) { return offIndex(side); });
  function("targetPoint", +[](int side, int point, int die, const std::string& variant) {
    return targetPoint(side, point, die, variantOf(variant));
  });
  function("pipDistance", +[](int side, int point, const std::string& variant) {
    return pipDistance(side, point, variantOf(variant));
  });
  function("isHomePoint", +[](int side, int point, const std::string& variant) {
    return isHomePoint(side, point, variantOf(variant));
  });
  function("allHome", +[](const Position& position, int side, const std::string& variant) {
    return allHome(position, side, variantOf(variant));
  });
  function("hasBorneOffAll", +[](const Position& position, int side) { return hasBorneOffAll(position, side); });
  function("applyMove", &applyMove);
  // Moves are applied in array order. Those beyond the capacity of MoveSequence are ignored, as
  // with the dice in diceOf.
  function("applyMoves", +[](const Position& position, int side, const val& moves) {
    MoveSequence sequence;
    const unsigned length = moves["length"].as<unsigned>();
    for (unsigned i = 0; i < length && i < MoveSequence::capacity(); ++i) sequence.push_back(moves[i].as<Move>());
    return applyMoves(position, side, sequence);
  });
  function("pipCount", +[](const Position& position, int side, const std::string& variant) {
    return pipCount(position, side, variantOf(variant));
  });
  function("positionKey", &positionKey);
  function("sideName", +[](int side) { return std::string(sideName(side)); });

  function("shortMovesForDie",
           +[](const Position& position, int side, int die) { return arrayOf<Move>(shortMovesForDie(position, side, die)); });
  function("longMovesForDie", +[](const Position& position, int side, int die, bool allowHead) {
    return arrayOf<Move>(longMovesForDie(position, side, die, allowHead));
  });
  function("isHeadMove", +[](const Move& move, int side, const std::string& variant) {
    return isHeadMove(move, side, variantOf(variant));
  });

  // This and distinctTurnBytes take the same arguments and return the same byte format, so one
  // reader on the page serves both. Both write to turnBuffer, so a view from one is stale once the
  // other has run.
  function("legalTurnBytes",
           +[](const Position& position, int side, const val& dice, const std::string& variant, int headsUsed) {
             return turnBytesOf(legalTurns(position, side, diceOf(dice), variantOf(variant), headsUsed));
           });
  function("distinctTurnBytes",
           +[](const Position& position, int side, const val& dice, const std::string& variant, int headsUsed) {
             return turnBytesOf(distinctTurns(position, side, diceOf(dice), variantOf(variant), headsUsed));
           });

  function("legalTargetsFrom",
           +[](const val& context, int index) { return arrayOf<int>(legalTargetsFrom(contextOf(context), index)); });
  function("isSelectable", +[](const val& context, int index) { return isSelectable(contextOf(context), index); });
  // An absent move reaches the page as null, so it can be tested directly.
  function("findMove", +[](const val& context, int target) {
    const std::optional<Move> move = findMove(contextOf(context), target);
    return move ? val(*move) : val::null();
  });
  // The click functions do not change the context; they return the action, and the page has to
  // carry it out and pass the updated context next time.
  function("clickPoint", +[](const val& context, int point) { return actionOf(clickPoint(contextOf(context), point)); });
  function("clickBar", +[](const val& context) { return actionOf(clickBar(contextOf(context))); });
  function("clickOff", +[](const val& context) { return actionOf(clickOff(contextOf(context))); });

  function("evaluatePosition", +[](const Position& position, int side, const std::string& variant) {
    return evaluatePosition(position, side, variantOf(variant));
  });
  function("opponentOf", +[](int side) { return opponentOf(side); });
  function("diceOutcomes", &diceOutcomes);
  function("chooseTurnBytes", +[](const Position& position, int side, const val& dice, const std::string& variant,
                                  const std::string& difficulty, val random) {
    RandomSource source = randomOf(std::move(random));
    const MoveSequence turn =
        chooseTurn(position, side, diceOf(dice), variantOf(variant), difficultyFromName(difficulty), source);
    // The single turn is wrapped in a list of one to reuse the byte format: the first byte is the
    // number of moves, and a turn without moves is the single byte 0.
    return turnBytesOf({turn});
  });
}
