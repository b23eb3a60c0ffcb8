// Board geometry in CSS pixels, computed afresh from the canvas size on every
// call. Nothing here touches a drawing context.
import type { Side } from "../rules/types";

export const TRIANGLE_HEIGHT_UNITS = 6;
export const BAR_WIDTH_UNITS = 1.5;
export const BOARD_WIDTH_UNITS = 13.5;
export const BOARD_HEIGHT_UNITS = 12;
export const TRAY_WIDTH_UNITS = 6;
export const TRAY_HEIGHT_UNITS = 1.5;

// The drawing area holds the board plus room for the dice and trays around it.
const AREA_WIDTH_UNITS = 16.5;
const AREA_HEIGHT_UNITS = 16.8;
const AREA_MARGIN_PX = 10;
const BOARD_INSET_X_UNITS = 1.5;
const BOARD_INSET_Y_UNITS = 2.4;

const CHECKER_RADIUS_UNITS = 0.42;
const POINT_STACK_FILL = 0.95;
/** A point's stack starts this far inside its base edge. */
const STACK_BASE_INSET_PX = 5;
const BAR_STACK_OFFSET_UNITS = 0.35;
const TRAY_END_MARGIN_UNITS = 0.15;
const DICE_GAP_FRACTION = 0.23;

export const WHITE_INDEX = -1;
export const BLACK_INDEX = 24;

export interface BoardLayout {
  x: number;
  y: number;
  w: number;
  h: number;
  triW: number;
  triH: number;
  barLeft: number;
  barRight: number;
  barCx: number;
  midY: number;
  dieSize: number;
  dieX: number;
  dieTopY: number;
  dieBotY: number;
  trayW: number;
  trayH: number;
  trayX: number;
  trayTopY: number;
  trayBotY: number;
}

export interface PointAnchor {
  x: number;
  y: number;
  up: boolean;
}

export interface StackMetrics {
  r: number;
  gap: number;
}

export interface CheckerCircle {
  cx: number;
  cy: number;
  r: number;
}

export interface TrayRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CanvasPoint {
  x: number;
  y: number;
}

export type HitTarget =
  | { kind: "point"; index: number }
  | { kind: "bar"; player: Side }
  | { kind: "off"; player: Side }
  | { kind: "none" };

/** What the geometry reads from a canvas. */
export type BoardCanvas = Pick<HTMLCanvasElement, "clientWidth" | "clientHeight" | "width" | "height">;

export function computeLayout(width: number, height: number): BoardLayout {
  // A canvas of 20 px or less has no board; a zero unit keeps every radius
  // non-negative so drawing such a canvas cannot throw.
  const u = Math.max(
    0,
    Math.min((width - 2 * AREA_MARGIN_PX) / AREA_WIDTH_UNITS, (height - 2 * AREA_MARGIN_PX) / AREA_HEIGHT_UNITS),
  );
  const areaLeft = (width - AREA_WIDTH_UNITS * u) / 2;
  const areaTop = (height - AREA_HEIGHT_UNITS * u) / 2;
  const x = areaLeft + BOARD_INSET_X_UNITS * u;
  const y = areaTop + BOARD_INSET_Y_UNITS * u;
  const w = BOARD_WIDTH_UNITS * u;
  const h = BOARD_HEIGHT_UNITS * u;
  const dieSize = 1.3 * u;
  return {
    x,
    y,
    w,
    h,
    triW: u,
    triH: TRIANGLE_HEIGHT_UNITS * u,
    barLeft: x + 6 * u,
    barRight: x + (6 + BAR_WIDTH_UNITS) * u,
    barCx: x + (6 + BAR_WIDTH_UNITS / 2) * u,
    midY: y + (BOARD_HEIGHT_UNITS / 2) * u,
    dieSize,
    dieX: x + 1.58 * u,
    dieTopY: y - dieSize / 2 - 0.95 * u,
    dieBotY: y + h + dieSize / 2 + 0.95 * u,
    trayW: TRAY_WIDTH_UNITS * u,
    trayH: TRAY_HEIGHT_UNITS * u,
    trayX: x + (6 + BAR_WIDTH_UNITS) * u + 0.3 * u,
    trayTopY: y - 2 * u,
    trayBotY: y + h + 0.5 * u,
  };
}

