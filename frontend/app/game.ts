import { applyMove, hasBorneOffAll, headPoint, initialPosition, rollDice } from "../rules/position";
import { distinctTurns } from "../rules/turns";
import type { Dice, Move, Side, Variant } from "../rules/types";
import { render } from "./board-canvas";
import { selectionAt } from "./board-click";
import { playComputerTurn } from "./computer-turn";
import { animateMove } from "./flight";
import { describeMove, logLine, openGameLog, sideWord } from "./game-log";
import { hideOverlay, showOverlay } from "./overlay";
import { page } from "./page";
import { loadScore, saveScore, showScoreText } from "./score";
import { hideMenus } from "./screens";
import { currentGame, inThisGameAfter } from "./session";
import { settings } from "./settings";
import { formatDice, setStatus, variantWord } from "./status";
import { pushHistory } from "./undo";

const PASS_DELAY_MS = 1600;
const DRAW_DELAY_MS = 1600;
const COMPUTER_START_DELAY_MS = 900;
const PASSES_FOR_DRAW = 4;

function passText(side: Side): string {
  return side === 0 ? "У вас нет ходов" : `У ${sideWord(side)} нет ходов`;
}

function hasLegalTurn(dice: Dice): boolean {
  const { pos, turn, variant, headsUsed } = currentGame;
  return distinctTurns(pos, turn, dice, variant, headsUsed).length > 0;
}

function showPlayerRoll(): void {
  setStatus(`Ваш ход. Выпало: ${formatDice(currentGame.dice)}`);
}

export function startSinglePlayer(variant: Variant): void {
  currentGame.variant = variant;
  currentGame.mode = "ai";
  hideMenus();
  page.undoButton.style.display = "";
  page.resignButton.style.display = "none";
  newGame();
}

export function newGame(): void {
  const game = currentGame;
  game.pos = initialPosition(game.variant);
  game.turn = 0;
  game.dice = [];
  game.winner = null;
  game.selected = null;
  game.legalTargets = [];
  game.history = [];
  game.aiBusy = false;
  game.noMovePasses = 0;
  game.headsUsed = 0;
  game.anim = null;
  game.gameId += 1;
  hideOverlay();
  openGameLog();
  logLine(`Партия: ${variantWord(game.variant)} сельвары. Игрок: ${settings.nick}, компьютер — чёрные (${game.difficulty})`);
  startTurn();
}

export function startTurn(): void {
  const game = currentGame;
  if (game.winner !== null) return;
  game.selected = null;
  game.legalTargets = [];
  game.dice = rollDice();
  game.headsUsed = 0;
  pushHistory();
  logLine(`${sideWord(game.turn)} бросают: ${formatDice(game.dice)}`);

  if (!hasLegalTurn(game.dice)) {
    game.noMovePasses += 1;
    const text = `${passText(game.turn)} — ход переходит`;
    logLine(text);
    setStatus(text);
    if (game.noMovePasses >= PASSES_FOR_DRAW) {
      inThisGameAfter(DRAW_DELAY_MS, () => {
        finishGame(null);
        render();
      });
    } else {
      passTurnLater();
    }
    render();
    return;
  }

  game.noMovePasses = 0;
  if (game.turn === 0) {
    game.aiBusy = false;
    showPlayerRoll();
    render();
    return;
  }
  setStatus("Компьютер бросает кубики…");
  render();
  inThisGameAfter(COMPUTER_START_DELAY_MS, () => playComputerTurn(commitMove));
}

export function passTurnLater(): void {
  const passer = currentGame.turn;
  inThisGameAfter(PASS_DELAY_MS, () => {
    currentGame.turn = (1 - passer) as Side;
    startTurn();
    render();
  });
}

export function nextTurn(): void {
  currentGame.turn = (1 - currentGame.turn) as Side;
  startTurn();
}

export function commitMove(move: Move): void {
  const game = currentGame;
  const side = game.turn;
  logLine(describeMove(move, side));
  game.pos = applyMove(game.pos, side, move);
  const used = game.dice.indexOf(move.die);
  if (used >= 0) game.dice.splice(used, 1);
  if (game.variant === "long" && move.from === headPoint(side, "long")) game.headsUsed += 1;
  game.selected = null;
  game.legalTargets = [];
  pushHistory();
  render();

  if (hasBorneOffAll(game.pos, side)) {
    finishGame(side);
    return;
  }
  // Dice that no legal move can use are forfeited at once.
  if (game.dice.length === 0 || !hasLegalTurn(game.dice)) {
    nextTurn();
    return;
  }
  if (side === 0) showPlayerRoll();
}

export function finishGame(winner: Side | null): void {
  const game = currentGame;
  game.winner = winner;
  if (winner === null) {
    logLine("Ничья — никто не может сделать ход");
    showOverlay("Ничья", "Никто не может сделать ход", false);
    return;
  }
  logLine(`Победа ${sideWord(winner)}`);
  const tally = game.stats[game.variant];
  if (winner === 0) {
    game.score.white += 1;
    tally.w += 1;
  } else {
    game.score.black += 1;
    tally.l += 1;
  }
  const subtitle = `Победа ${sideWord(winner)} в партии «${variantWord(game.variant)} сельвары»`;
  showOverlay(winner === 0 ? "Вы победили!" : "Победил компьютер", subtitle, true);
  // Reading back what storage refused to take would undo the count just made.
  if (saveScore()) loadScore();
  else showScoreText();
}

export function onBoardClick(click: Pick<MouseEvent, "clientX" | "clientY">): void {
  const game = currentGame;
  if (game.winner !== null || game.aiBusy || game.anim !== null || game.turn !== 0 || game.dice.length === 0) return;
  const { pos, turn, dice, variant, winner, selected, headsUsed } = game;
  const action = selectionAt(click, { pos, turn, dice, variant, winner, selected, headsUsed }, 0);
  if (action === null) return;
  switch (action.action) {
    case "select":
      game.selected = action.from;
      game.legalTargets = action.targets;
      break;
    case "deselect":
      game.selected = null;
      game.legalTargets = [];
      break;
    case "move": {
      const { move } = action;
      animateMove(move, () => commitMove(move));
      break;
    }
    case "no-moves":
      setStatus("Эта шашка не может ходить");
      break;
    case "none":
      break;
  }
  render();
}
