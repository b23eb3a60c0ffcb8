import { describe, expect, it } from "vitest";
import {
  barCheckerCenters,
  checkerCenters,
  computeLayout,
  diceCenters,
  flightStartCenter,
  hitTest,
  layoutForCanvas,
  markerCenter,
  pointAnchor,
  pointAt,
  stackSpacing,
  trayCheckerCenters,
  trayRect,
  trayStackSpacing,
  type BoardLayout,
  type HitTarget,
} from "./geometry";

// 350 by 356 gives a unit of exactly 20.
const canvas = { clientWidth: 350, clientHeight: 356, width: 700, height: 712 };
const layout = computeLayout(350, 356);

describe("computeLayout", () => {
  it("gives the 350 by 356 figures", () => {
    const expected: BoardLayout = {
      x: 40,
      y: 58,
      w: 270,
      h: 240,
      triW: 20,
      triH: 120,
      barLeft: 160,
      barRight: 190,
      barCx: 175,
      midY: 178,
      dieSize: 26,
      dieX: 71.6,
      dieTopY: 26,
      dieBotY: 330,
      trayW: 120,
      trayH: 30,
      trayX: 196,
      trayTopY: 18,
      trayBotY: 308,
    };
    for (const [field, value] of Object.entries(expected)) {
      expect(layout[field as keyof BoardLayout], field).toBeCloseTo(value, 9);
    }
    expect(Object.keys(layout)).toEqual(Object.keys(expected));
  });

  it("is limited by the height on a wide canvas and stays centred", () => {
    const wide = computeLayout(1000, 800);
    const u = 780 / 16.8;
    expect(wide.triW).toBeCloseTo(u, 9);
    expect(wide.x - 1.5 * u).toBeCloseTo(116.96, 2);
    expect(wide.y - 2.4 * u).toBeCloseTo(10, 9);
    expect(wide.x).toBeCloseTo(186.61, 2);
    expect(wide.barCx).toBe(500);
    expect(wide.midY).toBeCloseTo(400, 9);
  });

  it.each([
    [570, 660],
    [1920, 1080],
    [333.3, 901.7],
  ])("centres the bar and middle line on a %s by %s canvas", (w, h) => {
    const l = computeLayout(w, h);
    expect(l.barCx).toBeCloseTo(w / 2, 9);
    expect(l.midY).toBeCloseTo(h / 2, 9);
    const u = l.triW;
    // at least 10 px free around the 16.5 by 16.8 area, exactly 10 on the tight axis
    const freeX = (w - 16.5 * u) / 2;
    const freeY = (h - 16.8 * u) / 2;
    expect(Math.min(freeX, freeY)).toBeCloseTo(10, 9);
  });

  it.each([
    [0, 0],
    [20, 20],
    [15, 400],
    [21, 21],
    [21.4, 500],
  ])("keeps the measures of a %f by %f canvas non-negative", (w, h) => {
    const l = computeLayout(w, h);
    expect(l.triW).toBeGreaterThanOrEqual(0);
    if (w <= 20 || h <= 20) expect(l.triW).toBe(0);
    // under half a pixel of triangle height the bar's cap would go negative
    for (const count of [1, 3, 15]) {
      expect(stackSpacing(l, count).r).toBeGreaterThanOrEqual(0);
      for (const c of barCheckerCenters(l, 0, count)) expect(c.r).toBeGreaterThanOrEqual(0);
      for (const c of trayCheckerCenters(l, 1, count)) expect(c.r).toBeGreaterThanOrEqual(0);
    }
  });
});

describe("layoutForCanvas", () => {
  it.each([
    ["the client size", { clientWidth: 350, clientHeight: 356, width: 700, height: 712 }],
    ["the backing store when not laid out", { clientWidth: 0, clientHeight: 0, width: 350, height: 356 }],
    ["each zero side separately", { clientWidth: 350, clientHeight: 0, width: 999, height: 356 }],
  ])("uses %s", (_name, c) => {
    expect(layoutForCanvas(c)).toEqual(layout);
  });
});

describe("pointAnchor", () => {
  it.each([
    [0, 290, 298, true],
    [5, 190, 298, true],
    [6, 140, 298, true],
    [11, 40, 298, true],
    [12, 40, 58, false],
    [17, 140, 58, false],
    [18, 190, 58, false],
    [23, 290, 58, false],
  ])("point %i has its left edge at %f", (point, x, y, up) => {
    const a = pointAnchor(layout, point);
    expect(a.x).toBeCloseTo(x, 9);
    expect(a.y).toBeCloseTo(y, 9);
    expect(a.up).toBe(up);
  });

  it("puts every point in its own slot", () => {
    const seen = new Set<string>();
    for (let p = 0; p < 24; p++) {
      const a = pointAnchor(layout, p);
      seen.add(`${Math.round(a.x)},${a.y}`);
      // the anchor's slot hit-tests back to the same point
      expect(pointAt(layout, a.x + 10, a.up ? a.y - 1 : a.y + 1)).toBe(p);
    }
    expect(seen.size).toBe(24);
  });
});

