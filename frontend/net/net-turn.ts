// The local player's side of a match: clicks on the match position, each move's 750 ms
// flight, the whole turn sent in one request, and resigning.
import { selectionAt } from "../app/board-click";
import { ask, tell } from "../app/dialog";
import { flyChecker } from "../app/flight";
import { currentGame } from "../app/session";
import { setStatus } from "../app/status";
import { applyMove, clonePosition, headPoint, positionKey } from "../rules/position";
import { legalTurns } from "../rules/turns";
import type { Move } from "../rules/types";
import { failureMessage, TransportFailure } from "./api";
import { applyMatchUpdate, turnKey } from "./match";
import { fetchMatch, resignMatch, submitTurn } from "./match-requests";
import { headsOfMe, isLocalTurn, matchState } from "./match-state";
import { drawMatchBoard, renderMatch, TURN_WAITS_FOR_SERVER } from "./match-view";
import { isCurrentPollGeneration } from "./poll-generation";
import type { MatchRecord } from "./records";

/** The board's click handler while the page is in network mode. */
export function onMatchBoardClick(click: Pick<MouseEvent, "clientX" | "clientY">): void {
  const state = matchState;
  const record = state.currentMatch;
  if (record === null || !isLocalTurn(record) || record.me === null) return;
  if (state.submitting || state.keptTurnOn !== null || state.matchPosition === null) return;
  if (currentGame.anim !== null || state.replaying) return;
  const context = {
    pos: state.matchPosition,
    turn: record.me,
    dice: state.matchDice,
    variant: record.variant,
    winner: null,
    selected: state.matchSelected,
    headsUsed: state.matchHeadsUsed,
  };
  const action = selectionAt(click, context, record.me);
  if (action === null) return;
  switch (action.action) {
    case "select":
      state.matchSelected = action.from;
      state.matchTargets = action.targets;
      break;
    case "deselect":
      state.matchSelected = null;
      state.matchTargets = [];
      break;
    case "move":
      playNetMove(action.move);
      break;
    case "no-moves":
    case "none":
      break;
  }
  renderMatch(state.currentMatch);
  if (action.action === "no-moves") setStatus("Эта шашка не может ходить");
}

/** Flies one local move for 750 ms, then applies and collects it; a complete turn is sent. */
export function playNetMove(move: Move): void {
  const state = matchState;
  const record = state.currentMatch;
  if (record === null || state.matchPosition === null || record.me === null) return;
  const mover = record.me;
  const { generation } = state;
  flyChecker(move, mover, () => drawMatchBoard(state.currentMatch), () => {
    const shown = state.currentMatch;
    if (!isCurrentPollGeneration(generation) || shown === null || state.matchPosition === null) return;
    state.matchPosition = applyMove(state.matchPosition, mover, move);
    state.pendingMoves.push(move);
    const used = state.matchDice.indexOf(move.die);
    if (used >= 0) state.matchDice.splice(used, 1);
    if (shown.variant === "long" && move.from === headPoint(mover, "long")) state.matchHeadsUsed += 1;
    state.matchSelected = null;
    state.matchTargets = [];
    renderMatch(shown);
    const { matchPosition, matchDice, matchHeadsUsed } = state;
    if (matchDice.length === 0 || legalTurns(matchPosition, mover, matchDice, shown.variant, matchHeadsUsed).length === 0) {
      // the record merged last shows the position the turn was played from
      if (shown.state) state.lastSubmittedTurnKey = turnKey(shown.state, state.pendingMoves);
      void submitMoves();
    }
  });
}

async function fetchAgain(record: MatchRecord, generation: number): Promise<void> {
  try {
    const fetched = await fetchMatch(record.id);
    if (!isCurrentPollGeneration(generation)) return;
    matchState.turnAnswersMerged += 1;
    applyMatchUpdate(fetched);
  } catch {
    // the next poll brings the server's position back
  }
}

/** The server still has the local player to move with the roll and position the turn was played on. */
function sameRollToMove(now: MatchRecord, playedOn: MatchRecord): boolean {
  return (
    isLocalTurn(now) &&
    now.state !== undefined &&
    playedOn.state !== undefined &&
    positionKey(now.state) === positionKey(playedOn.state) &&
    now.dice.join() === playedOn.dice.join()
  );
}

/**
 * Sends the turn. A request that got no reply may still have reached the server: the match is
 * fetched, and only while it still shows the same roll to move is the turn sent once more (a
 * turn the server has taken it refuses a second time). A turn kept while the server was out of
 * reach is `checkedFirst` so. Gives the server's record after the turn.
 */
