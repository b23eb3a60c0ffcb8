// Paints the whole board from one BoardViewState; every call starts afresh.
import type { Position, Side, Variant } from "../rules/types";
import {
  BLACK_INDEX,
  WHITE_INDEX,
  barCheckerCenters,
  canvasCssSize,
  checkerCenters,
  diceCenters,
  flightStartCenter,
  layoutForCanvas,
  markerCenter,
  pointAnchor,
  trayCheckerCenters,
  trayRect,
  type BoardCanvas,
  type BoardLayout,
  type CheckerCircle,
} from "./geometry";

export const WOOD_DARK = "#3f2815";
export const WOOD_MID = "#7d512b";
export const WOOD_LIGHT = "#9a6a3a";
export const FELT_COLOR = "#1f5c38";
export const FELT_DARK = "#0f3320";
export const POINT_LIGHT = "#f0dfb4";
export const POINT_DARK = "#b68854";
export const HOME_TINT = 0.14;
export const HOME_TINT_TARGET: readonly [number, number, number] = [255, 235, 200];
export const HIGHLIGHT_GOLD = "#ffd54a";
export const MOVE_ANIMATION_MS = 750;

export const BOARD_COLORS = {
  WOOD_DARK,
  WOOD_MID,
  WOOD_LIGHT,
  FELT_COLOR,
  FELT_DARK,
  POINT_LIGHT,
  POINT_DARK,
} as const;

/** Pip offsets from a die's centre, in steps of 0.3 of its side; y grows downwards. */
export const DIE_PIPS: Readonly<Record<number, readonly (readonly [number, number])[]>> = {
  1: [[0, 0]],
  2: [
    [-1, -1],
    [1, 1],
  ],
  3: [
    [-1, -1],
    [0, 0],
    [1, 1],
  ],
  4: [
    [-1, -1],
    [1, -1],
    [-1, 1],
    [1, 1],
  ],
  5: [
    [-1, -1],
    [1, -1],
    [0, 0],
    [-1, 1],
    [1, 1],
  ],
  6: [
    [-1, -1],
    [1, -1],
    [-1, 0],
    [1, 0],
    [-1, 1],
    [1, 1],
  ],
};

export interface MoveAnimation {
  /** A point, or the flying side's bar index. */
  from: number;
  /** A point, or the flying side's off index. */
  to: number;
  /** performance.now() when the flight began. */
  start: number;
  player: Side;
}

export interface BoardViewState {
  pos: Position;
  turn: Side;
  dice: readonly number[];
  /** null, a point, or the mover's bar index. */
  selected: number | null;
  /** Points and the mover's off index, marked in iteration order. */
  legalTargets: Iterable<number>;
  variant: Variant;
  highlightDice: boolean;
  anim: MoveAnimation | null;
  whiteLabel?: string | null;
  blackLabel?: string | null;
}

type Context = CanvasRenderingContext2D;

const NO_SHADOW = "rgba(0,0,0,0)";
const CHECKER_RADIUS_UNITS = 0.42;

function setShadow(ctx: Context, color: string, blur: number, offsetY: number): void {
  ctx.shadowColor = color;
  ctx.shadowBlur = blur;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = offsetY;
}

export function clearShadow(ctx: Context): void {
  setShadow(ctx, NO_SHADOW, 0, 0);
}

function gradientStops(gradient: CanvasGradient, stops: readonly (readonly [number, string])[]): CanvasGradient {
  for (const [offset, color] of stops) gradient.addColorStop(offset, color);
  return gradient;
}

function isHomeTriangle(point: number, variant: Variant): boolean {
  if (point <= 5) return true;
  return variant === "short" ? point >= 18 : point >= 12 && point <= 17;
}

