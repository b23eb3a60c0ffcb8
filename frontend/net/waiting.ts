// The waiting room: a network game between its creation and the start of its match.
import { tell } from "../app/dialog";
import { logLine } from "../app/game-log";
import { network } from "../app/network";
import { byId } from "../app/page";
import { showScreen } from "../app/screens";
import type { Variant } from "../rules/types";
import { requireAccount } from "./account";
import { apiRequest, failureMessage, POLL_TIMEOUT_MS, postRequest, RequestFailure, TransportFailure, type Reply } from "./api";
import { enterMatch } from "./match";
import { describeMatchRules, waitingGameRules } from "./match-rules";
import { matchState, UNREACHABLE_AFTER_POLLS } from "./match-state";
import { SERVER_UNREACHABLE } from "./match-view";
import { isCurrentPollGeneration, raisePollGeneration } from "./poll-generation";
import { readMatchIfAny, readWaitingGame, type MatchRecord, type WaitingGame } from "./records";
import { currentWaiting, setCurrentWaiting, startWaitPolling, stopWaitPolling, waitingRole } from "./waiting-state";

export { currentWaiting, stopWaitPolling, waitingRole } from "./waiting-state";

const startButton = () => byId<HTMLButtonElement>("wait-start");
const cancelButton = () => byId<HTMLButtonElement>("wait-cancel");
/** The game whose ready request is on its way: its start button stays off until the answer. */
let readyAsked: WaitingGame | null = null;
/** The game the server has dropped: nothing arriving late shows it as waiting again. */
let expiredGame: WaitingGame | null = null;
/** Status polls in a row that got no reply. */
let failedPolls = 0;

/** The server's refusal of a request on one's own waiting game that means the game is gone for this player. */
function isGoneRefusal(failure: unknown): boolean {
  return failure instanceof RequestFailure && [403, 404, 410].includes(failure.status);
}

/** A reply's match and waiting game, each none when the reply holds none; a failure when one cannot be read. */
function readReply(reply: Reply): { match: MatchRecord | null; waiting: WaitingGame | null } {
  return {
    match: readMatchIfAny(reply.match),
    waiting: reply.waiting === undefined || reply.waiting === null ? null : readWaitingGame(reply.waiting),
  };
}

function sameGame(waiting: WaitingGame | null, asked: WaitingGame): boolean {
  return waiting !== null && waiting.id === asked.id;
}

export async function createWaiting(variant: Variant): Promise<void> {
  showScreen("wait");
  byId("wait-text").textContent = "Создаём партию…";
  byId("wait-ttl").textContent = "";
  startButton().textContent = "Начать игру";
  startButton().disabled = true;
  cancelButton().textContent = "Отменить";
  cancelButton().onclick = cancelWaiting;
  let waiting: WaitingGame;
  try {
    // a create without an account would only be refused
    await requireAccount();
    waiting = readWaitingGame((await postRequest("waiting.php", { action: "create", variant })).waiting);
  } catch (failure) {
    byId("wait-text").textContent = `Не удалось создать партию: ${failureMessage(failure)}`;
    return;
  }
  setCurrentWaiting(waiting, "creator");
  enterWaitRoom();
}

/** Shows the waiting room of the current waiting game and polls its status every 1.5 s. */
export function enterWaitRoom(): void {
  showScreen("wait");
  // the joined game may have run out while its rules were read
  if (currentWaiting && sameGame(expiredGame, currentWaiting)) {
    showExpired();
    return;
  }
  cancelButton().onclick = cancelWaiting;
  startButton().onclick = () => void confirmReady();
  renderWaiting();
  pollWaitingFromNow();
}

/**
 * Asks about the waiting game every 1.5 s from now on, in a new generation. The server keeps a
 * join only while the joiner asks, so the lobby's join starts this while the rules are read.
 */
export function pollWaitingFromNow(): void {
  const generation = raisePollGeneration();
  failedPolls = 0;
  startWaitPolling(() => pollWaitingStatus(generation));
}

