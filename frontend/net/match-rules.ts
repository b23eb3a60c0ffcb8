import type { MatchRules, WaitingGame } from "./records";

/** The rules of every game this program creates. */
export const STANDARD_MATCH_RULES: MatchRules = {
  first_roll: "white",
  double_cube: false,
  long_double_head: 1,
  time_limit: 0,
};

/** The four rules in words, with a note when one of them is not built yet. */
export function describeMatchRules(rules: MatchRules): string {
  const { first_roll, double_cube, long_double_head, time_limit } = rules;
  const text = [
    `Розыгрыш первого хода: ${first_roll === "white" ? "белые" : "жеребьёвка"}`,
    `Куб удвоения: ${double_cube === true ? "да" : "нет"}`,
    `Дубль в длинных (с головы): ${long_double_head === 1 ? "одна шашка" : "две шашки"}`,
    `Лимит времени на ход: ${time_limit > 0 ? `${time_limit} с` : "нет"}`,
  ].join("; ");
  const nonStandard = first_roll === "draw" || double_cube === true || long_double_head === 2 || time_limit > 0;
  return nonStandard ? `${text}. (нестандартные правила — в разработке)` : text;
}

/** The rules of a waiting game; the standard ones when it has none to show. */
export function waitingGameRules(waiting: WaitingGame | null): MatchRules {
  return waiting?.rules ?? STANDARD_MATCH_RULES;
}