/** The canvas's CSS size; the backing store stands in while it is not laid out. */
export function canvasCssSize(canvas: BoardCanvas): { width: number; height: number } {
  return {
    width: canvas.clientWidth || canvas.width,
    height: canvas.clientHeight || canvas.height,
  };
}

export function layoutForCanvas(canvas: BoardCanvas): BoardLayout {
  const { width, height } = canvasCssSize(canvas);
  return computeLayout(width, height);
}

/** Quarters: 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right. */
export function slotX(layout: BoardLayout, quarter: number, slot: number): number {
  const halfLeft = quarter === 2 || quarter === 3 ? layout.barRight : layout.x;
  return halfLeft + slot * layout.triW;
}

function quarterAndSlot(point: number): { quarter: number; slot: number } {
  if (point <= 5) return { quarter: 3, slot: 5 - point };
  if (point <= 11) return { quarter: 0, slot: 11 - point };
  if (point <= 17) return { quarter: 1, slot: point - 12 };
  return { quarter: 2, slot: point - 18 };
}

export function pointAnchor(layout: BoardLayout, point: number): PointAnchor {
  const { quarter, slot } = quarterAndSlot(point);
  const up = point <= 11;
  return { x: slotX(layout, quarter, slot), y: up ? layout.y + layout.h : layout.y, up };
}

export function pointAt(layout: BoardLayout, px: number, py: number): number | null {
  const { x, y, w, h } = layout;
  if (px < x || px > x + w || py < y || py > y + h) return null;
  if (px >= layout.barLeft && px < layout.barRight) return null;
  const top = py < layout.midY;
  const c = (px - x) / layout.triW;
  const right = c >= 7.5;
  const slot = Math.floor(right ? c - 7.5 : c);
  // Also catches NaN from a zero unit.
  if (!(slot >= 0 && slot <= 5)) return null;
  if (top) return right ? 18 + slot : 12 + slot;
  return right ? 5 - slot : 11 - slot;
}

export function stackSpacing(layout: BoardLayout, count: number, fill = POINT_STACK_FILL): StackMetrics {
  const f = count <= 5 ? 1.8 : Math.max(0.5, 9 / count);
  let r = CHECKER_RADIUS_UNITS * layout.triW;
  const span = 1 + (count - 1) * f;
  // The bar's fill turns negative on a board under half a pixel high; a
  // negative radius would make the context throw.
  if (r * span > fill * layout.triH) r = Math.max(0, (fill * layout.triH) / span);
  return { r, gap: r * f };
}

export function checkerCenters(layout: BoardLayout, point: number, count: number): CheckerCircle[] {
  const anchor = pointAnchor(layout, point);
  const { r, gap } = stackSpacing(layout, count);
  const cx = anchor.x + layout.triW / 2;
  const dir = anchor.up ? -1 : 1;
  const start = anchor.y + dir * STACK_BASE_INSET_PX;
  const circles: CheckerCircle[] = [];
  for (let i = 0; i < count; i++) circles.push({ cx, cy: start + dir * (r + i * gap), r });
  return circles;
}

/** A side's checkers on the bar, base checker first. */
export function barCheckerCenters(layout: BoardLayout, side: Side, count: number): CheckerCircle[] {
  const { r, gap } = stackSpacing(layout, count, (layout.triH - 0.5) / layout.triH);
  const dir = side === 0 ? 1 : -1;
  const circles: CheckerCircle[] = [];
  for (let i = 0; i < count; i++) {
    circles.push({ cx: layout.barCx, cy: layout.midY + dir * (BAR_STACK_OFFSET_UNITS * layout.triW + r + i * gap), r });
  }
  return circles;
}

