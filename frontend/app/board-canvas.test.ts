import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachResizeHandler, render, resizeCanvas } from "./board-canvas";
import { currentGame } from "./session";
import { loadPage, resizeObserved, type ContextStandIn } from "./test-page";

let context: ContextStandIn;
let canvas: HTMLCanvasElement;

function setClientSize(width: number, height: number): void {
  Object.defineProperty(canvas, "clientWidth", { configurable: true, value: width });
  Object.defineProperty(canvas, "clientHeight", { configurable: true, value: height });
}

beforeEach(() => {
  context = loadPage();
  canvas = document.getElementById("board") as HTMLCanvasElement;
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("resizeCanvas", () => {
  it.each([
    [2, 500, 400, 1000, 800],
    [1.5, 333, 201, 500, 302],
    [1.25, 130, 2, 163, 3],
    [0, 500, 400, 500, 400],
    [undefined, 640, 480, 640, 480],
  ])("at ratio %s sizes a %i by %i canvas to %i by %i and scales drawing by the ratio", (ratio, w, h, bw, bh) => {
    vi.stubGlobal("devicePixelRatio", ratio);
    setClientSize(w, h);
    resizeCanvas();
    expect([canvas.width, canvas.height]).toEqual([bw, bh]);
    const scale = ratio || 1;
    expect(context.setTransform).toHaveBeenLastCalledWith(scale, 0, 0, scale, 0, 0);
  });

  it("redraws the single-player board, or the board of the current mode the handler was given", () => {
    setClientSize(570, 660);
    resizeCanvas();
    expect(context.calls).toContain("fill");

    context.calls.length = 0;
    const redraw = vi.fn();
    attachResizeHandler(redraw);
    resizeCanvas();
    expect(redraw).toHaveBeenCalledTimes(1);
    expect(context.calls).toEqual([]);
    attachResizeHandler();
  });

  it("applies a burst of resize events once, 60 ms after the last", () => {
    vi.useFakeTimers();
    vi.stubGlobal("devicePixelRatio", 1);
    attachResizeHandler();
    setClientSize(300, 200);
    for (let i = 0; i < 5; i++) {
      window.dispatchEvent(new Event("resize"));
      vi.advanceTimersByTime(30);
    }
    expect(context.setTransform).not.toHaveBeenCalled();
    vi.advanceTimersByTime(29);
    expect(context.setTransform).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(context.setTransform).toHaveBeenCalledTimes(1);
    expect(canvas.width).toBe(300);
  });

  it("follows a client size that changes without a window resize at once", () => {
    vi.stubGlobal("devicePixelRatio", 2);
    attachResizeHandler();
    setClientSize(546, 557);
    resizeCanvas();
    context.setTransform.mockClear();
    resizeObserved();
    expect(context.setTransform).not.toHaveBeenCalled();

    setClientSize(546, 553);
    resizeObserved();
    expect([canvas.width, canvas.height]).toEqual([1092, 1106]);
    expect(context.setTransform).toHaveBeenLastCalledWith(2, 0, 0, 2, 0, 0);
  });

  it("leaves a window resize's change of the client size to the quiet period", () => {
    vi.useFakeTimers();
    vi.stubGlobal("devicePixelRatio", 1);
    attachResizeHandler();
    setClientSize(400, 300);
    resizeCanvas();
    setClientSize(700, 500);
    window.dispatchEvent(new Event("resize"));
    resizeObserved();
    expect([canvas.width, canvas.height]).toEqual([400, 300]);
    vi.advanceTimersByTime(60);
    expect([canvas.width, canvas.height]).toEqual([700, 500]);
  });

  it("lays every drawing out for the store's size, also while the client size runs ahead", () => {
    vi.stubGlobal("devicePixelRatio", 1.5);
    setClientSize(500, 400);
    resizeCanvas();
    expect(context.lastArgs.clearRect).toEqual([0, 0, 500, 400]);
    setClientSize(800, 600);
    currentGame.anim = { from: 12, to: 9, start: performance.now(), player: 0 };
    render();
    currentGame.anim = null;
    expect(context.lastArgs.clearRect).toEqual([0, 0, 500, 400]);
    expect([canvas.width, canvas.height]).toEqual([750, 600]);
  });
});

describe("render", () => {
  it.each([
    [null, [], [], "", "", ""],
    [-1, [2, 4], [3, 5], "-1", "2,4", "3,5"],
    [5, [-1], [6, 6, 6], "5", "-1", "6,6,6"],
  ])("writes the shown state into the canvas's data attributes (selected %s)", (selected, targets, dice, s, t, d) => {
    Object.assign(currentGame, { selected, legalTargets: targets, dice, turn: 0 });
    render();
    expect([canvas.dataset.selected, canvas.dataset.targets, canvas.dataset.dice]).toEqual([s, t, d]);
    expect(canvas.dataset.state).toBe(
      '{"points":[-2,0,0,0,0,5,0,3,0,0,0,-5,5,0,0,0,-3,0,-5,0,0,0,0,2],"bar":[0,0],"off":[0,0]}',
    );
  });

  it("marks the turn dot black while side 1 moves", () => {
    const dot = document.getElementById("turn-dot")!;
    currentGame.turn = 1;
    render();
    expect(dot.className).toBe("dot black");
    currentGame.turn = 0;
    render();
    expect(dot.className).toBe("dot");
  });
});
