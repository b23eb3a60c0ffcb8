// The page's board drawing: the picture drawBoard paints, but what depends only
// on the canvas size, the pixel ratio and the variant is painted once into
// layers and copied, and what a state adds is stamped from sprites. A frame that
// follows one still on the canvas repaints only the box around what came or
// went, so a frame of a flight costs a small copy and a few stamps.
import type { Variant } from "../rules/types";
import {
  boardCheckers,
  clearShadow,
  drawBackground,
  drawBar,
  drawBarSelection,
  drawBoard,
  drawChecker,
  drawDie,
  drawDiceGlow,
  drawFelt,
  drawFrame,
  drawMarkerDisc,
  drawPoint,
  drawTrayBody,
  drawTrayLabel,
  flyingChecker,
  shownDice,
  type BoardViewState,
} from "./draw";
import {
  BLACK_INDEX,
  WHITE_INDEX,
  canvasCssSize,
  layoutForCanvas,
  markerCenter,
  pointAnchor,
  trayCheckerCenters,
  trayRect,
  type BoardCanvas,
  type BoardLayout,
} from "./geometry";

type Context = CanvasRenderingContext2D;

/** A transparent surface of whole device pixels with its own context. */
export interface Layer {
  image: CanvasImageSource;
  context: Context;
}

/** Makes a layer of that many device pixels, or null where none can be made. */
export type LayerMaker = (width: number, height: number) => Layer | null;

export function offscreenLayer(width: number, height: number): Layer | null {
  if (typeof OffscreenCanvas === "undefined") return null;
  const image = new OffscreenCanvas(width, height);
  const context = image.getContext("2d");
  return context ? { image, context: context as unknown as Context } : null;
}

/** A layer and where its top-left corner goes, in device pixels. */
interface Stamp {
  layer: Layer;
  x: number;
  y: number;
}

/** An element that looks the same wherever it stands, and how far it reaches in device pixels. */
interface Sprite {
  key: string;
  reach: number;
  drawAt: (ctx: Context, x: number, y: number) => void;
}

/** A rectangle of whole device pixels, right and bottom exclusive. */
interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** What one drawing is made for. */
interface Frame {
  canvas: BoardCanvas;
  width: number;
  height: number;
  layout: BoardLayout;
  ratio: number;
}

/** One thing a frame paints over the still layer: what and where it is, and how to paint it. */
interface Item {
  id: string;
  box: Box;
  paint: () => void;
}

function boxAround(left: number, top: number, right: number, bottom: number, ratio: number, reach: number): Box {
  return {
    left: Math.floor(left * ratio - reach),
    top: Math.floor(top * ratio - reach),
    right: Math.ceil(right * ratio + reach),
    bottom: Math.ceil(bottom * ratio + reach),
  };
}

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** The box around every item that one list has and the other has not, or null when they hold the same. */
function changedBox(before: readonly Item[], after: readonly Item[]): Box | null {
  const counts = new Map<string, number>();
  for (const item of before) counts.set(item.id, (counts.get(item.id) ?? 0) + 1);
  for (const item of after) counts.set(item.id, (counts.get(item.id) ?? 0) - 1);
  let box: Box | null = null;
  for (const item of [...before, ...after]) {
    if (counts.get(item.id) === 0) continue;
    box = box
      ? {
          left: Math.min(box.left, item.box.left),
          top: Math.min(box.top, item.box.top),
          right: Math.max(box.right, item.box.right),
          bottom: Math.max(box.bottom, item.box.bottom),
        }
      : item.box;
  }
  return box;
}

function checkerSprite(side: 0 | 1, r: number, ratio: number): Sprite {
  // rim, shadow offset and three times the blur's deviation
  return {
    key: `checker ${side} ${r}`,
    reach: (r + 0.6) * ratio + 0.16 * r + 3 * 0.175 * r,
    drawAt: (ctx, x, y) => drawChecker(ctx, x, y, r, side),
  };
}