async function sendTurn(playedOn: MatchRecord, moves: Move[], generation: number, checkedFirst: boolean): Promise<MatchRecord> {
  if (!checkedFirst) {
    try {
      return await submitTurn(playedOn.id, moves);
    } catch (failure) {
      if (!(failure instanceof TransportFailure)) throw failure;
    }
  }
  const now = await fetchMatch(playedOn.id);
  if (!isCurrentPollGeneration(generation) || !sameRollToMove(now, playedOn)) return now;
  return submitTurn(playedOn.id, moves);
}

/** How long a turn kept while the server is out of reach waits before it is tried again. */
const KEPT_TURN_RETRY_MS = 1500;

// The turn stays on the board and is tried again until the server answers or the match moves on without it.
function keepTurn(playedOn: MatchRecord, generation: number): void {
  const state = matchState;
  state.submitting = false;
  state.keptTurnOn = playedOn;
  setStatus(TURN_WAITS_FOR_SERVER);
  setTimeout(() => {
    // a merge that took the server's turn, or a left match, has dropped the kept turn
    if (!isCurrentPollGeneration(generation) || state.keptTurnOn !== playedOn) return;
    void sendPendingTurn(true);
  }, KEPT_TURN_RETRY_MS);
}

/** Back to the position, dice and head count of the record merged last: no refused move stays on the board. */
function showLastRecord(): void {
  const state = matchState;
  const record = state.currentMatch;
  if (record?.state === undefined) return;
  state.matchPosition = clonePosition(record.state);
  state.matchDice = [...record.dice];
  state.matchHeadsUsed = headsOfMe(record);
  renderMatch(record);
}

/** Sends the moves of this turn in one request and merges the record the server answers with. */
export function submitMoves(): Promise<void> {
  return sendPendingTurn(false);
}

async function sendPendingTurn(checkedFirst: boolean): Promise<void> {
  const state = matchState;
  const record = state.currentMatch;
  if (record === null || state.pendingMoves.length === 0 || state.submitting) return;
  const { generation } = state;
  state.submitting = true;
  if (!checkedFirst) setStatus("Отправляем ход…");
  let answered: MatchRecord;
  try {
    answered = await sendTurn(record, [...state.pendingMoves], generation, checkedFirst);
  } catch (failure) {
    if (!isCurrentPollGeneration(generation)) return;
    // nothing says whether the server has the turn: it is kept, and the server is asked again
    if (failure instanceof TransportFailure && state.submitting) {
      keepTurn(record, generation);
      return;
    }
    const refused = `Ошибка хода: ${failureMessage(failure)}`;
    state.pendingMoves = [];
    state.submitting = false;
    state.keptTurnOn = null;
    // the fetch below may fail too: the refused moves leave the board at once
    if (!state.replaying) showLastRecord();
    setStatus(refused);
    await fetchAgain(record, generation);
    // the merge redraws the status line; the refusal stays readable until the next answer
    if (isCurrentPollGeneration(generation) && state.currentMatch?.status === "playing") setStatus(refused);
    return;
  }
  if (!isCurrentPollGeneration(generation)) return;
  // The server has taken the turn: should its record still show the local turn, its
  // position and dice are what the player goes on from, not the moves just sent.
  state.pendingMoves = [];
  state.submitting = false;
  state.keptTurnOn = null;
  state.turnAnswersMerged += 1;
  applyMatchUpdate(answered);
}

const RESIGN_QUESTION = {
  title: "Сдаться?",
  text: "Партия закончится, победа достанется сопернику.",
  confirm: "Сдаться",
  cancel: "Отмена",
  danger: true,
};

/** The resign button: asks first, and acts only while the match is being played. */
export async function resign(): Promise<void> {
  const asked = matchState.currentMatch;
  if (asked === null || asked.status !== "playing") return;
  const { generation } = matchState;
  if (!(await ask(RESIGN_QUESTION))) return;
  // the polls went on under the question: the match may have ended meanwhile
  const record = matchState.currentMatch;
  if (!isCurrentPollGeneration(generation) || record === null || record.status !== "playing") return;
  try {
    const answered = await resignMatch(record.id);
    if (!isCurrentPollGeneration(generation)) return;
    // like a turn's answer, it overtakes every poll sent before it
    matchState.turnAnswersMerged += 1;
    applyMatchUpdate(answered);
  } catch (failure) {
    if (isCurrentPollGeneration(generation)) await tell(`Не удалось сдаться: ${failureMessage(failure)}`);
  }
}
