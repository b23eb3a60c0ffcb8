// The page's cached board drawing gives drawBoard's picture: a table of states
// drawn both ways in headless Chromium and in the program's own web view, at
// two sizes and two pixel ratios, compared pixel by pixel (the limits are in
// board-pictures.ts).
import assert from "node:assert/strict";
import path from "node:path";
import { startProgram, test, waitForPage } from "./harness.mjs";
import { bundleModule, frontendDir, launchChromium } from "./web-engines.mjs";

const SIZES = [
  [570, 660],
  [1920, 1080],
];
const RATIOS = [1, 2];
const GLOBAL = "__boardPictures";

let bundle;
async function pictures() {
  bundle ??= await bundleModule(path.join(frontendDir, "e2e/board-pictures.ts"), { globalName: GLOBAL });
  return bundle;
}

/** Runs in the page: every case of the table at one size and ratio, and the limits. */
const inPage = (width, height, ratio) =>
  `const p = ${GLOBAL};
   return { limits: { share: p.EDGE_SHARE }, results: p.comparePaths(${width}, ${height}, ${ratio}) };`;

function check(engine, width, height, ratio, { limits, results }) {
  const faults = [];
  for (const r of results) {
    const share = r.edge / r.pixels;
    if (r.wrong > 0 || share > limits.share) {
      faults.push(
        `${r.name}: ${r.wrong} wrong pixels (first at ${r.firstWrong}), ` +
          `${(share * 100).toFixed(3)} % edge pixels, largest difference ${r.largest} at ${r.largestAt}`,
      );
    }
  }
  const worstShare = Math.max(...results.map((r) => r.edge / r.pixels));
  console.log(
    `     ${engine} ${width}x${height} ratio ${ratio}: ${results.length} states, ` +
      `at most ${(worstShare * 100).toFixed(3)} % edge pixels`,
  );
  assert.deepEqual(faults, [], `${engine} at ${width}x${height}, ratio ${ratio}`);
}

test("the cached board drawing paints drawBoard's picture in headless Chromium", async () => {
  const code = await pictures();
  const browser = await launchChromium();
  try {
    for (const [width, height] of SIZES) {
      for (const ratio of RATIOS) {
        const context = await browser.newContext({ viewport: { width, height } });
        const page = await context.newPage();
        await page.addScriptTag({ content: code });
        const outcome = await page.evaluate(new Function(inPage(width, height, ratio)));
        await context.close();
        check("Chromium", width, height, ratio, outcome);
      }
    }
  } finally {
    await browser.close();
  }
}, { timeoutMs: 300000 });

test("the cached board drawing paints drawBoard's picture in the program's web view", async () => {
  const code = await pictures();
  const program = await startProgram();
  try {
    await waitForPage(program.driver);
    for (const [width, height] of SIZES) {
      for (const ratio of RATIOS) {
        const outcome = await program.driver.executeScript(`${code}\n${inPage(width, height, ratio)}`);
        check("the web view", width, height, ratio, outcome);
      }
    }
  } finally {
    await program.stop();
  }
}, { timeoutMs: 300000 });