export function trayRect(layout: BoardLayout, side: Side): TrayRect {
  return {
    x: layout.trayX,
    y: side === 0 ? layout.trayBotY : layout.trayTopY,
    w: layout.trayW,
    h: layout.trayH,
  };
}

export function trayStackSpacing(
  layout: BoardLayout,
  count: number,
  trayWidth: number,
  trayHeight: number,
): StackMetrics {
  const length = trayWidth - 2 * TRAY_END_MARGIN_UNITS * layout.triW;
  const r = Math.min(CHECKER_RADIUS_UNITS * layout.triW, 0.3 * trayHeight);
  if (count < 2) return { r, gap: 0 };
  const free = (length - 2 * r) / (count - 1);
  if (free >= 0.55 * r) return { r, gap: Math.min(2.1 * r, free) };
  const squeezed = length / (2 + 0.55 * (count - 1));
  return { r: squeezed, gap: 0.55 * squeezed };
}

/** A side's borne-off checkers in its tray, left to right. */
export function trayCheckerCenters(layout: BoardLayout, side: Side, count: number): CheckerCircle[] {
  const tray = trayRect(layout, side);
  const { r, gap } = trayStackSpacing(layout, count, tray.w, tray.h);
  const left = tray.x + TRAY_END_MARGIN_UNITS * layout.triW + r;
  const cy = tray.y + tray.h / 2;
  const circles: CheckerCircle[] = [];
  for (let i = 0; i < count; i++) circles.push({ cx: left + i * gap, cy, r });
  return circles;
}

/** Centres of the left and right die on the row of the side to move. */
export function diceCenters(layout: BoardLayout, turn: Side): [CanvasPoint, CanvasPoint] {
  const y = turn === 0 ? layout.dieBotY : layout.dieTopY;
  const offset = layout.dieSize / 2 + (DICE_GAP_FRACTION / 2) * layout.dieSize;
  return [
    { x: layout.dieX - offset, y },
    { x: layout.dieX + offset, y },
  ];
}

export function pointMarkerCenter(layout: BoardLayout, point: number): CanvasPoint {
  const anchor = pointAnchor(layout, point);
  const inset = CHECKER_RADIUS_UNITS * layout.triW + 0.5;
  return { x: anchor.x + layout.triW / 2, y: anchor.up ? anchor.y - inset : anchor.y + inset };
}

function isSideIndex(index: number): boolean {
  return index === WHITE_INDEX || index === BLACK_INDEX;
}

export function markerCenter(layout: BoardLayout, index: number, side: Side): CanvasPoint {
  if (!isSideIndex(index)) return pointMarkerCenter(layout, index);
  const tray = trayRect(layout, side);
  return { x: tray.x + tray.w / 2, y: tray.y + tray.h / 2 };
}

export function flightStartCenter(layout: BoardLayout, from: number, side: Side): CanvasPoint {
  if (!isSideIndex(from)) return pointMarkerCenter(layout, from);
  const dy = 0.4 * layout.triH;
  return { x: layout.barCx, y: side === 0 ? layout.midY + dy : layout.midY - dy };
}

function insideRect(rect: TrayRect, px: number, py: number): boolean {
  return px >= rect.x && px <= rect.x + rect.w && py >= rect.y && py <= rect.y + rect.h;
}

export function hitTest(canvas: BoardCanvas, px: number, py: number): HitTarget {
  const layout = layoutForCanvas(canvas);
  const index = pointAt(layout, px, py);
  if (index !== null) return { kind: "point", index };
  if (px >= layout.barLeft && px < layout.barRight && py >= layout.y && py <= layout.y + layout.h) {
    return { kind: "bar", player: py < layout.midY ? 1 : 0 };
  }
  if (insideRect(trayRect(layout, 0), px, py)) return { kind: "off", player: 0 };
  if (insideRect(trayRect(layout, 1), px, py)) return { kind: "off", player: 1 };
  return { kind: "none" };
}
