import { afterEach, describe, expect, it, vi } from "vitest";
import type { Position } from "../rules/types";
import {
  FELT_COLOR,
  FELT_DARK,
  HIGHLIGHT_GOLD,
  POINT_DARK,
  POINT_LIGHT,
  WOOD_DARK,
  WOOD_LIGHT,
  WOOD_MID,
  drawBoard,
  drawChecker,
  type BoardViewState,
  type MoveAnimation,
} from "./draw";
import { RecordedGradient, RecordingContext, type DrawCall, type PathStep, type Shadow } from "./recording-context";
import { boardPosition, viewState } from "./test-states";

// 350 by 356 CSS pixels: unit 20, board at (40, 58), 270 by 240.
const canvas = { clientWidth: 350, clientHeight: 356, width: 350, height: 356 };

const LIGHT_HOME = "rgb(242,225,183)";
const DARK_HOME = "rgb(192,150,100)";
const TRIANGLE_EDGE = "rgba(60,35,10,0.5)";

function draw(s: BoardViewState, c = canvas): DrawCall[] {
  const rec = new RecordingContext();
  drawBoard(rec.asContext(), c, s);
  return rec.draws;
}

function gradientColors(call: DrawCall): string[] | null {
  return call.style instanceof RecordedGradient ? call.style.colors : null;
}

function firstColor(call: DrawCall): string | null {
  return gradientColors(call)?.[0] ?? null;
}

function arcOf(call: DrawCall): Extract<PathStep, { op: "arc" }> {
  const arc = call.path.find((s) => s.op === "arc");
  if (!arc || arc.op !== "arc") throw new Error("no arc in path");
  return arc;
}

/** Names the element a paint call opens; other calls of that element give null. */
function elementOf(call: DrawCall): string | null {
  const colors = gradientColors(call)?.join(" ");
  if (call.op === "clearRect") return "clear";
  if (colors === `${FELT_COLOR} ${FELT_DARK}`) return "background";
  if (colors === `${WOOD_LIGHT} ${WOOD_MID} ${WOOD_DARK}`) return "frame";
  if (call.style === FELT_COLOR) return "felt";
  if (call.op === "stroke" && call.style === TRIANGLE_EDGE) return "point";
  if (colors === `${WOOD_DARK} ${WOOD_LIGHT} ${WOOD_DARK}`) return "bar";
  if (colors === `${WOOD_LIGHT} ${WOOD_DARK}`) return "tray";
  if (call.op === "strokeRect" && call.style === HIGHLIGHT_GOLD) return "bar-frame";
  if (call.op === "fill" && (firstColor(call) === "#fffdf6" || firstColor(call) === "#5a5a66")) return "checker";
  if (call.style === "rgba(110,230,150,0.92)") return "marker";
  if (call.op === "stroke" && call.style === HIGHLIGHT_GOLD && call.lineWidth === 2.5) return "dice-glow";
  if (firstColor(call) === "#fffdf4") return "die";
  return null;
}

function runs(calls: DrawCall[]): [string, number][] {
  const out: [string, number][] = [];
  for (const call of calls) {
    const name = elementOf(call);
    if (!name) continue;
    const last = out[out.length - 1];
    if (last && last[0] === name) last[1]++;
    else out.push([name, 1]);
  }
  return out;
}

interface DrawnChecker {
  cx: number;
  cy: number;
  r: number;
  side: 0 | 1;
}

function checkers(calls: DrawCall[]): DrawnChecker[] {
  return calls
    .filter((c) => elementOf(c) === "checker")
    .map((c) => {
      const { x, y, r } = arcOf(c);
      return { cx: x, cy: y, r, side: firstColor(c) === "#fffdf6" ? 0 : 1 };
    });
}

function near(a: number, b: number): boolean {
  return Math.abs(a - b) < 1e-6;
}

function checkersAt(calls: DrawCall[], cx: number, cy: number): DrawnChecker[] {
  return checkers(calls).filter((c) => near(c.cx, cx) && near(c.cy, cy));
}

/** Fill colours of the 24 triangles, by point index. */
function triangleColors(calls: DrawCall[]): string[] {
  const colors: string[] = [];
  calls.forEach((call, i) => {
    if (elementOf(call) === "point") colors.push(calls[i - 2].style as string);
  });
  return colors;
}

interface DrawnDie {
  cx: number;
  cy: number;
  pips: { x: number; y: number; r: number }[];
}