describe("hitTest", () => {
  const point = (index: number): HitTarget => ({ kind: "point", index });
  const none: HitTarget = { kind: "none" };
  it.each<[string, number, number, HitTarget]>([
    ["top-left felt", 41, 60, point(12)],
    ["bottom-left felt", 41, 297, point(11)],
    ["the board's corner", 40, 58, point(12)],
    ["the bottom-left corner", 40, 298, point(11)],
    ["the middle line", 100, 178, point(8)],
    ["just above the middle line", 100, 177.99, point(15)],
    ["the bar's left edge, upper half", 160, 100, { kind: "bar", player: 1 }],
    ["the bar's centre on the middle line", 175, 178, { kind: "bar", player: 0 }],
    ["the bar's top edge", 170, 58, { kind: "bar", player: 1 }],
    ["the bar's bottom edge", 170, 298, { kind: "bar", player: 0 }],
    ["just above the bar", 170, 57.99, none],
    ["just below the bar", 170, 298.01, none],
    ["the bar's right edge", 190, 100, point(18)],
    ["just left of the bar", 159.99, 100, point(17)],
    ["the last top-right slot", 309.99, 100, point(23)],
    ["the board's right edge", 310, 100, none],
    ["the board's right edge, bottom row", 310, 250, none],
    ["between the board and the lower tray", 200, 303, none],
    ["the lower tray's top-left corner", 196, 308, { kind: "off", player: 0 }],
    ["the lower tray's bottom-right corner", 316, 338, { kind: "off", player: 0 }],
    ["just past the lower tray", 316.01, 338, none],
    ["the upper tray's corners", 196, 18, { kind: "off", player: 1 }],
    ["the upper tray's far corner", 316, 48, { kind: "off", player: 1 }],
    ["the dice row", 71.6, 330, none],
    ["the frame left of the board", 30, 100, none],
    ["above the board", 100, 57.99, none],
    ["below the board", 100, 298.01, none],
    ["outside the canvas", -5, -5, none],
  ])("%s (%f, %f)", (_name, px, py, expected) => {
    expect(hitTest(canvas, px, py)).toEqual(expected);
  });

  it("reads the canvas size at the moment of the click", () => {
    const grown = { clientWidth: 700, clientHeight: 712, width: 700, height: 712 };
    // (41, 60) is point 12 at 350 by 356 but outside the board at twice the size
    expect(hitTest(grown, 41, 60)).toEqual(none);
    expect(hitTest(grown, 82, 120)).toEqual(point(12));
  });

  it("finds no point on a canvas without a board", () => {
    const tiny = { clientWidth: 20, clientHeight: 20, width: 20, height: 20 };
    expect(hitTest(tiny, 10, 10).kind).not.toBe("point");
    expect(pointAt(computeLayout(20, 20), 10, 10)).toBeNull();
  });
});

describe("point stacks", () => {
  it("stacks two checkers on point 23 downwards from the top edge", () => {
    expect(checkerCenters(layout, 23, 2)).toEqual([
      { cx: 300, cy: expect.closeTo(71.4, 9), r: expect.closeTo(8.4, 9) },
      { cx: 300, cy: expect.closeTo(86.52, 9), r: expect.closeTo(8.4, 9) },
    ]);
  });

  it("stacks point 0 upwards from the bottom edge", () => {
    const [base, next] = checkerCenters(layout, 0, 2);
    expect(base.cx).toBeCloseTo(300, 9);
    expect(base.cy).toBeCloseTo(284.6, 9);
    expect(next.cy).toBeCloseTo(284.6 - 15.12, 9);
  });

  it.each([
    [1, 1.8],
    [5, 1.8],
    [6, 1.5],
    [9, 1],
    [10, 0.9],
    [15, 0.6],
    [18, 0.5],
    [24, 0.5],
  ])("%i checkers step %f radii", (count, factor) => {
    const { r, gap } = stackSpacing(layout, count);
    if (count <= 15) expect(r).toBeCloseTo(8.4, 9);
    expect(gap / r).toBeCloseTo(factor, 9);
  });

  it("caps the radius so the stack fits the fill of the triangle", () => {
    // 30 checkers at step 0.5 reach 15.5 radii: more than 0.95 of 120 px at r 8.4
    const { r, gap } = stackSpacing(layout, 30);
    expect(r * (1 + 29 * 0.5)).toBeCloseTo(0.95 * 120, 9);
    expect(gap).toBeCloseTo(r * 0.5, 9);
    const tight = stackSpacing(layout, 15, 0.5);
    expect(tight.r * (1 + 14 * 0.6)).toBeCloseTo(60, 9);
  });

  it("keeps fifteen checkers on a point between its base and the middle line", () => {
    for (const p of [0, 11, 12, 23]) {
      const circles = checkerCenters(layout, p, 15);
      const last = circles[14];
      expect(Math.abs(last.cy - layout.midY)).toBeGreaterThan(last.r);
    }
  });
});