function hexChannels(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function tinted(hex: string): string {
  const channels = hexChannels(hex).map((c, i) => Math.round(c + (HOME_TINT_TARGET[i] - c) * HOME_TINT));
  return `rgb(${channels.join(",")})`;
}

const POINT_LIGHT_HOME = tinted(POINT_LIGHT);
const POINT_DARK_HOME = tinted(POINT_DARK);

function pointColor(point: number, variant: Variant): string {
  const light = (point + (point <= 11 ? 1 : 0)) % 2 === 0;
  if (isHomeTriangle(point, variant)) return light ? POINT_LIGHT_HOME : POINT_DARK_HOME;
  return light ? POINT_LIGHT : POINT_DARK;
}

export function drawPoint(ctx: Context, layout: BoardLayout, point: number, selected: boolean, variant: Variant): void {
  const anchor = pointAnchor(layout, point);
  const apexX = anchor.x + layout.triW / 2;
  ctx.beginPath();
  ctx.moveTo(anchor.x, anchor.y);
  ctx.lineTo(anchor.x + layout.triW, anchor.y);
  ctx.lineTo(apexX, layout.midY);
  ctx.closePath();

  ctx.fillStyle = pointColor(point, variant);
  ctx.fill();
  ctx.fillStyle = gradientStops(ctx.createLinearGradient(anchor.x, anchor.y, apexX, layout.midY), [
    [0, "rgba(255,255,255,0.14)"],
    [0.55, "rgba(255,255,255,0)"],
    [1, "rgba(0,0,0,0.18)"],
  ]);
  ctx.fill();
  ctx.strokeStyle = "rgba(60,35,10,0.5)";
  ctx.lineWidth = 1;
  ctx.stroke();

  if (selected) {
    setShadow(ctx, HIGHLIGHT_GOLD, 14, 0);
    ctx.strokeStyle = HIGHLIGHT_GOLD;
    ctx.lineWidth = 3;
    ctx.stroke();
    clearShadow(ctx);
  }
}

export function drawChecker(ctx: Context, cx: number, cy: number, r: number, side: Side): void {
  const white = side === 0;
  setShadow(ctx, "rgba(0,0,0,0.45)", 0.35 * r, 0.16 * r);

  ctx.beginPath();
  ctx.arc(cx, cy, r, 0, Math.PI * 2);
  ctx.fillStyle = gradientStops(
    ctx.createRadialGradient(cx - 0.35 * r, cy - 0.4 * r, 0.15 * r, cx, cy, r),
    white
      ? [
          [0, "#fffdf6"],
          [0.7, "#efe4c8"],
          [1, "#c9bb96"],
        ]
      : [
          [0, "#5a5a66"],
          [0.6, "#2b2b33"],
          [1, "#101014"],
        ],
  );
  ctx.fill();
  ctx.strokeStyle = white ? "rgba(90,78,50,0.75)" : "rgba(0,0,0,0.9)";
  ctx.lineWidth = 1.2;
  ctx.stroke();

  ctx.beginPath();
  ctx.arc(cx - 0.28 * r, cy - 0.3 * r, 0.42 * r, 0, Math.PI * 2);
  ctx.fillStyle = white ? "rgba(255,255,255,0.55)" : "rgba(255,255,255,0.14)";
  ctx.fill();

  clearShadow(ctx);
}

export function drawBar(ctx: Context, layout: BoardLayout): void {
  const width = layout.barRight - layout.barLeft;
  ctx.fillStyle = gradientStops(ctx.createLinearGradient(layout.barLeft, 0, layout.barRight, 0), [
    [0, WOOD_DARK],
    [0.5, WOOD_LIGHT],
    [1, WOOD_DARK],
  ]);
  ctx.fillRect(layout.barLeft, layout.y, width, layout.h);
  ctx.strokeStyle = "rgba(30,15,5,0.65)";
  ctx.lineWidth = 2;
  ctx.strokeRect(layout.barLeft, layout.y, width, layout.h);
}

export function drawTrayBody(ctx: Context, layout: BoardLayout, side: Side): void {
  const tray = trayRect(layout, side);
  ctx.beginPath();
  ctx.roundRect(tray.x, tray.y, tray.w, tray.h, 6);
  setShadow(ctx, "rgba(0,0,0,0.35)", 6, 2);
  ctx.fillStyle = gradientStops(ctx.createLinearGradient(0, tray.y, 0, tray.y + tray.h), [
    [0, WOOD_LIGHT],
    [1, WOOD_DARK],
  ]);
  ctx.fill();
  clearShadow(ctx);
  ctx.strokeStyle = "rgba(30,15,5,0.6)";
  ctx.lineWidth = 1.4;
  ctx.stroke();
  ctx.strokeStyle = "rgba(0,0,0,0.35)";
  ctx.lineWidth = 1;
  ctx.strokeRect(tray.x + 4, tray.y + 4, tray.w - 8, tray.h - 8);
}

/** An empty tray's label: the one given, else the side's own. */
export function drawTrayLabel(ctx: Context, layout: BoardLayout, side: Side, label?: string | null): void {
  const text = label ?? (side === 0 ? "ВЫ" : "ИИ");
  if (text === "") return;
  const tray = trayRect(layout, side);
  ctx.fillStyle = "rgba(255,255,255,0.18)";
  ctx.font = `600 ${Math.round(0.4 * layout.trayH)}px system-ui, sans-serif`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(text, tray.x + tray.w / 2, tray.y + tray.h / 2);
}

export function drawTray(
  ctx: Context,
  layout: BoardLayout,
  side: Side,
  count: number,
  label?: string | null,
): void {
  drawTrayBody(ctx, layout, side);
  if (count > 0) {
    for (const c of trayCheckerCenters(layout, side, count)) drawChecker(ctx, c.cx, c.cy, c.r, side);
    return;
  }
  drawTrayLabel(ctx, layout, side, label);
}

export function drawDie(ctx: Context, cx: number, cy: number, size: number, value: number): void {
  const left = cx - size / 2;
  const top = cy - size / 2;
  ctx.beginPath();
  ctx.roundRect(left, top, size, size, 0.2 * size);
  setShadow(ctx, "rgba(0,0,0,0.4)", 6, 2);
  ctx.fillStyle = gradientStops(ctx.createLinearGradient(left, top, left + size, top + size), [
    [0, "#fffdf4"],
    [1, "#f1e8d2"],
  ]);
  ctx.fill();
  clearShadow(ctx);
  ctx.strokeStyle = "#6b5b3e";
  ctx.lineWidth = 2;
  ctx.stroke();

  ctx.fillStyle = "#241d12";
  for (const [dx, dy] of DIE_PIPS[value] ?? []) {
    ctx.beginPath();
    ctx.arc(cx + dx * 0.3 * size, cy + dy * 0.3 * size, 0.105 * size, 0, Math.PI * 2);
    ctx.fill();
  }
}

/** A target marker's disc with its green glow, centred on (x, y). */
export function drawMarkerDisc(ctx: Context, x: number, y: number, layout: BoardLayout): void {
  ctx.beginPath();
  ctx.arc(x, y, 0.22 * layout.triW, 0, Math.PI * 2);
  setShadow(ctx, "rgba(90,220,130,0.9)", 12, 0);
  ctx.fillStyle = "rgba(110,230,150,0.92)";
  ctx.fill();
  clearShadow(ctx);
  ctx.strokeStyle = "rgba(10,60,30,0.85)";
  ctx.lineWidth = 2;
  ctx.stroke();
}

export function drawTargetMarker(ctx: Context, layout: BoardLayout, index: number, side: Side): void {
  const at = markerCenter(layout, index, side);
  drawMarkerDisc(ctx, at.x, at.y, layout);
}

export function drawBackground(ctx: Context, width: number, height: number): void {
  const cx = width / 2;
  const cy = height / 2;
  ctx.fillStyle = gradientStops(ctx.createRadialGradient(cx, cy, 50, cx, cy, width / 2), [
    [0, FELT_COLOR],
    [1, FELT_DARK],
  ]);
  ctx.fillRect(0, 0, width, height);
}

export function drawFrame(ctx: Context, layout: BoardLayout): void {
  const { x, y, w, h } = layout;
  ctx.beginPath();
  ctx.roundRect(x - 14, y - 14, w + 28, h + 28, 14);
  setShadow(ctx, "rgba(0,0,0,0.55)", 22, 6);
  ctx.fillStyle = gradientStops(ctx.createLinearGradient(0, y - 14, 0, y + h + 14), [
    [0, WOOD_LIGHT],
    [0.5, WOOD_MID],
    [1, WOOD_DARK],
  ]);
  ctx.fill();
  clearShadow(ctx);
}

export function drawFelt(ctx: Context, layout: BoardLayout): void {
  const { x, y, w, h } = layout;
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, 8);
  ctx.fillStyle = FELT_COLOR;
  ctx.fill();
  const cx = x + w / 2;
  ctx.fillStyle = gradientStops(ctx.createRadialGradient(cx, layout.midY, 2 * layout.triW, cx, layout.midY, w), [
    [0, "rgba(255,255,255,0.06)"],
    [1, "rgba(0,0,0,0.28)"],
  ]);
  ctx.fill();
}

