// Runs in a real web engine: draws a table of board states with drawBoard and
// with the BoardPainter the page uses, and compares the two pictures pixel by pixel.
import { drawBoard, MOVE_ANIMATION_MS, type BoardViewState, type MoveAnimation } from "../board/draw";
import { BoardPainter, offscreenLayer } from "../board/painter";
import { boardPosition, viewState } from "../board/test-states";

// Copied checker images land up to 1/32 device pixel away from where drawChecker
// paints, so the coverage of their edge pixels may differ, by up to a quarter of
// the range where an edge crosses one of the rasteriser's sub-scanlines. A pixel passes when
// every channel is within TOLERANCE levels of the drawn picture's; failing that,
// it counts as an edge pixel when every channel lies within EDGE_SLACK levels of
// the range the drawn picture spans over the pixel and its eight neighbours. No
// pixel may be neither, and edge pixels may make at most EDGE_SHARE of the picture.
export const TOLERANCE = 4;
export const EDGE_SLACK = 64;
export const EDGE_SHARE = 0.003;

const SHORT_START = boardPosition({ 0: -2, 5: 5, 7: 3, 11: -5, 12: 5, 16: -3, 18: -5, 23: 2 });
const LONG_START = boardPosition({ 11: 15, 23: -15 });
const MIDDLE_GAME = boardPosition({ 2: 1, 3: 2, 4: 3, 5: 4, 12: 2, 11: -2, 16: -1, 18: -4, 19: -3, 20: -2 }, [2, 1], [3, 0]);
const BEARING_OFF = boardPosition({ 0: 3, 1: 2, 3: 4, 22: -1, 23: -2 }, [0, 0], [6, 12]);

function state(over: Partial<BoardViewState>): BoardViewState {
  return viewState({ pos: SHORT_START, dice: [3, 5], ...over });
}

/** A flight that has been going for `elapsed` ms when the picture is drawn at time 0. */
function flight(from: number, to: number, player: 0 | 1, elapsed: number): MoveAnimation {
  return { from, to, player, start: -elapsed };
}

export const CASES: [string, BoardViewState][] = [
  ["the short opening with the dice lit", state({ highlightDice: true })],
  ["the long opening, a double above the board", state({ pos: LONG_START, variant: "long", turn: 1, dice: [6, 6, 6, 6] })],
  [
    "both bars, a selected point with its targets, a label beside a full tray",
    state({ pos: MIDDLE_GAME, selected: 12, legalTargets: [9, 7, 4], dice: [3, 5], whiteLabel: "Аня", blackLabel: "Борис" }),
  ],
  ["white's bar selected", state({ pos: MIDDLE_GAME, selected: -1, legalTargets: [20, 22], dice: [5, 3] })],
  ["black's bar selected, one die left", state({ pos: MIDDLE_GAME, turn: 1, selected: 24, legalTargets: [2], dice: [2] })],
  ...[0, MOVE_ANIMATION_MS / 2, MOVE_ANIMATION_MS].map((elapsed): [string, BoardViewState] => [
    `a flight from a point, ${elapsed} ms in`,
    state({ pos: MIDDLE_GAME, selected: 12, legalTargets: [9, 7], anim: flight(12, 7, 0, elapsed) }),
  ]),
  ...[0, 300, MOVE_ANIMATION_MS].map((elapsed): [string, BoardViewState] => [
    `a flight from the bar, ${elapsed} ms in`,
    state({ pos: MIDDLE_GAME, turn: 1, dice: [4, 4, 4], anim: flight(24, 20, 1, elapsed) }),
  ]),
  ...[0, 450, MOVE_ANIMATION_MS].map((elapsed): [string, BoardViewState] => [
    `a flight into the tray, ${elapsed} ms in`,
    state({ pos: BEARING_OFF, variant: "long", dice: [4], anim: flight(3, -1, 0, elapsed) }),
  ]),
  ...[0, 5, 6, 11, 17, 18, 23].map((point): [string, BoardViewState] => [
    `point ${point} selected in the long game`,
    state({ pos: BEARING_OFF, variant: "long", selected: point, legalTargets: [-1], dice: [] }),
  ]),
  ["given and empty labels on empty trays", state({ whiteLabel: "Игрок", blackLabel: "", dice: [1, 6] })],
];

