// What the page shows of a match: the board, the status line and, once, the result.
import { showBoard } from "../app/board-canvas";
import { showOverlay } from "../app/overlay";
import { saveScore } from "../app/score";
import { currentGame } from "../app/session";
import { formatDice, setStatus, variantWord } from "../app/status";
import { legalTurns } from "../rules/turns";
import { isLocalTurn, matchState, serverUnreachable } from "./match-state";
import type { MatchRecord } from "./records";

/** What the status line tells while the server does not answer. */
export const SERVER_UNREACHABLE = "Нет связи с сервером…";
/** What it tells while a finished turn waits for the server. */
export const TURN_WAITS_FOR_SERVER = "Нет связи с сервером… Ход будет отправлен, когда сервер ответит";

/** Silence after which the status line tells that the opponent has stopped answering. */
const IDLE_NOTICE_S = 10;
/** The silence after which the opponent is to lose by default, as the status line counts it down. */
const AUTO_LOSS_S = 300;

function nickOf(record: MatchRecord, side: 0 | 1): string {
  return (side === 0 ? record.white_nick : record.black_nick) ?? "";
}

// A local turn only once the opponent's moves have all been shown.
function playableNow(record: MatchRecord): boolean {
  return isLocalTurn(record) && !matchState.replaying;
}

/** Draws the board of the match as it is shown now; nothing before a position is shown. */
export function drawMatchBoard(record: MatchRecord | null): void {
  const { matchPosition, matchDice, matchSelected, matchTargets } = matchState;
  if (record === null || matchPosition === null) return;
  showBoard(
    {
      pos: matchPosition,
      turn: record.turn ?? 0,
      dice: record.status === "playing" ? matchDice : [],
      selected: matchSelected,
      legalTargets: matchTargets,
      variant: record.variant,
      highlightDice: playableNow(record),
      anim: currentGame.anim,
      whiteLabel: record.white_nick,
      blackLabel: record.black_nick,
    },
    matchDice,
  );
}

const SILENCE_FORM = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)(Z|[+-]\d{2}(?::?\d{2})?)?$/;

// "2026-09-18 14:05:09" is local time; "+03", "+0300" and "+03:00" are the same offset.
function parseActivity(text: string): number {
  const parts = SILENCE_FORM.exec(text.trim());
  if (!parts) return NaN;
  const [, date, time, zone = ""] = parts;
  const offset = zone === "Z" || zone === "" ? zone : `${zone.slice(0, 3)}:${zone.slice(3).replace(":", "") || "00"}`;
  return Date.parse(`${date}T${time}${offset}`);
}

function activityTime(entry: string | null | undefined): number {
  return typeof entry === "string" && entry !== "" ? parseActivity(entry) : NaN;
}

/**
 * Whole seconds since the opponent was last active, by the server's clock: its time when it
 * sent the record or, from a server that does not send it, the local player's own activity,
 * which the server stamps on each of the player's polls. 0 when either time is not known.
 */
export function opponentIdleSeconds(record: MatchRecord): number {
  if (record.me === null || record.turn === null) return 0;
  const opponentAt = activityTime(record.last_active?.[1 - record.me]);
  const serverNow = activityTime(record.server_time);
  const now = Number.isNaN(serverNow) ? activityTime(record.last_active?.[record.me]) : serverNow;
  return Number.isNaN(opponentAt) || Number.isNaN(now) ? 0 : Math.floor((now - opponentAt) / 1000);
}

/** Minutes left before the opponent loses by default; none are left from 300 s of silence on. */
function idleMinutes(idleSeconds: number): number {
  return Math.max(0, Math.ceil((AUTO_LOSS_S - idleSeconds) / 60));
}

function finishedText(record: MatchRecord): string {
  if (record.result === "draw") return "Ничья";
  if (record.winner === null) return "Партия завершена";
  if (record.winner === record.me) return "Вы победили!";
  return `Победил: ${nickOf(record, record.winner)}`;
}

function turnText(record: MatchRecord, me: 0 | 1): string {
  if (matchState.keptTurnOn !== null) return TURN_WAITS_FOR_SERVER;
  if (serverUnreachable()) return SERVER_UNREACHABLE;
  const opponent = nickOf(record, me === 0 ? 1 : 0);
  const idle = opponentIdleSeconds(record);
  if (idle > IDLE_NOTICE_S) {
    return `Соперник (${opponent}) перестал отвечать — авто-поражение через ${idleMinutes(idle)} мин`;
  }
  if (!playableNow(record)) return `Ход соперника (${opponent})…`;
  const { matchPosition, matchDice, matchHeadsUsed } = matchState;
  const canMove = legalTurns(matchPosition!, me, matchDice, record.variant, matchHeadsUsed).length > 0;
  return canMove ? `Ваш ход (${nickOf(record, me)}): ${formatDice(matchDice)}` : "У вас нет ходов — соперник ходит";
}

/** Tells in the status line why a poll failed; a finished match keeps its result there. */
export function showPollFailure(text: string): void {
  if (matchState.currentMatch?.status === "finished") return;
  setStatus(matchState.keptTurnOn !== null ? TURN_WAITS_FOR_SERVER : text);
}

/** Draws the match and tells its state in the status line; a finished match also shows its result. */
export function renderMatch(record: MatchRecord | null): void {
  if (record === null || matchState.matchPosition === null) return;
  drawMatchBoard(record);
  if (record.status === "waiting") {
    setStatus(serverUnreachable() ? SERVER_UNREACHABLE : "Ожидание соперника…");
  } else if (record.status === "finished") {
    setStatus(finishedText(record));
    showMatchResult(record);
  } else if (record.turn !== null && record.me !== null) {
    setStatus(turnText(record, record.me));
  }
}

// Why the match ended, as the winner and the loser each read it.
const END_REASONS: Readonly<Record<string, { won: string; lost: string }>> = {
  borne_off: { won: "Вы первым вывели все шашки", lost: "Соперник первым вывел все шашки" },
  resigned: { won: "Соперник сдался", lost: "Вы сдались" },
  silence: { won: "Соперник не отвечал", lost: "Вы слишком долго не отвечали" },
};

/** The overlay's subtitle of a match won or lost: why it ended, or the match's variant when the server did not say. */
export function resultSubtitle(record: MatchRecord, won: boolean): string {
  const reason = Object.hasOwn(END_REASONS, record.result ?? "") ? END_REASONS[record.result!] : null;
  if (reason === null) return `Сетевая партия «${variantWord(record.variant)} сельвары»`;
  return won ? reason.won : reason.lost;
}

/** Counts the result and shows it in the overlay, once per match however often the record comes. */
export function showMatchResult(record: MatchRecord): void {
  if (currentGame.mode !== "net" || matchState.matchResultShown) return;
  matchState.matchResultShown = true;
  const tally = currentGame.stats.net[record.variant];
  const subtitle = resultSubtitle(record, record.winner === record.me);
  if (record.result === "draw") {
    showOverlay("Ничья", "Партия завершилась вничью", false);
  } else if (record.winner === null || record.me === null) {
    // no result the player can be credited with: the match is shown as over, nothing counted
    showOverlay("Партия завершена", subtitle, false);
  } else if (record.winner === record.me) {
    tally.w += 1;
    showOverlay("Вы победили!", subtitle, false);
  } else {
    tally.l += 1;
    showOverlay("Победил соперник", subtitle, false);
  }
  saveScore();
}