function dieSprite(layout: BoardLayout, value: number, ratio: number): Sprite {
  const size = layout.dieSize;
  return {
    key: `die ${value}`,
    reach: (size / 2 + 1) * ratio + 2 + 3 * 3,
    drawAt: (ctx, x, y) => drawDie(ctx, x, y, size, value),
  };
}

function markerSprite(layout: BoardLayout, ratio: number): Sprite {
  return {
    key: "marker",
    reach: (0.22 * layout.triW + 1) * ratio + 3 * 6,
    drawAt: (ctx, x, y) => drawMarkerDisc(ctx, x, y, layout),
  };
}

// Shadow blur and offsets are device pixels whatever the transform; a blur of b
// spreads about 1.5 b, and the reaches below add a pixel or two of safety.
const GLOW_BLUR_PX = 14;
const GLOW_LINE_WIDTH = 3;
const DICE_GLOW_BLUR_PX = 16;
// Left on the context after each frame: a context reset (a new backing store)
// clears it, and the next frame is then painted whole. No drawing uses dashes.
const FRAME_MARK = 0.5;
// A sprite is kept per sixteenth of a device pixel of its centre's position:
// copied to whole pixels, it then lands within 1/32 pixel of where it would be
// painted, close enough that only a few edge pixels differ by more than a few levels.
const SUBPIXEL_STEPS = 16;

/** The uniform scale of a context that is only scaled, or null. */
function deviceRatio(ctx: Context): number | null {
  const m = typeof ctx.getTransform === "function" ? ctx.getTransform() : null;
  if (!m || m.b !== 0 || m.c !== 0 || m.e !== 0 || m.f !== 0 || !(m.a > 0) || m.a !== m.d) return null;
  return m.a;
}

/** Everything that no state changes, with the glow of one point when `selected` is one. */
function paintStill(
  ctx: Context,
  layout: BoardLayout,
  width: number,
  height: number,
  variant: Variant,
  selected: number | null,
): void {
  drawBackground(ctx, width, height);
  drawFrame(ctx, layout);
  drawFelt(ctx, layout);
  for (let point = 0; point < 24; point++) drawPoint(ctx, layout, point, selected === point, variant);
  drawBar(ctx, layout);
  drawTrayBody(ctx, layout, 0);
  drawTrayBody(ctx, layout, 1);
}

export class BoardPainter {
  private key = "";
  private still: Layer | null = null;
  private readonly glows = new Map<number, Stamp | null>();
  private readonly sprites = new Map<string, Stamp | null>();
  /** What the last frame painted, while the context may still hold it. */
  private shown: Item[] | null = null;

  constructor(private readonly makeLayer: LayerMaker = offscreenLayer) {}