export interface Comparison {
  name: string;
  pixels: number;
  /** Pixels off by more than TOLERANCE but inside their neighbourhood's range. */
  edge: number;
  /** Pixels that pass neither test. */
  wrong: number;
  /** Largest channel difference of all pixels, and where the first such pixel is. */
  largest: number;
  largestAt: [number, number] | null;
  /** The first wrong pixel, in device pixels. */
  firstWrong: [number, number] | null;
}

function compare(name: string, drawn: Uint8ClampedArray, painted: Uint8ClampedArray, w: number, h: number): Comparison {
  let edge = 0;
  let wrong = 0;
  let largest = 0;
  let largestAt: [number, number] | null = null;
  let firstWrong: [number, number] | null = null;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const at = (y * w + x) * 4;
      let worst = 0;
      for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(drawn[at + c] - painted[at + c]));
      if (worst > largest) {
        largest = worst;
        largestAt = [x, y];
      }
      if (worst <= TOLERANCE) continue;
      let inRange = true;
      for (let c = 0; c < 4 && inRange; c++) {
        let low = 255;
        let high = 0;
        for (let dy = -1; dy <= 1; dy++) {
          for (let dx = -1; dx <= 1; dx++) {
            const nx = x + dx;
            const ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const v = drawn[(ny * w + nx) * 4 + c];
            low = Math.min(low, v);
            high = Math.max(high, v);
          }
        }
        const v = painted[at + c];
        inRange = v >= low - EDGE_SLACK && v <= high + EDGE_SLACK;
      }
      if (inRange) edge++;
      else {
        wrong++;
        firstWrong ??= [x, y];
      }
    }
  }
  return { name, pixels: w * h, edge, wrong, largest, largestAt, firstWrong };
}

function boardCanvas(width: number, height: number, ratio: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.style.cssText = `display:block;position:absolute;left:0;top:0;max-width:none;max-height:none;width:${width}px;height:${height}px`;
  document.body.append(canvas);
  if (canvas.clientWidth !== width || canvas.clientHeight !== height) {
    throw new Error(`the canvas was laid out at ${canvas.clientWidth} by ${canvas.clientHeight}`);
  }
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("no 2-D context");
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { canvas, ctx };
}

/**
 * Draws every case on one canvas per path, as the page draws frame after frame
 * (so each case after the first repaints only where it differs from the one
 * before), with the clock stopped at 0 so both paths see the same flight.
 */
export function comparePaths(width: number, height: number, ratio: number): Comparison[] {
  window.scrollTo(0, 0);
  document.body.style.margin = "0";
  const literal = boardCanvas(width, height, ratio);
  const cached = boardCanvas(width, height, ratio);
  let layers = 0;
  const painter = new BoardPainter((w, h) => {
    const layer = offscreenLayer(w, h);
    if (layer) layers++;
    return layer;
  });
  const clock = Object.getOwnPropertyDescriptor(performance, "now");
  Object.defineProperty(performance, "now", { configurable: true, value: () => 0 });
  try {
    const results = CASES.map(([name, s]) => {
      drawBoard(literal.ctx, literal.canvas, s);
      painter.draw(cached.ctx, cached.canvas, s);
      const w = literal.canvas.width;
      const h = literal.canvas.height;
      return compare(name, literal.ctx.getImageData(0, 0, w, h).data, cached.ctx.getImageData(0, 0, w, h).data, w, h);
    });
    // without layers the painter draws directly, and the comparison would prove nothing
    if (layers === 0) throw new Error("the engine made no offscreen layer");
    return results;
  } finally {
    if (clock) Object.defineProperty(performance, "now", clock);
    else delete (performance as { now?: unknown }).now;
    literal.canvas.remove();
    cached.canvas.remove();
  }
}