function dice(calls: DrawCall[]): DrawnDie[] {
  const out: DrawnDie[] = [];
  for (const call of calls) {
    if (elementOf(call) === "die") {
      const box = call.path[0];
      if (box.op !== "roundRect") throw new Error("die without its square");
      out.push({ cx: box.x + box.w / 2, cy: box.y + box.h / 2, pips: [] });
    } else if (call.style === "#241d12") {
      const { x, y, r } = arcOf(call);
      out[out.length - 1].pips.push({ x, y, r });
    }
  }
  return out;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("drawing order", () => {
  it("paints every element in order over the ones before", () => {
    vi.spyOn(performance, "now").mockReturnValue(1000);
    const calls = draw(
      viewState({
        pos: boardPosition({ 0: 2, 5: -1, 12: 3 }, [1, 1], [2, 0]),
        turn: 1,
        dice: [4, 1],
        selected: 24,
        legalTargets: [20, 19],
        highlightDice: true,
        anim: { from: 24, to: 22, start: 900, player: 1 },
      }),
    );
    expect(runs(calls)).toEqual([
      ["clear", 1],
      ["background", 1],
      ["frame", 1],
      ["felt", 1],
      ["point", 24],
      ["bar", 1],
      // white's tray, its two borne-off checkers, black's tray
      ["tray", 1],
      ["checker", 2],
      ["tray", 1],
      ["bar-frame", 1],
      // white's bar checker, then the points' 2 + 1 + 3 (black's bar checker is in flight)
      ["checker", 7],
      ["marker", 2],
      ["checker", 1],
      ["dice-glow", 1],
      ["die", 2],
    ]);
    const onBoard = checkers(calls).slice(2);
    expect(onBoard.map((c) => c.side)).toEqual([0, 0, 0, 1, 0, 0, 0, 1]);
    // white's bar checker first, then points by index, base checker first
    expect(onBoard[0]).toMatchObject({ cx: 175, cy: 193.4 });
    expect(onBoard.slice(1, 3).map((c) => c.cy)).toEqual([284.6, 284.6 - 15.12].map((y) => expect.closeTo(y, 9)));
  });

  it("clears and fills the canvas at its CSS size", () => {
    const calls = draw(viewState());
    expect(calls[0]).toMatchObject({ op: "clearRect", args: [0, 0, 350, 356] });
    expect(calls[1]).toMatchObject({ op: "fillRect", args: [0, 0, 350, 356] });
  });

  it.each([
    ["at ratio 1", { clientWidth: 350, clientHeight: 356, width: 350, height: 356 }],
    ["at ratio 2", { clientWidth: 350, clientHeight: 356, width: 700, height: 712 }],
    ["at ratio 1.5", { clientWidth: 350, clientHeight: 356, width: 525, height: 534 }],
  ])("centres the background gradient on the canvas %s", (_name, c) => {
    const background = draw(viewState(), c)[1];
    const g = background.style as RecordedGradient;
    expect(g.kind).toBe("radial");
    expect(g.coords).toEqual([175, 178, 50, 175, 178, 175]);
    expect(g.stops).toEqual([
      [0, FELT_COLOR],
      [1, FELT_DARK],
    ]);
  });

  it("makes the frame, felt and bar as described", () => {
    const calls = draw(viewState());
    const frame = calls.find((c) => elementOf(c) === "frame")!;
    expect(frame.path).toEqual([{ op: "roundRect", x: 26, y: 44, w: 298, h: 268, radius: 14 }]);
    expect((frame.style as RecordedGradient).coords).toEqual([0, 44, 0, 312]);
    expect((frame.style as RecordedGradient).stops.map(([o]) => o)).toEqual([0, 0.5, 1]);

    const feltAt = calls.findIndex((c) => elementOf(c) === "felt");
    const [felt, sheen] = calls.slice(feltAt, feltAt + 2);
    expect(felt.path).toEqual([{ op: "roundRect", x: 40, y: 58, w: 270, h: 240, radius: 8 }]);
    expect(sheen.path).toEqual(felt.path);
    expect((sheen.style as RecordedGradient).coords).toEqual([175, 178, 40, 175, 178, 270]);
    expect((sheen.style as RecordedGradient).stops).toEqual([
      [0, "rgba(255,255,255,0.06)"],
      [1, "rgba(0,0,0,0.28)"],
    ]);

    const barAt = calls.findIndex((c) => elementOf(c) === "bar");
    const [bar, barEdge] = calls.slice(barAt, barAt + 2);
    expect(bar).toMatchObject({ op: "fillRect", args: [160, 58, 30, 240] });
    expect((bar.style as RecordedGradient).coords).toEqual([160, 0, 190, 0]);
    expect((bar.style as RecordedGradient).stops.map(([o]) => o)).toEqual([0, 0.5, 1]);
    expect(barEdge).toMatchObject({ op: "strokeRect", args: [160, 58, 30, 240], style: "rgba(30,15,5,0.65)", lineWidth: 2 });
  });
});

describe("shadows", () => {
  // Every paint call that may carry a shadow, by what it paints.
  function expectedShadow(call: DrawCall): Shadow | null {
    const first = firstColor(call);
    const element = elementOf(call);
    if (element === "frame") return { color: "rgba(0,0,0,0.55)", blur: 22, offsetX: 0, offsetY: 6 };
    if (element === "tray") return { color: "rgba(0,0,0,0.35)", blur: 6, offsetX: 0, offsetY: 2 };
    if (element === "die") return { color: "rgba(0,0,0,0.4)", blur: 6, offsetX: 0, offsetY: 2 };
    if (element === "marker") return { color: "rgba(90,220,130,0.9)", blur: 12, offsetX: 0, offsetY: 0 };
    if (element === "dice-glow") return { color: HIGHLIGHT_GOLD, blur: 16, offsetX: 0, offsetY: 0 };
    if (call.op === "stroke" && call.style === HIGHLIGHT_GOLD && call.lineWidth === 3) {
      return { color: HIGHLIGHT_GOLD, blur: 14, offsetX: 0, offsetY: 0 };
    }
    const checkerPart =
      first === "#fffdf6" ||
      first === "#5a5a66" ||
      ["rgba(90,78,50,0.75)", "rgba(0,0,0,0.9)", "rgba(255,255,255,0.55)", "rgba(255,255,255,0.14)"].includes(
        call.style as string,
      );
    if (checkerPart) {
      const r = arcOf(call).r;
      // the highlight's own circle is 0.42 of the checker's radius
      const checkerR = call.style === "rgba(255,255,255,0.55)" || call.style === "rgba(255,255,255,0.14)" ? r / 0.42 : r;
      return { color: "rgba(0,0,0,0.45)", blur: 0.35 * checkerR, offsetX: 0, offsetY: 0.16 * checkerR };
    }
    return null;
  }

  it("sets each shadow for its own element only and removes it after", () => {
    vi.spyOn(performance, "now").mockReturnValue(500);
    const rec = new RecordingContext();
    // a shadow left on the context by someone else must not leak in
    rec.shadowColor = "red";
    rec.shadowBlur = 5;
    drawBoard(
      rec.asContext(),
      canvas,
      viewState({
        pos: boardPosition({ 3: 4, 10: -2, 20: 1 }, [2, 1], [3, 1]),
        dice: [2, 5],
        selected: 3,
        legalTargets: [1, -1],
        highlightDice: true,
        anim: { from: 3, to: 1, start: 100, player: 0 },
      }),
    );
    const shadowed = rec.draws.filter((c) => c.shadow !== null).length;
    expect(shadowed).toBeGreaterThan(30);
    for (const call of rec.draws) {
      const expected = expectedShadow(call);
      if (expected === null) expect(call.shadow, JSON.stringify(call)).toBeNull();
      else {
        expect(call.shadow).not.toBeNull();
        expect(call.shadow!.color).toBe(expected.color);
        expect(call.shadow!.blur).toBeCloseTo(expected.blur, 9);
        expect(call.shadow!.offsetX).toBe(0);
        expect(call.shadow!.offsetY).toBeCloseTo(expected.offsetY, 9);
      }
    }
    expect(rec.activeShadow).toBeNull();
  });
});

describe("triangles", () => {
  const L = POINT_LIGHT;
  const D = POINT_DARK;
  const LH = LIGHT_HOME;
  const DH = DARK_HOME;
  // points 0..11 (bottom row, right to left), then 12..23 (top row, left to right)
  it.each([
    ["short", [DH, LH, DH, LH, DH, LH, D, L, D, L, D, L, L, D, L, D, L, D, LH, DH, LH, DH, LH, DH]],
    ["long", [DH, LH, DH, LH, DH, LH, D, L, D, L, D, L, LH, DH, LH, DH, LH, DH, L, D, L, D, L, D]],
  ] as const)("colours and home tint in %s", (variant, colors) => {
    expect(triangleColors(draw(viewState({ variant })))).toEqual(colors);
  });

  it("outlines each triangle from its base to the apex on the middle line, with its gloss", () => {
    const calls = draw(viewState());
    const edges = calls.filter((c) => elementOf(c) === "point");
    expect(edges[0].path).toEqual([
      { op: "moveTo", x: 290, y: 298 },
      { op: "lineTo", x: 310, y: 298 },
      { op: "lineTo", x: 300, y: 178 },
      { op: "closePath" },
    ]);
    expect(edges[23].path).toEqual([
      { op: "moveTo", x: 290, y: 58 },
      { op: "lineTo", x: 310, y: 58 },
      { op: "lineTo", x: 300, y: 178 },
      { op: "closePath" },
    ]);
    expect(edges.every((e) => e.lineWidth === 1)).toBe(true);
    const i = calls.indexOf(edges[0]);
    const [fill, gloss] = calls.slice(i - 2, i);
    expect(fill.path).toEqual(edges[0].path);
    const g = gloss.style as RecordedGradient;
    expect(g.kind).toBe("linear");
    expect(g.coords).toEqual([290, 298, 300, 178]);
    expect(g.stops).toEqual([
      [0, "rgba(255,255,255,0.14)"],
      [0.55, "rgba(255,255,255,0)"],
      [1, "rgba(0,0,0,0.18)"],
    ]);
  });

  it("glows gold around the selected triangle only", () => {
    const calls = draw(viewState({ selected: 7 }));
    const glows = calls.filter((c) => c.op === "stroke" && c.style === HIGHLIGHT_GOLD);
    expect(glows).toHaveLength(1);
    expect(glows[0].lineWidth).toBe(3);
    // point 7 is the second slot from the bar in the bottom-left quarter
    expect(glows[0].path[0]).toEqual({ op: "moveTo", x: 120, y: 298 });
    expect(calls[calls.indexOf(glows[0]) - 1]).toMatchObject({ style: TRIANGLE_EDGE, path: glows[0].path });
  });
});

describe("bar selection", () => {
  const goldCalls = (calls: DrawCall[]) =>
    calls.filter((c) => c.style === HIGHLIGHT_GOLD || c.shadow?.color === HIGHLIGHT_GOLD);

  it.each<[string, number, [number, number], number[] | null]>([
    ["white's half while white is on the bar", -1, [1, 0], [163, 182, 24, 112]],
    ["black's half while black is on the bar", 24, [0, 1], [163, 62, 24, 112]],
    ["nothing for white with an empty bar", -1, [0, 3], null],
    ["nothing for black with an empty bar", 24, [2, 0], null],
  ])("frames %s", (_name, selected, bar, rect) => {
    const calls = draw(viewState({ pos: boardPosition({}, bar), selected }));
    const gold = goldCalls(calls);
    if (rect === null) {
      expect(gold).toEqual([]);
      return;
    }
    expect(gold).toHaveLength(1);
    expect(gold[0]).toMatchObject({ op: "strokeRect", args: rect, lineWidth: 3, shadow: null });
  });
});

describe("checkers", () => {
  it.each([
    [0, ["#fffdf6", "#efe4c8", "#c9bb96"], [0, 0.7, 1], "rgba(90,78,50,0.75)", "rgba(255,255,255,0.55)"],
    [1, ["#5a5a66", "#2b2b33", "#101014"], [0, 0.6, 1], "rgba(0,0,0,0.9)", "rgba(255,255,255,0.14)"],
  ] as const)("side %i: body, rim and highlight", (side, colors, offsets, rim, highlight) => {
    const rec = new RecordingContext();
    drawChecker(rec.asContext(), 100, 50, 10, side);
    const [body, edge, shine] = rec.draws;
    expect(rec.draws).toHaveLength(3);
    const g = body.style as RecordedGradient;
    expect(g.coords).toEqual([96.5, 46, 1.5, 100, 50, 10]);
    expect(g.colors).toEqual(colors);
    expect(g.stops.map(([o]) => o)).toEqual(offsets);
    expect(body.path).toEqual([{ op: "arc", x: 100, y: 50, r: 10 }]);
    expect(edge).toMatchObject({ op: "stroke", style: rim, lineWidth: 1.2, path: body.path });
    expect(shine.style).toBe(highlight);
    expect(shine.path).toEqual([{ op: "arc", x: expect.closeTo(97.2, 9), y: 47, r: expect.closeTo(4.2, 9) }]);
    expect(rec.activeShadow).toBeNull();
  });

  it("draws a point's stack by its sign, base checker first", () => {
    const drawn = checkers(draw(viewState({ pos: boardPosition({ 23: -2, 11: 1 }) })));
    expect(drawn).toEqual([
      { cx: 50, cy: expect.closeTo(284.6, 9), r: expect.closeTo(8.4, 9), side: 0 },
      { cx: 300, cy: expect.closeTo(71.4, 9), r: expect.closeTo(8.4, 9), side: 1 },
      { cx: 300, cy: expect.closeTo(86.52, 9), r: expect.closeTo(8.4, 9), side: 1 },
    ]);
  });

  it("draws both sides' bar stacks away from the middle line", () => {
    const drawn = checkers(draw(viewState({ pos: boardPosition({}, [2, 1]) })));
    expect(drawn.map((c) => [c.side, c.cx, c.cy])).toEqual([
      [0, 175, expect.closeTo(193.4, 9)],
      [0, 175, expect.closeTo(208.52, 9)],
      [1, 175, expect.closeTo(162.6, 9)],
    ]);
  });
});

describe("trays", () => {
  const labels = (calls: DrawCall[]) => calls.filter((c) => c.op === "fillText");

  it("draws the tray's body, edge and inner line", () => {
    const calls = draw(viewState());
    const at = calls.findIndex((c) => elementOf(c) === "tray");
    const [body, edge, inner] = calls.slice(at, at + 3);
    expect(body.path).toEqual([{ op: "roundRect", x: 196, y: 308, w: 120, h: 30, radius: 6 }]);
    expect((body.style as RecordedGradient).coords).toEqual([0, 308, 0, 338]);
    expect(edge).toMatchObject({ op: "stroke", style: "rgba(30,15,5,0.6)", lineWidth: 1.4, path: body.path });
    expect(inner).toMatchObject({ op: "strokeRect", args: [200, 312, 112, 22], style: "rgba(0,0,0,0.35)", lineWidth: 1 });
  });

  it.each<[string, Partial<BoardViewState>, [string, number, number][]]>([
    ["default labels", {}, [["ВЫ", 256, 323], ["ИИ", 256, 33]]],
    ["null labels", { whiteLabel: null, blackLabel: null }, [["ВЫ", 256, 323], ["ИИ", 256, 33]]],
    ["given labels unchanged", { whiteLabel: "Аня", blackLabel: "<b>x</b>" }, [["Аня", 256, 323], ["<b>x</b>", 256, 33]]],
    ["an empty label draws nothing", { whiteLabel: "", blackLabel: "Боб" }, [["Боб", 256, 33]]],
  ])("shows %s on empty trays", (_name, over, expected) => {
    const texts = labels(draw(viewState(over)));
    expect(texts.map((t) => t.args)).toEqual(expected);
    for (const t of texts) {
      expect(t).toMatchObject({
        style: "rgba(255,255,255,0.18)",
        font: "600 12px system-ui, sans-serif",
        textAlign: "center",
        textBaseline: "middle",
        shadow: null,
      });
    }
  });

  it.each([1, 3, 7, 15])("shows %i borne-off checkers and no label", (count) => {
    const calls = draw(viewState({ pos: boardPosition({}, [0, 0], [count, count]), whiteLabel: "Аня" }));
    expect(labels(calls)).toEqual([]);
    const drawn = checkers(calls);
    expect(drawn.filter((c) => c.side === 0 && c.cy === 323)).toHaveLength(count);
    expect(drawn.filter((c) => c.side === 1 && c.cy === 33)).toHaveLength(count);
    expect(drawn[0].cx).toBeCloseTo(207.4, 9);
    expect(drawn[count - 1].cx).toBeCloseTo(count >= 7 ? 304.6 : 207.4 + (count - 1) * 17.64, 9);
  });
});

describe("target markers", () => {
  it.each<[string, number[], 0 | 1, [number, number][]]>([
    ["on points, in the set's order", [23, 0, 12], 0, [[300, 66.9], [300, 289.1], [50, 66.9]]],
    ["on black's tray while black moves", [24], 1, [[256, 33]]],
    ["on white's tray while white moves", [-1], 0, [[256, 323]]],
  ])("%s", (_name, targets, turn, centres) => {
    const calls = draw(viewState({ legalTargets: new Set(targets), turn }));
    const discs = calls.filter((c) => elementOf(c) === "marker");
    expect(discs.map((d) => [arcOf(d).x, arcOf(d).y])).toEqual(
      centres.map(([x, y]) => [expect.closeTo(x, 9), expect.closeTo(y, 9)]),
    );
    for (const disc of discs) {
      expect(arcOf(disc).r).toBeCloseTo(4.4, 9);
      const outline = calls[calls.indexOf(disc) + 1];
      expect(outline).toMatchObject({ op: "stroke", style: "rgba(10,60,30,0.85)", lineWidth: 2, shadow: null, path: disc.path });
    }
  });
});

describe("the checker in flight", () => {
  function flying(anim: MoveAnimation, pos: Position, now: number): { calls: DrawCall[]; flier: DrawnChecker } {
    vi.spyOn(performance, "now").mockReturnValue(now);
    const s = viewState({ pos, anim });
    const calls = draw(s);
    const all = checkers(calls);
    return { calls, flier: all[all.length - 1] };
  }

  it("leaves point 7 empty and starts on its marker", () => {
    const pos = boardPosition({ 7: 1, 2: 1 });
    const { calls, flier } = flying({ from: 7, to: 2, start: 1000, player: 0 }, pos, 1000);
    expect(checkers(calls)).toHaveLength(2);
    expect(checkersAt(calls, 130, 284.6)).toEqual([]);
    expect(flier).toEqual({ cx: 130, cy: expect.closeTo(289.1, 9), r: expect.closeTo(8.4, 9), side: 0 });
    expect(pos.points[7]).toBe(1);
  });

  it("takes one checker off a taller stack and only of the flying side", () => {
    const { calls } = flying({ from: 7, to: 2, start: 0, player: 0 }, boardPosition({ 7: 3, 9: -2 }), 0);
    expect(checkers(calls).filter((c) => near(c.cx, 130))).toHaveLength(2 + 1);
    // a black flight from a white point takes nothing away from it
    const other = flying({ from: 24, to: 7, start: 0, player: 1 }, boardPosition({ 7: 3 }, [0, 1]), 10);
    expect(checkers(other.calls).filter((c) => near(c.cx, 130) && c.side === 0)).toHaveLength(3);
  });

  it("flies from white's bar and leaves black's half alone", () => {
    const pos = boardPosition({}, [2, 1]);
    const { calls, flier } = flying({ from: -1, to: 20, start: 0, player: 0 }, pos, 0);
    const onBar = checkers(calls).slice(0, -1);
    expect(onBar.map((c) => [c.side, c.cy])).toEqual([
      [0, expect.closeTo(193.4, 9)],
      [1, expect.closeTo(162.6, 9)],
    ]);
    expect(flier).toMatchObject({ cx: 175, cy: 226, side: 0 });
    expect(pos.bar).toEqual([2, 1]);
  });

  it("ends on the centre of the flying side's tray, which keeps its count", () => {
    const pos = boardPosition({ 1: -1 }, [0, 0], [0, 4]);
    const { calls, flier } = flying({ from: 1, to: 24, start: 0, player: 1 }, pos, 900);
    expect(flier).toMatchObject({ cx: 256, cy: 33, side: 1 });
    expect(checkers(calls).filter((c) => c.cy === 33)).toHaveLength(4 + 1);
  });

  it.each([
    [0, 0],
    [187.5, 0.15625],
    [375, 0.5],
    [562.5, 0.84375],
    [750, 1],
    [2000, 1],
  ])("is eased in and out: after %f ms it is %f of the way", (elapsed, fraction) => {
    // from point 12's marker (50, 66.9) to point 11's (50, 289.1)
    const { flier } = flying({ from: 12, to: 11, start: 5000, player: 1 }, boardPosition({ 12: -1 }), 5000 + elapsed);
    expect(flier.cx).toBeCloseTo(50, 9);
    expect(flier.cy).toBeCloseTo(66.9 + (289.1 - 66.9) * fraction, 9);
  });

  it("keeps the normal radius whatever the stacks", () => {
    const { flier } = flying({ from: -1, to: 3, start: 0, player: 0 }, boardPosition({}, [15, 0]), 300);
    expect(flier.r).toBeCloseTo(8.4, 9);
  });
});

describe("dice", () => {
  const pipCount = (d: DrawnDie) => d.pips.length;

  it.each<[number[], 0 | 1, [number, number], number]>([
    [[6, 2], 0, [6, 2], 330],
    [[3, 3, 3], 0, [3, 3], 330],
    [[4, 4, 4, 4], 1, [4, 4], 26],
    [[5], 1, [5, 0], 26],
    [[], 0, [0, 0], 330],
    [[], 1, [0, 0], 26],
    [[7, 0], 0, [0, 0], 330],
  ])("%j with side %i to move shows %j", (values, turn, pips, y) => {
    const drawn = dice(draw(viewState({ dice: values, turn })));
    expect(drawn.map(pipCount)).toEqual(pips);
    expect(drawn.map((d) => [d.cx, d.cy])).toEqual([
      [expect.closeTo(55.61, 9), expect.closeTo(y, 9)],
      [expect.closeTo(87.59, 9), expect.closeTo(y, 9)],
    ]);
  });

  it.each([
    [1, [[0, 0]]],
    [2, [[-1, -1], [1, 1]]],
    [3, [[-1, -1], [0, 0], [1, 1]]],
    [4, [[-1, -1], [1, -1], [-1, 1], [1, 1]]],
    [5, [[-1, -1], [1, -1], [0, 0], [-1, 1], [1, 1]]],
    [6, [[-1, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [1, 1]]],
  ])("places the pips of %i", (value, offsets) => {
    const [left] = dice(draw(viewState({ dice: [value, 1] })));
    expect(left.pips).toEqual(
      offsets.map(([dx, dy]) => ({
        x: expect.closeTo(left.cx + dx * 7.8, 9),
        y: expect.closeTo(left.cy + dy * 7.8, 9),
        r: expect.closeTo(2.73, 9),
      })),
    );
  });

  it("draws each die's face and edge", () => {
    const calls = draw(viewState({ dice: [1, 2] }));
    const at = calls.findIndex((c) => elementOf(c) === "die");
    const [face, edge, pip] = calls.slice(at, at + 3);
    expect(face.path).toEqual([
      { op: "roundRect", x: expect.closeTo(42.61, 9), y: 317, w: 26, h: 26, radius: expect.closeTo(5.2, 9) },
    ]);
    const g = face.style as RecordedGradient;
    expect(g.coords.map((v) => Math.round(v * 100) / 100)).toEqual([42.61, 317, 68.61, 343]);
    expect(g.stops).toEqual([
      [0, "#fffdf4"],
      [1, "#f1e8d2"],
    ]);
    expect(edge).toMatchObject({ op: "stroke", style: "#6b5b3e", lineWidth: 2, shadow: null, path: face.path });
    expect(pip.style).toBe("#241d12");
  });

  it.each([
    [0, 330],
    [1, 26],
  ] as const)("glows around the dice when highlighted (side %i to move)", (turn, y) => {
    const calls = draw(viewState({ dice: [2, 3], turn, highlightDice: true }));
    const glow = calls.filter((c) => elementOf(c) === "dice-glow");
    expect(glow).toHaveLength(1);
    // from the board's left edge to 4 px past the right die's edge
    expect(glow[0].path).toEqual([
      { op: "roundRect", x: 40, y: y - 17, w: expect.closeTo(87.59 + 13 + 4 - 40, 9), h: 34, radius: 10 },
    ]);
    expect(draw(viewState({ dice: [2, 3], turn })).some((c) => elementOf(c) === "dice-glow")).toBe(false);
  });
});

describe("canvas sizes", () => {
  it.each([
    [0, 0],
    [20, 20],
    [21, 21],
    [1920, 1080],
  ])("draws a %i by %i canvas without failing", (w, h) => {
    vi.spyOn(performance, "now").mockReturnValue(100);
    const full = viewState({
      pos: boardPosition({ 0: 15, 23: -15 }, [15, 15], [15, 15]),
      dice: [6, 6, 6, 6],
      selected: -1,
      legalTargets: [3, -1],
      highlightDice: true,
      anim: { from: -1, to: 5, start: 0, player: 0 },
    });
    expect(() => draw(full, { clientWidth: w, clientHeight: h, width: w, height: h })).not.toThrow();
  });
});