  /**
   * Draws the board as drawBoard does, on a context scaled by the device pixel
   * ratio. Nothing else may draw on that canvas in between: a frame repaints
   * only where it differs from the one before.
   */
  draw(ctx: Context, canvas: BoardCanvas, state: BoardViewState): void {
    const ratio = deviceRatio(ctx);
    const layout = layoutForCanvas(canvas);
    const { width, height } = canvasCssSize(canvas);
    if (ratio === null || !(layout.triW > 0) || canvas.width === 0 || canvas.height === 0) {
      this.shown = null;
      drawBoard(ctx, canvas, state);
      return;
    }
    const key = [canvas.width, canvas.height, width, height, ratio, state.variant].join(" ");
    if (key !== this.key) {
      this.key = key;
      this.still = null;
      this.glows.clear();
      this.sprites.clear();
      this.shown = null;
    }
    this.still ??= this.layerAt(canvas.width, canvas.height, 0, 0, ratio, (layer) =>
      paintStill(layer, layout, width, height, state.variant, null),
    )?.layer ?? null;
    if (!this.still) {
      this.shown = null;
      drawBoard(ctx, canvas, state);
      return;
    }
    const items = this.items(ctx, { canvas, width, height, layout, ratio }, state);
    const shown = this.shown;
    this.shown = items;
    // A frame over one the context still holds repaints only where items came or went.
    const repaint = shown && ctx.lineDashOffset === FRAME_MARK ? changedBox(shown, items) : null;
    if (shown && ctx.lineDashOffset === FRAME_MARK && !repaint) return;
    const still = this.still;

    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    clearShadow(ctx);
    // The still layer is opaque wherever the board is, so it replaces the last frame outright.
    ctx.globalCompositeOperation = "copy";
    if (repaint) {
      const { left, top } = repaint;
      const right = Math.min(repaint.right, canvas.width);
      const bottom = Math.min(repaint.bottom, canvas.height);
      const x = Math.max(0, left);
      const y = Math.max(0, top);
      ctx.beginPath();
      ctx.rect(x, y, right - x, bottom - y);
      ctx.clip();
      if (right > x && bottom > y) ctx.drawImage(still.image, x, y, right - x, bottom - y, x, y, right - x, bottom - y);
    } else ctx.drawImage(still.image, 0, 0);
    ctx.globalCompositeOperation = "source-over";
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    for (const item of items) if (!repaint || overlaps(item.box, repaint)) item.paint();
    ctx.restore();
    ctx.lineDashOffset = FRAME_MARK;
  }

  /** What a state paints over the still layer, in painting order; the context is scaled and holds no shadow. */
  private items(ctx: Context, frame: Frame, state: BoardViewState): Item[] {
    const { layout, ratio } = frame;
    const { pos, anim } = state;
    const items: Item[] = [];
    const stamped = (sprite: Sprite, x: number, y: number) => items.push(this.placed(ctx, ratio, sprite, x, y));

    const selected = state.selected;
    if (selected !== null && selected >= 0 && selected < 24) {
      const glow = this.glow(frame, state.variant, selected);
      if (glow) {
        const { width, height } = glow.layer.image as { width: number; height: number };
        items.push({
          id: `glow ${selected}`,
          box: { left: glow.x, top: glow.y, right: glow.x + width, bottom: glow.y + height },
          paint: () => {
            ctx.setTransform(1, 0, 0, 1, 0, 0);
            ctx.drawImage(glow.layer.image, glow.x, glow.y);
            ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
          },
        });
      }
    }
    for (const side of [0, 1] as const) {
      const count = pos.off[side];
      if (count === 0) {
        const label = side === 0 ? state.whiteLabel : state.blackLabel;
        const tray = trayRect(layout, side);
        items.push({
          id: `label ${side} ${label ?? "-"}`,
          box: boxAround(tray.x, tray.y, tray.x + tray.w, tray.y + tray.h, ratio, 2),
          paint: () => drawTrayLabel(ctx, layout, side, label),
        });
      }
      for (const c of trayCheckerCenters(layout, side, count)) stamped(checkerSprite(side, c.r, ratio), c.cx, c.cy);
    }
    if ((selected === WHITE_INDEX && pos.bar[0] > 0) || (selected === BLACK_INDEX && pos.bar[1] > 0)) {
      const top = selected === BLACK_INDEX ? layout.y : layout.midY;
      items.push({
        id: `bar ${selected}`,
        box: boxAround(layout.barLeft, top, layout.barRight, top + layout.triH, ratio, 2),
        paint: () => drawBarSelection(ctx, layout, selected, pos.bar),
      });
    }
    for (const c of boardCheckers(layout, pos, anim)) stamped(checkerSprite(c.side, c.r, ratio), c.cx, c.cy);
    for (const index of state.legalTargets) {
      const at = markerCenter(layout, index, state.turn);
      stamped(markerSprite(layout, ratio), at.x, at.y);
    }
    if (anim) {
      const c = flyingChecker(layout, anim, performance.now());
      stamped(checkerSprite(c.side, c.r, ratio), c.cx, c.cy);
    }
    const dice = shownDice(layout, state);
    if (state.highlightDice) {
      const [left, right] = dice;
      const half = layout.dieSize / 2 + 4;
      items.push({
        id: `dice glow ${state.turn}`,
        box: boxAround(layout.x, left.y - half, right.x + half, left.y + half, ratio, 2.5 * ratio + 1.5 * DICE_GLOW_BLUR_PX),
        paint: () => drawDiceGlow(ctx, layout, state.turn),
      });
    }
    for (const die of dice) stamped(dieSprite(layout, die.value, ratio), die.x, die.y);
    return items;
  }