// A time the server sent that is below zero reads as none left; a fraction of a second is dropped.
function ttlText(ttl: number | null): string {
  if (ttl === null) return "";
  const seconds = Math.max(0, Math.floor(ttl));
  return `Время ожидания: ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function opponentNick(waiting: WaitingGame): string {
  if (waitingRole === "creator") {
    return waiting.joiner_nick !== null && waiting.joiner_nick !== "" ? waiting.joiner_nick : "игрок";
  }
  return waiting.creator_nick;
}

export function renderWaiting(): void {
  const waiting = currentWaiting;
  if (!waiting || sameGame(expiredGame, waiting)) return;
  byId("wait-ttl").textContent = ttlText(waiting.ttl_sec);
  cancelButton().textContent = "Отменить";
  const text = byId("wait-text");
  const start = startButton();
  switch (waiting.status) {
    case "waiting":
      text.textContent = "Партия создана, ожидаем соперника…";
      start.textContent = "Начать игру";
      start.disabled = true;
      break;
    case "matched": {
      const rules = describeMatchRules(waitingGameRules(waiting));
      text.textContent = `Противник найден: ${opponentNick(waiting)}. Правила партии: ${rules}`;
      const ready = waiting.ready_me === true;
      start.textContent = ready ? "Ожидаем подтверждения соперника…" : "Начать игру";
      start.disabled = ready || sameGame(readyAsked, waiting);
      break;
    }
    case "started":
      text.textContent = "Партия создана, переход к игре…";
      start.disabled = true;
      break;
  }
}

export async function confirmReady(): Promise<void> {
  const waiting = currentWaiting;
  if (!waiting || sameGame(expiredGame, waiting)) return;
  startButton().disabled = true;
  readyAsked = waiting;
  let reply: ReturnType<typeof readReply>;
  try {
    reply = readReply(await postRequest("waiting.php", { action: "ready", id: waiting.id }));
  } catch (failure) {
    if (readyAsked === waiting) readyAsked = null;
    // the game has run out or been left meanwhile: its screen is not brought back
    const gone = () => sameGame(expiredGame, waiting) || !sameGame(currentWaiting, waiting);
    if (gone()) return;
    if (isGoneRefusal(failure)) {
      expiredGame = waiting;
      showExpired();
      return;
    }
    await tell(`Не удалось подтвердить готовность: ${failureMessage(failure)}`);
    // the polls went on under the message
    if (gone()) return;
    renderWaiting();
    return;
  }
  if (readyAsked === waiting) readyAsked = null;
  const { match } = reply;
  if (match) {
    // a status answer may have entered this match while the reply was on its way
    if (matchState.currentMatch?.id !== match.id) enterMatch(match);
    return;
  }
  // a late answer does not bring back a waiting game the player has left
  if (reply.waiting && sameGame(currentWaiting, waiting)) setCurrentWaiting(reply.waiting);
  renderWaiting();
}

function opponentInMatch(match: MatchRecord): string {
  const nick = match.me === 0 ? match.black_nick : match.white_nick;
  return typeof nick === "string" ? nick : "";
}

export async function pollWaitingStatus(generation: number): Promise<void> {
  const asked = currentWaiting;
  if (!isCurrentPollGeneration(generation) || !asked) return;
  let reply: Reply;
  let read: ReturnType<typeof readReply>;
  try {
    reply = await apiRequest(`waiting.php?status=1&id=${encodeURIComponent(String(asked.id))}`, { timeoutMs: POLL_TIMEOUT_MS });
    read = readReply(reply);
  } catch (failure) {
    if (!isCurrentPollGeneration(generation) || !sameGame(currentWaiting, asked)) return;
    if (failure instanceof TransportFailure) {
      failedPolls += 1;
      if (failedPolls >= UNREACHABLE_AFTER_POLLS) byId("wait-text").textContent = SERVER_UNREACHABLE;
      return;
    }
    failedPolls = 0;
    // another player has taken the game after this player's join lapsed, or it is no more
    if (isGoneRefusal(failure)) {
      expiredGame = asked;
      showExpired();
    }
    return; // the next tick asks again
  }
  if (!isCurrentPollGeneration(generation) || !sameGame(currentWaiting, asked)) return;
  failedPolls = 0;
  const { match } = read;
  if (reply.status === "started" && match) {
    stopWaitPolling();
    logLine(`Сеть: соперник найден (${opponentInMatch(match)}), партия №${match.id}`);
    enterMatch(match);
    return;
  }
  if (reply.status === "gone") {
    expiredGame = asked;
    showExpired();
    return;
  }
  if (read.waiting) setCurrentWaiting(read.waiting);
  // an answer without a waiting game still ends the outage shown
  renderWaiting();
}

export function cancelWaiting(): void {
  const waiting = currentWaiting;
  if (waiting && waitingRole === "creator") {
    postRequest("waiting.php", { action: "cancel", id: waiting.id }).catch(() => undefined);
  }
  network().returnToLobby();
}

function showExpired(): void {
  stopWaitPolling();
  byId("wait-text").textContent = "Время ожидания соперника вышло. Попробуйте ещё раз или сыграйте в одиночном режиме";
  byId("wait-ttl").textContent = "";
  startButton().disabled = true;
  cancelButton().textContent = "В меню";
  cancelButton().onclick = leaveExpiredWaiting;
}

export function leaveExpiredWaiting(): void {
  expiredGame = null;
  stopWaitPolling();
  setCurrentWaiting(null);
  showScreen("menu");
}
