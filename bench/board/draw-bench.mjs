// Usage: node bench/board/draw-bench.mjs [--frames N]   (needs `npm install` in frontend/;
// Chromium is taken from $SELVARY_CHROMIUM, else `chromium` or `chromium-browser` on PATH)
// or, in the program's own web view after a build:
//   xvfb-run -a dbus-run-session -- node bench/board/draw-bench.mjs --program [--frames N]
//
// Times the board's two drawing paths side by side with a checker in flight, at
// 570 by 660 and 1920 by 1080 CSS pixels and device pixel ratios 1 and 2:
// "direct" is drawBoard, which paints everything on every call, "cached" the
// BoardPainter the page uses, which after the first frame repaints only around
// what moved, and "cached whole" the same painter made to repaint every frame
// whole, as after a resize. "draw" is the call itself; "draw+flush" adds
// a one-pixel read-back, which makes the engine rasterise the frame before the
// clock stops. Each cached figure is followed by how many times faster it is.
import { fileURLToPath } from "node:url";
import { bundleModule, countFlag, launchChromium, requireBuilt } from "../common.mjs";

const SIZES = [
  [570, 660],
  [1920, 1080],
];
const RATIOS = [1, 2];
const WARM_UP_FRAMES = 30;
// The bundle is put into the page as a classic script: the program's content
// policy admits no module from a blob.
const GLOBAL = "__boardDrawing";


/** Runs in the page: draws `frames` frames each way and returns the times in ms. */
async function timeFrames({ global, width, height, ratio, frames, warmUp }) {
  const { drawBoard, BoardPainter } = globalThis[global];
  document.body.style.margin = "0";

  function boardCanvas() {
    const canvas = document.createElement("canvas");
    canvas.style.cssText = `display:block;width:${width}px;height:${height}px`;
    document.body.append(canvas);
    canvas.width = Math.round(canvas.clientWidth * ratio);
    canvas.height = Math.round(canvas.clientHeight * ratio);
    const ctx = canvas.getContext("2d");
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { canvas, ctx };
  }

  // A late middle game: both bars, both trays, a selection, two targets and a flight.
  const points = new Array(24).fill(0);
  Object.assign(points, { 2: 1, 3: 2, 4: 3, 5: 4, 12: 2, 11: -2, 16: -1, 18: -4, 19: -3, 20: -2 });
  const state = {
    pos: { points, bar: [1, 0], off: [2, 3] },
    turn: 0,
    dice: [5, 3],
    selected: 12,
    legalTargets: new Set([7, 9]),
    variant: "short",
    highlightDice: false,
    anim: null,
  };

  function time(draw) {
    const { canvas, ctx } = boardCanvas();
    const flightFrames = 45;
    const drawOnly = [];
    const drawFlush = [];
    for (let i = 0; i < warmUp + frames; i++) {
      const step = i % flightFrames;
      const anim = { from: 12, to: 7, start: performance.now() - (step / flightFrames) * 750, player: 0 };
      const frame = { ...state, anim };
      const t0 = performance.now();
      draw(ctx, canvas, frame);
      const t1 = performance.now();
      ctx.getImageData(0, 0, 1, 1);
      const t2 = performance.now();
      if (i >= warmUp) {
        drawOnly.push(t1 - t0);
        drawFlush.push(t2 - t0);
      }
    }
    canvas.remove();
    return { draw: drawOnly, drawFlush };
  }

  const painter = new BoardPainter();
  const whole = new BoardPainter();
  return {
    direct: time(drawBoard),
    cached: time((ctx, canvas, frame) => painter.draw(ctx, canvas, frame)),
    // as after a new backing store, whose reset context makes every frame a whole one
    whole: time((ctx, canvas, frame) => {
      ctx.lineDashOffset = 0;
      whole.draw(ctx, canvas, frame);
    }),
    backing: [Math.round(width * ratio), Math.round(height * ratio)],
  };
}

function stats(times) {
  return { mean: times.reduce((a, b) => a + b, 0) / times.length, worst: Math.max(...times) };
}

function line(label, times, reference) {
  const { mean, worst } = stats(times);
  const against = reference
    ? `   (${(stats(reference).mean / mean).toFixed(1)}x, worst ${(stats(reference).worst / worst).toFixed(1)}x)`
    : "";
  return `  ${label.padEnd(20)} mean ${mean.toFixed(3)} ms, worst ${worst.toFixed(3)} ms${against}`;
}

function report(width, height, ratio, { direct, cached, whole, backing }) {
  console.log(
    [
      `${width}x${height} ratio ${ratio} (backing ${backing.join("x")})`,
      line("direct draw", direct.draw),
      line("cached draw", cached.draw, direct.draw),
      line("cached whole draw", whole.draw, direct.draw),
      line("direct draw+flush", direct.drawFlush),
      line("cached draw+flush", cached.drawFlush, direct.drawFlush),
      line("cached whole+flush", whole.drawFlush, direct.drawFlush),
    ].join("\n"),
  );
}

async function inChromium(code, frames) {
  const browser = await launchChromium();
  try {
    console.log(`${await browser.version()}, ${frames} frames per case after ${WARM_UP_FRAMES} warm-up frames`);
    for (const [width, height] of SIZES) {
      for (const ratio of RATIOS) {
        const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio });
        const page = await context.newPage();
        await page.addScriptTag({ content: code });
        const result = await page.evaluate(timeFrames, { global: GLOBAL, width, height, ratio, frames, warmUp: WARM_UP_FRAMES });
        await context.close();
        report(width, height, ratio, result);
      }
    }
  } finally {
    await browser.close();
  }
}

// The program's own web view: the board is drawn on a canvas of its own in the
// page, and a ratio above the display's is given by the backing store alone.
async function inProgram(code, frames) {
  if (!process.env.SELVARY_PROGRAM) requireBuilt("build/shell/selvary");
  const { startProgram, waitForPage } = await import("../../frontend/e2e/harness.mjs");
  const program = await startProgram();
  try {
    await waitForPage(program.driver);
    console.log(`the program's web view, ${frames} frames per case after ${WARM_UP_FRAMES} warm-up frames`);
    for (const [width, height] of SIZES) {
      for (const ratio of RATIOS) {
        const args = { global: GLOBAL, width, height, ratio, frames, warmUp: WARM_UP_FRAMES };
        const result = await program.driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           ${code}
           globalThis.${GLOBAL} = ${GLOBAL};
           (${timeFrames.toString()})(arguments[0]).then(done, (error) => done({ error: String(error) }));`,
          args,
        );
        if (result.error) throw new Error(result.error);
        report(width, height, ratio, result);
      }
    }
  } finally {
    await program.stop();
  }
}

async function main() {
  const frames = countFlag(process.argv, "--frames", 600);
  const code = await bundleModule(fileURLToPath(new URL("entry.ts", import.meta.url)), { globalName: GLOBAL });
  if (process.argv.includes("--program")) await inProgram(code, frames);
  else await inChromium(code, frames);
}

await main();