export function drawBarSelection(ctx: Context, layout: BoardLayout, selected: number | null, bar: Position["bar"]): void {
  const upper = selected === BLACK_INDEX && bar[1] > 0;
  const lower = selected === WHITE_INDEX && bar[0] > 0;
  if (!upper && !lower) return;
  const width = layout.barRight - layout.barLeft;
  ctx.strokeStyle = HIGHLIGHT_GOLD;
  ctx.lineWidth = 3;
  ctx.strokeRect(layout.barLeft + 3, (upper ? layout.y : layout.midY) + 4, width - 6, layout.triH - 8);
}

/** Whether a flight of this side leaves from this index; its checker is drawn in flight instead. */
function leaves(anim: MoveAnimation | null, from: number, side: Side): boolean {
  return anim !== null && anim.from === from && anim.player === side;
}

export interface PlacedChecker extends CheckerCircle {
  side: Side;
}

/** The checkers on the bar and then on the points, in drawing order, less the one in flight. */
export function boardCheckers(layout: BoardLayout, pos: Position, anim: MoveAnimation | null): PlacedChecker[] {
  const placed: PlacedChecker[] = [];
  for (const side of [0, 1] as const) {
    const count = pos.bar[side] - (leaves(anim, side === 0 ? WHITE_INDEX : BLACK_INDEX, side) ? 1 : 0);
    for (const c of barCheckerCenters(layout, side, Math.max(0, count))) placed.push({ ...c, side });
  }
  for (let point = 0; point < 24; point++) {
    const v = pos.points[point];
    if (v === 0) continue;
    const side: Side = v > 0 ? 0 : 1;
    const count = Math.abs(v) - (leaves(anim, point, side) ? 1 : 0);
    for (const c of checkerCenters(layout, point, count)) placed.push({ ...c, side });
  }
  return placed;
}