describe("bar stacks", () => {
  it.each([
    [0, 1, [178 + 7 + 8.4]],
    [0, 2, [193.4, 208.52]],
    [1, 2, [162.6, 147.48]],
  ] as const)("side %i with %i checkers", (side, count, ys) => {
    const circles = barCheckerCenters(layout, side, count);
    expect(circles.map((c) => c.cx)).toEqual(ys.map(() => 175));
    circles.forEach((c, i) => expect(c.cy).toBeCloseTo(ys[i], 9));
  });

  it("caps a long bar stack at the triangle height less half a pixel", () => {
    // 15 checkers fit at the normal radius; 30 at step 0.5 would reach 130.2 px
    expect(barCheckerCenters(layout, 0, 15)[0].r).toBeCloseTo(8.4, 9);
    const circles = barCheckerCenters(layout, 0, 30);
    const { r } = circles[0];
    expect(r * (1 + 29 * 0.5)).toBeCloseTo(119.5, 9);
    expect(circles[29].cy - layout.midY).toBeCloseTo(7 + 119.5, 9);
  });
});

describe("trays", () => {
  it("places white's tray below and black's above", () => {
    expect(trayRect(layout, 0)).toEqual({ x: 196, y: 308, w: 120, h: 30 });
    expect(trayRect(layout, 1)).toEqual({ x: 196, y: 18, w: 120, h: 30 });
  });

  it("rows three checkers 2.1 radii apart from the left", () => {
    const circles = trayCheckerCenters(layout, 0, 3);
    const xs = circles.map((c) => c.cx);
    [207.4, 225.04, 242.68].forEach((x, i) => expect(xs[i]).toBeCloseTo(x, 9));
    expect(circles.every((c) => c.cy === 323 && Math.abs(c.r - 8.4) < 1e-9)).toBe(true);
    expect(trayCheckerCenters(layout, 1, 1)[0].cy).toBe(33);
  });

  it("spans fifteen checkers over the whole row", () => {
    const { r, gap } = trayStackSpacing(layout, 15, 120, 30);
    expect(r).toBeCloseTo(8.4, 9);
    expect(gap).toBeCloseTo(97.2 / 14, 9);
    const last = trayCheckerCenters(layout, 0, 15)[14];
    expect(last.cx).toBeCloseTo(304.6, 9);
    expect(196 + 120 - last.cx).toBeCloseTo(3 + 8.4, 9);
  });

  it.each([1, 2, 6, 7, 10, 15])("keeps the radius for %i checkers", (count) => {
    expect(trayStackSpacing(layout, count, 120, 30).r).toBeCloseTo(8.4, 9);
  });

  it.each([
    [6, 2.1 * 8.4],
    [7, 97.2 / 6],
  ])("steps %i checkers by %f", (count, step) => {
    expect(trayStackSpacing(layout, count, 120, 30).gap).toBeCloseTo(step, 9);
  });

  it("squeezes a row that would not fit at the smallest step", () => {
    // 23 checkers: the free step (114 - 16.8) / 22 is below 0.55 r
    const { r, gap } = trayStackSpacing(layout, 23, 120, 30);
    expect(r).toBeCloseTo(114 / (2 + 0.55 * 22), 9);
    expect(gap).toBeCloseTo(0.55 * r, 9);
    expect(2 * r + 22 * gap).toBeCloseTo(114, 9);
  });

  it("limits the radius by a low tray", () => {
    expect(trayStackSpacing(layout, 1, 120, 20).r).toBeCloseTo(6, 9);
  });
});

describe("markers, flights and dice", () => {
  it.each<[string, { x: number; y: number }, number, number]>([
    ["marker on point 0", markerCenter(layout, 0, 0), 300, 289.1],
    ["marker on point 23", markerCenter(layout, 23, 1), 300, 66.9],
    ["white's tray", markerCenter(layout, -1, 0), 256, 323],
    ["black's tray", markerCenter(layout, 24, 1), 256, 33],
    ["flight from white's bar", flightStartCenter(layout, -1, 0), 175, 226],
    ["flight from black's bar", flightStartCenter(layout, 24, 1), 175, 130],
    ["flight from point 7", flightStartCenter(layout, 7, 0), 130, 289.1],
    ["left die, white to move", diceCenters(layout, 0)[0], 55.61, 330],
    ["right die, white to move", diceCenters(layout, 0)[1], 87.59, 330],
    ["right die, black to move", diceCenters(layout, 1)[1], 87.59, 26],
  ])("%s", (_name, at, x, y) => {
    expect(at.x).toBeCloseTo(x, 9);
    expect(at.y).toBeCloseTo(y, 9);
  });

  it("puts a marker 4.5 px nearer the base than the base checker", () => {
    for (const p of [0, 7, 12, 23]) {
      const marker = markerCenter(layout, p, 0);
      const base = checkerCenters(layout, p, 1)[0];
      expect(marker.x).toBe(base.cx);
      expect(Math.abs(marker.y - base.cy)).toBeCloseTo(4.5, 9);
      expect(Math.abs(marker.y - layout.midY)).toBeGreaterThan(Math.abs(base.cy - layout.midY));
    }
  });
});
