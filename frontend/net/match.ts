// Following a match on the server: entering and leaving it, the 1.5 s poll, the merge of
// every record the server returns, and the replay of the opponent's last turn.
import { flyChecker } from "../app/flight";
import { logLine, openMatchLog } from "../app/game-log";
import { hideOverlay } from "../app/overlay";
import { page } from "../app/page";
import { showScoreText } from "../app/score";
import { hideMenus } from "../app/screens";
import { currentGame, setMode, stopSinglePlayer } from "../app/session";
import { setStatus, variantWord } from "../app/status";
import { applyMove, clonePosition, positionKey } from "../rules/position";
import type { Move, Position, Side } from "../rules/types";
import { failureMessage, SERVER_BASE_URL, TransportFailure } from "./api";
import { stopLobbyPolling } from "./lobby-polling";
import { fetchMatch } from "./match-requests";
import { headsOfMe, isLocalTurn, matchState, serverUnreachable } from "./match-state";
import { drawMatchBoard, renderMatch, SERVER_UNREACHABLE, showPollFailure } from "./match-view";
import { isCurrentPollGeneration, raisePollGeneration } from "./poll-generation";
import { Poller } from "./poller";
import type { MatchRecord } from "./records";
import { leaveWaiting } from "./waiting-state";

const MATCH_POLL_MS = 1500;

/** The text key of a list of moves: the same moves in the same order give the same key. */
export function movesKey(moves: readonly Move[]): string {
  return JSON.stringify(moves.map(({ from, to, die }) => `${from}:${to}:${die}`));
}

/** The key of a turn: the position it was played from and its moves, so that two turns of the same moves differ. */
export function turnKey(before: Position, moves: readonly Move[]): string {
  return `${positionKey(before)} ${movesKey(moves)}`;
}

const matchPoller = new Poller(MATCH_POLL_MS);

function stopMatchPolling(): void {
  matchPoller.stop();
}

function forgetLocalTurn(): void {
  matchState.matchSelected = null;
  matchState.matchTargets = [];
  matchState.pendingMoves = [];
  matchState.submitting = false;
  matchState.keptTurnOn = null;
}

/** What "Меню" asks while a match is being played: leaving does not end it on the server. */
export const LEAVE_MATCH_QUESTION = {
  title: "Выйти в меню?",
  text: "Партия продолжится без вас. Вернуться в неё можно из главного меню кнопкой «Вернуться в партию». Если долго не возвращаться, будет засчитано поражение.",
  confirm: "В меню",
  cancel: "Остаться",
};

/** A match is shown and has not ended: leaving it is asked first. */
export function isMatchRunning(): boolean {
  const record = matchState.currentMatch;
  return currentGame.mode === "net" && record !== null && record.status !== "finished";
}

/**
 * Switches the page to a match and starts following it: the match the waiting room has found,
 * or, `resumed`, one the player left and comes back to, shown where it stands without its last turn replayed.
 */
export function enterMatch(record: MatchRecord, resumed = false): void {
  const state = matchState;
  leaveWaiting();
  stopLobbyPolling();
  stopMatchPolling();
  state.currentMatch = record;
  setMode("net");
  // A single-player game left behind the menu must not play on over the match.
  stopSinglePlayer();
  hideMenus();
  hideOverlay();
  page.undoButton.style.display = "none";
  page.resignButton.style.display = "";
  page.scoreText.textContent = "";
  setStatus("Синхронизация с сервером…");

  state.matchPosition = null;
  state.matchDice = [];
  state.matchHeadsUsed = 0;
  forgetLocalTurn();
  state.replaying = false;
  state.matchResultShown = false;
  // a resumed match's last turn was played while the player was away: it is not replayed
  state.lastReplayedTurnKey = resumed && record.state_before ? turnKey(record.state_before, record.last_moves) : "";
  state.lastSubmittedTurnKey = "";
  state.failedPolls = 0;
  const generation = raisePollGeneration();
  state.generation = generation;

  // the same match on the same server keeps one file, however often it is resumed
  if (openMatchLog(`${SERVER_BASE_URL} ${record.id}`)) {
    logLine(`Сеть: партия №${record.id}, ${variantWord(record.variant)}, вы — ${record.me === 0 ? "белые" : "чёрные"}`);
  }
  // a resumed match's record is fresh from the server: the board is shown at once
  if (resumed) applyMatchUpdate(record);
  matchPoller.start(() => pollMatch(generation), { now: !resumed });
}

