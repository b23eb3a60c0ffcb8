// Usage: node bench/choice/wasm-vs-native.mjs [--runs N]
// (after ./scripts/test or ./scripts/play has built build/ and the engine module,
// and `npm install` in frontend/; Chromium as for the other benchmarks)
//
// Times the hard level's choice on the positions of cases.json in headless
// Chromium through the page's own wrapper, and the native choice_bench on the
// same file, and prints both with their ratio.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { bundleModule, countFlag, launchChromium, repoDir, requireBuilt } from "../common.mjs";

requireBuilt("build/engine/bench/choice_bench", "frontend/rules/generated/engine.mjs");
const cases = JSON.parse(readFileSync(new URL("cases.json", import.meta.url), "utf8"));


function nativeTimes() {
  const binary = `${repoDir}build/engine/bench/choice_bench`;
  const output = execFileSync(binary, ["--benchmark_filter=^hard/", "--benchmark_format=json", "--benchmark_min_time=0.2"], {
    encoding: "utf8",
    maxBuffer: 16 << 20,
  });
  const times = new Map();
  for (const entry of JSON.parse(output).benchmarks) {
    const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[entry.time_unit];
    times.set(entry.name.slice("hard/".length), entry.real_time * scale);
  }
  return times;
}

/** Runs in the page: the mean time of a choice for each case, in ms, over at least
 * `runs` choices and 200 ms, since the page's clock is coarse. */
async function timeChoices({ code, cases, runs }) {
  const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
  const { chooseTurn, initialPosition } = await import(url);
  const results = [];
  for (const c of cases) {
    let position = initialPosition(c.variant);
    if (!c.start) {
      const points = new Array(24).fill(0);
      for (const [index, count] of Object.entries(c.points)) points[Number(index)] = count;
      position = { points, bar: [0, 0], off: [0, 0] };
    }
    chooseTurn(position, c.side, c.dice, c.variant, "hard");
    const start = performance.now();
    let count = 0;
    while (count < runs || performance.now() - start < 200) {
      chooseTurn(position, c.side, c.dice, c.variant, "hard");
      count++;
    }
    results.push((performance.now() - start) / count);
  }
  return results;
}

const runs = countFlag(process.argv, "--runs", 20);
const code = await bundleModule(fileURLToPath(new URL("entry.ts", import.meta.url)));
const browser = await launchChromium();
let wasm;
try {
  const page = await browser.newPage();
  await page.goto("about:blank");
  wasm = await page.evaluate(timeChoices, { code, cases, runs });
} finally {
  await browser.close();
}
const native = nativeTimes();

console.log("case".padEnd(28), "native ms".padStart(10), "wasm ms".padStart(10), "ratio".padStart(7));
cases.forEach((c, i) => {
  const nativeMs = native.get(c.name);
  console.log(
    c.name.padEnd(28),
    nativeMs.toFixed(3).padStart(10),
    wasm[i].toFixed(3).padStart(10),
    (wasm[i] / nativeMs).toFixed(2).padStart(7),
  );
});
