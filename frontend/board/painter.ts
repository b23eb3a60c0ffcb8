// The page's board drawing: the picture drawBoard paints, but what depends only
// on the canvas size, the pixel ratio and the variant is painted once into
// layers and copied, so a frame of a flight costs a copy and a few stamps.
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
  canvasCssSize,
  layoutForCanvas,
  markerCenter,
  pointAnchor,
  trayCheckerCenters,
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

/** Draws layers at device pixels; `paint` runs with the identity transform and no shadow. */
function atDevicePixels(ctx: Context, paint: () => void): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  clearShadow(ctx);
  paint();
  ctx.restore();
}

export class BoardPainter {
  private key = "";
  private still: Layer | null = null;
  private readonly glows = new Map<number, Stamp | null>();
  private readonly sprites = new Map<string, Stamp | null>();

  constructor(private readonly makeLayer: LayerMaker = offscreenLayer) {}

  /** Draws the board as drawBoard does, on a context scaled by the device pixel ratio. */
  draw(ctx: Context, canvas: BoardCanvas, state: BoardViewState): void {
    const ratio = deviceRatio(ctx);
    const layout = layoutForCanvas(canvas);
    const { width, height } = canvasCssSize(canvas);
    if (ratio === null || !(layout.triW > 0) || canvas.width === 0 || canvas.height === 0) {
      drawBoard(ctx, canvas, state);
      return;
    }
    const key = [canvas.width, canvas.height, width, height, ratio, state.variant].join(" ");
    if (key !== this.key) {
      this.key = key;
      this.still = null;
      this.glows.clear();
      this.sprites.clear();
    }
    this.still ??= this.layerAt(canvas.width, canvas.height, 0, 0, ratio, (layer) =>
      paintStill(layer, layout, width, height, state.variant, null),
    )?.layer ?? null;
    if (!this.still) {
      drawBoard(ctx, canvas, state);
      return;
    }
    const still = this.still;
    const glow = state.selected !== null && state.selected >= 0 && state.selected < 24
      ? this.glow(layout, canvas, width, height, ratio, state.variant, state.selected)
      : null;
    const { pos, anim } = state;

    atDevicePixels(ctx, () => {
      // The still layer is opaque wherever the board is, so it replaces the last frame outright.
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(still.image, 0, 0);
      ctx.globalCompositeOperation = "source-over";
      if (glow) ctx.drawImage(glow.layer.image, glow.x, glow.y);
    });
    clearShadow(ctx);

    for (const side of [0, 1] as const) {
      const count = pos.off[side];
      if (count === 0) drawTrayLabel(ctx, layout, side, side === 0 ? state.whiteLabel : state.blackLabel);
      for (const c of trayCheckerCenters(layout, side, count)) this.stamp(ctx, ratio, checkerSprite(side, c.r, ratio), c.cx, c.cy);
    }
    drawBarSelection(ctx, layout, state.selected, pos.bar);
    for (const c of boardCheckers(layout, pos, anim)) this.stamp(ctx, ratio, checkerSprite(c.side, c.r, ratio), c.cx, c.cy);
    for (const index of state.legalTargets) {
      const at = markerCenter(layout, index, state.turn);
      this.stamp(ctx, ratio, markerSprite(layout, ratio), at.x, at.y);
    }
    if (anim) {
      const c = flyingChecker(layout, anim, performance.now());
      this.stamp(ctx, ratio, checkerSprite(c.side, c.r, ratio), c.cx, c.cy);
    }
    if (state.highlightDice) drawDiceGlow(ctx, layout, state.turn);
    for (const die of shownDice(layout, state)) this.stamp(ctx, ratio, dieSprite(layout, die.value, ratio), die.x, die.y);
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
  private glow(
    layout: BoardLayout,
    canvas: BoardCanvas,
    width: number,
    height: number,
    ratio: number,
    variant: Variant,
    point: number,
  ): Stamp | null {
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
   * A sprite drawn at (x, y) in CSS pixels: its image is kept per sub-pixel step
   * of where its centre falls and copied to whole device pixels. The context
   * holds no shadow here.
   */
  private stamp(ctx: Context, ratio: number, sprite: Sprite, x: number, y: number): void {
    const stepX = Math.round(x * ratio * SUBPIXEL_STEPS);
    const stepY = Math.round(y * ratio * SUBPIXEL_STEPS);
    const phaseX = ((stepX % SUBPIXEL_STEPS) + SUBPIXEL_STEPS) % SUBPIXEL_STEPS;
    const phaseY = ((stepY % SUBPIXEL_STEPS) + SUBPIXEL_STEPS) % SUBPIXEL_STEPS;
    const key = `${sprite.key} ${phaseX} ${phaseY}`;
    if (!this.sprites.has(key)) {
      const half = Math.ceil(sprite.reach + 2);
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
    if (!stamp) {
      sprite.drawAt(ctx, x, y);
      return;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(stamp.layer.image, (stepX - phaseX) / SUBPIXEL_STEPS + stamp.x, (stepY - phaseY) / SUBPIXEL_STEPS + stamp.y);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }
}
