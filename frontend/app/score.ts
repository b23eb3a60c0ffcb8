import { byId, page } from "./page";
import { currentGame, type ScoreRecord, type StatsRecord, type WinLoss } from "./session";
import { isPlainObject, readStored, writeStored } from "./storage";

export const SCORE_KEY = "quintor-score";
export const STATS_KEY = "quintor-stats";

// A stored record of another shape must not reach the counters or the page as
// undefined or NaN: every count that is not a whole number from 0 reads as 0.
function count(value: unknown): number {
  return Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : 0;
}

function member(record: unknown, name: string): unknown {
  return isPlainObject(record) ? record[name] : undefined;
}

function winLossFrom(stored: unknown): WinLoss {
  return { w: count(member(stored, "w")), l: count(member(stored, "l")) };
}

function scoreFrom(stored: unknown): ScoreRecord {
  return { white: count(member(stored, "white")), black: count(member(stored, "black")) };
}

function statsFrom(stored: unknown): StatsRecord {
  const net = member(stored, "net");
  return {
    short: winLossFrom(member(stored, "short")),
    long: winLossFrom(member(stored, "long")),
    net: { short: winLossFrom(member(net, "short")), long: winLossFrom(member(net, "long")) },
  };
}

/** Whether both records were written. */
export function saveScore(): boolean {
  if (!writeStored(SCORE_KEY, JSON.stringify(currentGame.score))) return false;
  return writeStored(STATS_KEY, JSON.stringify(currentGame.stats));
}

export function loadScore(): void {
  try {
    const scoreText = readStored(SCORE_KEY);
    if (scoreText) currentGame.score = scoreFrom(JSON.parse(scoreText));
    const statsText = readStored(STATS_KEY);
    if (statsText) currentGame.stats = statsFrom(JSON.parse(statsText));
  } catch {
    // reading stops at an unreadable entry; what was taken before it stays
  }
  showScoreText();
}

export function showScoreText(): void {
  const { white, black } = currentGame.score;
  page.scoreText.textContent = `Счёт: вы ${white} — ${black} ИИ`;
}

export function fillRatingTable(): void {
  const { stats } = currentGame;
  const rows: [string, WinLoss][] = [
    ["Одиночные — короткие", stats.short],
    ["Одиночные — длинные", stats.long],
    ["Сетевые — короткие", stats.net.short],
    ["Сетевые — длинные", stats.net.long],
  ];
  byId("rating-body").replaceChildren(
    ...rows.map(([category, { w, l }]) => {
      const row = document.createElement("tr");
      for (const text of [category, String(w + l), String(w), String(l), "—"]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    }),
  );
}
