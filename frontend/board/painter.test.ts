import { afterEach, describe, expect, it, vi } from "vitest";
import { drawBoard, type BoardViewState } from "./draw";
import { BoardPainter, type Layer } from "./painter";
import { RecordedGradient, RecordingContext, type DrawCall } from "./recording-context";
import { boardPosition, viewState } from "./test-states";

interface MadeLayer {
  width: number;
  height: number;
  recorder: RecordingContext;
}

/** Layers that record what is painted on them; the image drawn is the record itself. */
function recordingLayers() {
  const made: MadeLayer[] = [];
  const makeLayer = (width: number, height: number): Layer => {
    const layer: MadeLayer = { width, height, recorder: new RecordingContext() };
    made.push(layer);
    return { image: layer as unknown as CanvasImageSource, context: layer.recorder.asContext() };
  };
  return { made, makeLayer };
}

function boardCanvas(width: number, height: number, ratio: number) {
  return { clientWidth: width, clientHeight: height, width: Math.round(width * ratio), height: Math.round(height * ratio) };
}

function scaled(ratio: number): RecordingContext {
  const recorder = new RecordingContext();
  recorder.setTransform(ratio, 0, 0, ratio, 0, 0);
  return recorder;
}

const MIDDLE_GAME = boardPosition({ 3: 2, 5: 4, 12: 6, 11: -2, 18: -4, 20: -9 }, [2, 1], [3, 0]);

function state(over: Partial<BoardViewState> = {}): BoardViewState {
  return viewState({ pos: MIDDLE_GAME, dice: [3, 5], ...over });
}

/** A call without the state that does not bear on it: the line width of a fill, the font of a shape. */
function bearing(call: DrawCall): Partial<DrawCall> {
  const { lineWidth, font, textAlign, textBaseline, ...rest } = call;
  const stroked = call.op === "stroke" || call.op === "strokeRect";
  return { ...rest, ...(stroked ? { lineWidth } : {}), ...(call.op === "fillText" ? { font, textAlign, textBaseline } : {}) };
}
const same = (a: DrawCall, b: DrawCall) => JSON.stringify(bearing(a)) === JSON.stringify(bearing(b));

/** A call as it looks wherever it is drawn: no positions, only sizes. */
function shape(call: DrawCall): string {
  const style = call.style instanceof RecordedGradient ? { kind: call.style.kind, stops: call.style.stops } : call.style;
  const path = call.path.map((step) =>
    step.op === "arc" ? { r: step.r } : step.op === "roundRect" ? { w: step.w, h: step.h, radius: step.radius } : step.op,
  );
  return JSON.stringify({ ...bearing(call), args: call.args, style, path });
}