/** Back to single-player mode; the server is not told, the match goes on there. */
export function leaveMatch(): void {
  stopMatchPolling();
  raisePollGeneration();
  setMode("ai");
  page.undoButton.style.display = "";
  page.resignButton.style.display = "none";
  showScoreText();
  matchState.currentMatch = null;
  // the replay's next step sees the new generation and takes no step
  matchState.replaying = false;
  // nothing of the match is drawn any more, not even by a step still under way
  matchState.matchPosition = null;
}

/** One tick of the poll: fetch the record and merge it, unless the match has been left meanwhile. */
export async function pollMatch(generation: number): Promise<void> {
  const asked = matchState.currentMatch;
  if (!isCurrentPollGeneration(generation) || asked === null) return;
  const turnAnswersBefore = matchState.turnAnswersMerged;
  let record: MatchRecord;
  try {
    record = await fetchMatch(asked.id);
  } catch (failure) {
    // the next tick asks again
    if (!isCurrentPollGeneration(generation)) return;
    if (failure instanceof TransportFailure) {
      matchState.failedPolls += 1;
      if (serverUnreachable()) showPollFailure(SERVER_UNREACHABLE);
    } else {
      // the server did answer: what it said is told, not that it cannot be reached
      matchState.failedPolls = 0;
      showPollFailure(failureMessage(failure));
    }
    return;
  }
  // an answer overtaken by a turn's answer would show the roll before that turn again
  if (isCurrentPollGeneration(generation) && matchState.turnAnswersMerged === turnAnswersBefore) applyMatchUpdate(record);
}

function takeServerTurn(record: MatchRecord): void {
  matchState.matchDice = [...record.dice];
  matchState.matchHeadsUsed = headsOfMe(record);
}

/** Merges a record the server returned into what the board shows. */
export function applyMatchUpdate(record: MatchRecord): void {
  const state = matchState;
  const serverPosition = record.state;
  if (serverPosition === undefined) return;
  // any record is an answer: the server is in reach again
  state.failedPolls = 0;
  const key = record.state_before ? turnKey(record.state_before, record.last_moves) : "";

  if (
    record.status === "playing" &&
    record.state_before &&
    !state.replaying &&
    key !== state.lastReplayedTurnKey &&
    key !== state.lastSubmittedTurnKey
  ) {
    state.lastReplayedTurnKey = key;
    forgetLocalTurn();
    state.currentMatch = record;
    replayOpponentMoves(record);
    return;
  }

  if (!state.replaying) {
    if (state.matchPosition === null || !isLocalTurn(record)) {
      state.matchPosition = clonePosition(serverPosition);
      takeServerTurn(record);
      forgetLocalTurn();
    } else if (state.pendingMoves.length === 0 && !state.submitting) {
      // the local turn with nothing played yet: the selection stays while the position does
      if (positionKey(state.matchPosition) !== positionKey(serverPosition)) {
        state.matchPosition = clonePosition(serverPosition);
        state.matchSelected = null;
        state.matchTargets = [];
      }
      takeServerTurn(record);
    }
  }
  state.currentMatch = record;
  renderMatch(record);
}

/** Shows the opponent's last turn move by move from the position before it, 750 ms a move. */
export function replayOpponentMoves(record: MatchRecord): void {
  const state = matchState;
  const { generation } = state;
  const mover: Side = record.turn === 1 ? 0 : 1;
  let working = clonePosition(record.state_before!);
  let next = 0;
  state.replaying = true;

  const step = () => {
    if (next >= record.last_moves.length) {
      state.matchPosition = clonePosition(record.state!);
      takeServerTurn(record);
      state.replaying = false;
      renderMatch(record);
      return;
    }
    const move = record.last_moves[next++];
    state.matchPosition = working;
    flyChecker(
      move,
      mover,
      () => drawMatchBoard(record),
      () => {
        // a left match, or another one entered since, takes no step of this replay
        if (!isCurrentPollGeneration(generation)) return;
        working = applyMove(working, mover, move);
        step();
      },
    );
    renderMatch(record);
  };
  step();
}