  /** A layer of w by h device pixels whose origin lies at (x, y), painted in CSS pixels. */
  private layerAt(w: number, h: number, x: number, y: number, ratio: number, paint: (ctx: Context) => void): Stamp | null {
    const layer = this.makeLayer(w, h);
    if (!layer) return null;
    layer.context.setTransform(ratio, 0, 0, ratio, -x, -y);
    paint(layer.context);
    return { layer, x, y };
  }

  /** The still layer's pixels around a selected point, painted with its glow. */
  private glow({ canvas, width, height, layout, ratio }: Frame, variant: Variant, point: number): Stamp | null {
    if (!this.glows.has(point)) {
      const anchor = pointAnchor(layout, point);
      const reach = Math.ceil(GLOW_LINE_WIDTH * ratio + 1.5 * GLOW_BLUR_PX + 2);
      const left = Math.max(0, Math.floor(anchor.x * ratio) - reach);
      const right = Math.min(canvas.width, Math.ceil((anchor.x + layout.triW) * ratio) + reach);
      const top = Math.max(0, Math.floor(Math.min(anchor.y, layout.midY) * ratio) - reach);
      const bottom = Math.min(canvas.height, Math.ceil(Math.max(anchor.y, layout.midY) * ratio) + reach);
      this.glows.set(
        point,
        this.layerAt(right - left, bottom - top, left, top, ratio, (ctx) =>
          paintStill(ctx, layout, width, height, variant, point),
        ),
      );
    }
    return this.glows.get(point) ?? null;
  }

  /**
   * A sprite standing at (x, y) in CSS pixels: its image is kept per sub-pixel
   * step of where its centre falls and copied to whole device pixels.
   */
  private placed(ctx: Context, ratio: number, sprite: Sprite, x: number, y: number): Item {
    const stepX = Math.round(x * ratio * SUBPIXEL_STEPS);
    const stepY = Math.round(y * ratio * SUBPIXEL_STEPS);
    const phaseX = ((stepX % SUBPIXEL_STEPS) + SUBPIXEL_STEPS) % SUBPIXEL_STEPS;
    const phaseY = ((stepY % SUBPIXEL_STEPS) + SUBPIXEL_STEPS) % SUBPIXEL_STEPS;
    const key = `${sprite.key} ${phaseX} ${phaseY}`;
    const half = Math.ceil(sprite.reach + 2);
    if (!this.sprites.has(key)) {
      const painted = this.layerAt(
        2 * half + 1,
        2 * half + 1,
        -half - phaseX / SUBPIXEL_STEPS,
        -half - phaseY / SUBPIXEL_STEPS,
        ratio,
        (layer) => sprite.drawAt(layer, 0, 0),
      );
      this.sprites.set(key, painted && { layer: painted.layer, x: -half, y: -half });
    }
    const stamp = this.sprites.get(key);
    const left = (stepX - phaseX) / SUBPIXEL_STEPS - half;
    const top = (stepY - phaseY) / SUBPIXEL_STEPS - half;
    return {
      id: `${key} ${left} ${top}`,
      box: { left, top, right: left + 2 * half + 1, bottom: top + 2 * half + 1 },
      paint: stamp
        ? () => {
            ctx.setTransform(1, 0, 0, 1, 0, 0);
            ctx.drawImage(stamp.layer.image, left, top);
            ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
          }
        : () => sprite.drawAt(ctx, x, y),
    };
  }
}