/** The centre of the first shape a call fills or outlines. */
function centre(call: DrawCall): [number, number] {
  const step = call.path[0];
  if (step?.op === "arc") return [step.x, step.y];
  if (step?.op === "roundRect") return [step.x + step.w / 2, step.y + step.h / 2];
  throw new Error(`no centre in ${JSON.stringify(call)}`);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the cached drawing", () => {
  const cases: [string, Partial<BoardViewState>][] = [
    ["a plain position", {}],
    ["a selected point with targets and labels", { selected: 12, legalTargets: [9, 7], whiteLabel: "Аня", blackLabel: "Борис" }],
    ["white's bar selected, the dice lit", { selected: -1, legalTargets: [20], highlightDice: true }],
    ["a flight half way", { anim: { from: 12, to: 7, start: -375, player: 0 }, selected: 12, legalTargets: [7] }],
    ["a flight into black's tray in the long game", { variant: "long", turn: 1, anim: { from: 18, to: 24, start: -700, player: 1 } }],
  ];

  it.each(cases.flatMap(([name, over]) => [1, 2].map((ratio) => [name, ratio, over] as const)))(
    "%s at ratio %i: the same drawing calls, the checkers, markers and dice stamped where they are drawn",
    (_name, ratio, over) => {
      vi.spyOn(performance, "now").mockReturnValue(0);
      const canvas = boardCanvas(570, 660, ratio);
      const s = state(over);
      const literal = scaled(ratio);
      drawBoard(literal.asContext(), canvas, s);
      const { made, makeLayer } = recordingLayers();
      const main = scaled(ratio);
      new BoardPainter(makeLayer).draw(main.asContext(), canvas, s);

      // The still layer fills the canvas and is copied whole; a selected point's glow goes over it.
      const [copy, ...stamps] = main.draws.filter((c) => c.op === "drawImage");
      const still = made.find((layer) => layer === copy.image)!;
      expect([still.width, still.height, copy.args]).toEqual([canvas.width, canvas.height, [0, 0, "copy"]]);
      const glow = typeof s.selected === "number" && s.selected >= 0 && s.selected < 24 ? stamps.shift() : undefined;
      const background = glow ? (glow.image as MadeLayer).recorder.draws : still.recorder.draws;

      // Walking the directly drawn calls, each is the page's next call, the start
      // of the next stamp's sprite (which takes its calls), or the still layer's next call.
      const own = main.draws.filter((c) => c.op !== "drawImage");
      let inStill = 0;
      let inOwn = 0;
      let inStamps = 0;
      for (let at = 0; at < literal.draws.length; at++) {
        const call = literal.draws[at];
        if (call.op === "clearRect") continue;
        if (inOwn < own.length && same(call, own[inOwn])) {
          inOwn++;
          continue;
        }
        const stamp = stamps[inStamps];
        const sprite = stamp && (stamp.image as MadeLayer).recorder;
        if (sprite && shape(call) === shape(sprite.draws[0])) {
          const drawn = literal.draws.slice(at, at + sprite.draws.length);
          expect(drawn.map(shape)).toEqual(sprite.draws.map(shape));
          expect(centre(sprite.draws[0])).toEqual([0, 0]);
          const [x, y] = centre(call);
          const t = sprite.getTransform();
          expect(Math.abs(Number(stamp.args[0]) + t.e - x * ratio)).toBeLessThanOrEqual(1 / 32);
          expect(Math.abs(Number(stamp.args[1]) + t.f - y * ratio)).toBeLessThanOrEqual(1 / 32);
          expect([stamp.args[2], stamp.shadow]).toEqual(["source-over", null]);
          at += sprite.draws.length - 1;
          inStamps++;
          continue;
        }
        expect(bearing(call)).toEqual(bearing(background[inStill]));
        inStill++;
      }
      expect([inStill, inOwn, inStamps]).toEqual([background.length, own.length, stamps.length]);
      // the checkers, the markers and the dice are all stamps
      expect(own.every((c) => c.op === "fillText" || c.op === "strokeRect" || c.lineWidth === 2.5)).toBe(true);
      expect(main.getTransform()).toEqual({ a: ratio, b: 0, c: 0, d: ratio, e: 0, f: 0 });
    },
  );

  it("paints checker sprites with the colours of their side and the radius of their stack", () => {
    const { made, makeLayer } = recordingLayers();
    new BoardPainter(makeLayer).draw(scaled(1).asContext(), boardCanvas(570, 660, 1), state());
    const bodies = made
      .slice(1)
      .map((layer) => layer.recorder.draws[0]?.style)
      .filter((style): style is RecordedGradient => style instanceof RecordedGradient && style.kind === "radial");
    expect(new Set(bodies.map((g) => g.colors[0]))).toEqual(new Set(["#fffdf6", "#5a5a66"]));
    for (const g of bodies) expect(g.coords[5]).toBeCloseTo(0.42 * (550 / 16.5), 9);
  });
});

describe("what the cache keeps", () => {
  const frames: Partial<BoardViewState>[] = [
    {},
    { selected: 12, legalTargets: [9, 7] },
    ...[0, 100, 375, 600, 750].map((t) => ({ selected: 12, legalTargets: [9, 7], anim: { from: 12, to: 7, start: -t, player: 0 as const } })),
    { dice: [5], whiteLabel: "Аня", highlightDice: true },
    { pos: boardPosition({ 7: 1, 12: 5, 11: -2 }, [0, 0], [0, 4]), turn: 1, dice: [6, 6, 6, 6] },
    { selected: 24, legalTargets: [20] },
  ];

  function drawAll(painter: BoardPainter, canvas: ReturnType<typeof boardCanvas>, ratio: number, over: Partial<BoardViewState> = {}) {
    const ctx = scaled(ratio).asContext();
    for (const frame of frames) painter.draw(ctx, canvas, state({ ...frame, ...over }));
  }

  it("paints each layer once, whatever the states, and anew on a new size, ratio or variant only", () => {
    vi.spyOn(performance, "now").mockReturnValue(0);
    const { made, makeLayer } = recordingLayers();
    const painter = new BoardPainter(makeLayer);
    const stills = () => made.filter((layer) => layer.width >= 570).length;

    drawAll(painter, boardCanvas(570, 660, 1), 1);
    const first = made.length;
    expect(stills()).toBe(1);
    // the still layer, one glow for point 12, and sprites of both colours
    expect(first).toBeGreaterThan(3);
    drawAll(painter, boardCanvas(570, 660, 1), 1, { whiteLabel: "Борис" });
    expect(made.length).toBe(first);

    drawAll(painter, boardCanvas(600, 660, 1), 1);
    expect(stills()).toBe(2);
    drawAll(painter, boardCanvas(600, 660, 2), 2);
    expect(stills()).toBe(3);
    drawAll(painter, boardCanvas(600, 660, 2), 2, { variant: "long" });
    expect(stills()).toBe(4);
    const settled = made.length;
    drawAll(painter, boardCanvas(600, 660, 2), 2, { variant: "long" });
    expect(made.length).toBe(settled);
  });

  it("draws directly where it can keep nothing", () => {
    vi.spyOn(performance, "now").mockReturnValue(0);
    const s = state({ selected: 12, legalTargets: [9], anim: { from: 12, to: 9, start: -200, player: 0 } });
    const literal = (ratio: number, canvas: ReturnType<typeof boardCanvas>) => {
      const recorder = scaled(ratio);
      drawBoard(recorder.asContext(), canvas, s);
      return recorder.draws;
    };
    const canvas = boardCanvas(570, 660, 1);

    const noLayers = scaled(1);
    new BoardPainter(() => null).draw(noLayers.asContext(), canvas, s);
    expect(noLayers.draws).toEqual(literal(1, canvas));

    const { made, makeLayer } = recordingLayers();
    const moved = new RecordingContext();
    moved.setTransform(1, 0, 0, 1, 10, 0);
    new BoardPainter(makeLayer).draw(moved.asContext(), canvas, s);
    expect(moved.draws).toEqual(literal(1, canvas));

    const empty = boardCanvas(0, 0, 1);
    const none = scaled(1);
    new BoardPainter(makeLayer).draw(none.asContext(), empty, s);
    expect(none.draws).toEqual(literal(1, empty));
    expect(made).toEqual([]);
  });
});