/** Where the flying checker is at `now`: eased in and out over the flight. */
export function flyingChecker(layout: BoardLayout, anim: MoveAnimation, now: number): PlacedChecker {
  const p = Math.min(1, (now - anim.start) / MOVE_ANIMATION_MS);
  const e = p * p * (3 - 2 * p);
  const a = flightStartCenter(layout, anim.from, anim.player);
  const b = markerCenter(layout, anim.to, anim.player);
  return {
    cx: a.x + (b.x - a.x) * e,
    cy: a.y + (b.y - a.y) * e,
    r: CHECKER_RADIUS_UNITS * layout.triW,
    side: anim.player,
  };
}

export interface ShownDie {
  x: number;
  y: number;
  /** 0 for a blank face. */
  value: number;
}

/** The left and the right die of a state, on the row of the side to move. */
export function shownDice(layout: BoardLayout, state: BoardViewState): [ShownDie, ShownDie] {
  const [left, right] = diceCenters(layout, state.turn);
  return [
    { ...left, value: state.dice[0] ?? 0 },
    { ...right, value: state.dice[1] ?? 0 },
  ];
}

export function drawDiceGlow(ctx: Context, layout: BoardLayout, turn: Side): void {
  const [left, right] = diceCenters(layout, turn);
  const size = layout.dieSize;
  const top = left.y - size / 2 - 4;
  ctx.beginPath();
  ctx.roundRect(layout.x, top, right.x + size / 2 + 4 - layout.x, size + 8, 10);
  setShadow(ctx, HIGHLIGHT_GOLD, 16, 0);
  ctx.strokeStyle = HIGHLIGHT_GOLD;
  ctx.lineWidth = 2.5;
  ctx.stroke();
  clearShadow(ctx);
}

export function drawDice(ctx: Context, layout: BoardLayout, state: BoardViewState): void {
  if (state.highlightDice) drawDiceGlow(ctx, layout, state.turn);
  for (const die of shownDice(layout, state)) drawDie(ctx, die.x, die.y, layout.dieSize, die.value);
}

export function drawBoard(ctx: Context, canvas: BoardCanvas, state: BoardViewState): void {
  const layout = layoutForCanvas(canvas);
  const { width, height } = canvasCssSize(canvas);
  const { pos, anim } = state;

  ctx.clearRect(0, 0, width, height);
  // A shadow left on the caller's context must not fall on unshadowed elements.
  clearShadow(ctx);
  drawBackground(ctx, width, height);
  drawFrame(ctx, layout);
  drawFelt(ctx, layout);
  for (let point = 0; point < 24; point++) drawPoint(ctx, layout, point, state.selected === point, state.variant);
  drawBar(ctx, layout);
  drawTray(ctx, layout, 0, pos.off[0], state.whiteLabel);
  drawTray(ctx, layout, 1, pos.off[1], state.blackLabel);
  drawBarSelection(ctx, layout, state.selected, pos.bar);
  for (const c of boardCheckers(layout, pos, anim)) drawChecker(ctx, c.cx, c.cy, c.r, c.side);
  for (const index of state.legalTargets) drawTargetMarker(ctx, layout, index, state.turn);
  if (anim) {
    const c = flyingChecker(layout, anim, performance.now());
    drawChecker(ctx, c.cx, c.cy, c.r, c.side);
  }
  drawDice(ctx, layout, state);
}