describe("frames after the first", () => {
  const flightAt = (t: number) =>
    state({ selected: 12, legalTargets: [9, 7], anim: { from: 12, to: 7, start: -t, player: 0 } });

  function frames(ratio: number, ...states: BoardViewState[]) {
    const { makeLayer } = recordingLayers();
    const painter = new BoardPainter(makeLayer);
    const main = scaled(ratio);
    const canvas = boardCanvas(570, 660, ratio);
    vi.spyOn(performance, "now").mockReturnValue(0);
    const drawn: DrawCall[][] = [];
    for (const s of states) {
      const from = main.draws.length;
      painter.draw(main.asContext(), canvas, s);
      drawn.push(main.draws.slice(from));
    }
    return { main, painter, canvas, drawn };
  }

  const images = (calls: DrawCall[]) => calls.filter((c) => c.op === "drawImage");
  const spriteBox = (stamp: DrawCall) => {
    const { width, height } = stamp.image as MadeLayer;
    const [x, y] = stamp.args as number[];
    return { left: x, top: y, right: x + width, bottom: y + height };
  };

  it.each([1, 2])("repaint at ratio %i only the box around what moved, and nothing when nothing did", (ratio) => {
    const { drawn } = frames(ratio, flightAt(100), flightAt(200), flightAt(200));
    const [first, second, third] = drawn;
    expect(images(first)[0].args).toEqual([0, 0, "copy"]);

    const clip = second.find((c) => c.op === "clip")!;
    const rect = clip.path[0] as { x: number; y: number; w: number; h: number };
    const [copy, ...stamps] = images(second);
    expect(copy.args).toEqual([rect.x, rect.y, rect.w, rect.h, rect.x, rect.y, rect.w, rect.h, "copy"]);
    const inside = (b: ReturnType<typeof spriteBox>) =>
      b.left >= rect.x && b.top >= rect.y && b.right <= rect.x + rect.w && b.bottom <= rect.y + rect.h;
    const touches = (b: ReturnType<typeof spriteBox>) =>
      b.left < rect.x + rect.w && rect.x < b.right && b.top < rect.y + rect.h && rect.y < b.bottom;
    // the flier where it was and where it is, last before the dice in both frames;
    // far from the flight the dice stay as they are
    const dice = images(first).slice(-2).map((d) => d.image);
    const fliers = [images(first).at(-3)!, stamps.at(-1)!];
    expect(fliers.map((f) => inside(spriteBox(f)))).toEqual([true, true]);
    expect(stamps.some((s) => dice.includes(s.image))).toBe(false);
    expect(stamps.every((s) => touches(spriteBox(s)))).toBe(true);
    expect(rect.w * rect.h).toBeLessThan((570 * 660 * ratio * ratio) / 10);

    expect(third).toEqual([]);
  });

  it("paints a whole frame once the context was reset, as a new backing store resets it", () => {
    const { main, painter, canvas } = frames(1, flightAt(100));
    const whole = main.draws.length;
    main.lineDashOffset = 0;
    painter.draw(main.asContext(), canvas, flightAt(100));
    const again = main.draws.slice(whole);
    expect(images(again)[0].args).toEqual([0, 0, "copy"]);
    expect(again.some((c) => c.op === "clip")).toBe(false);
    expect(images(again)).toHaveLength(images(main.draws.slice(0, whole)).length);
  });
});
