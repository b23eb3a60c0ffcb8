// Start-up time and memory of the real program, over several runs, each in a
// fresh HOME: from the process's start to the page's DOMContentLoaded, and the
// resident and proportional memory of the program and its web processes.
import { readFileSync, readdirSync } from "node:fs";
import { startProgram, waitForPage } from "../../frontend/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 5);
const settleMs = 1500;
const ticksPerSecond = 100; // USER_HZ on Linux

function children(pid) {
  return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number),
  );
}
function descendants(pid) {
  return children(pid).flatMap((c) => [c, ...descendants(c)]);
}
function command(pid) {
  return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
}
// The process's start as a wall-clock time in ms (10 ms steps), from its age:
// the kernel's whole-second boot time would be too coarse.
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const now = Date.now();
  const uptimeMs = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return now - (uptimeMs - (Number(fields[19]) / ticksPerSecond) * 1000);
}
function memoryKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]);
  return { rss: field("Rss"), pss: field("Pss") };
}

const results = [];
for (let i = 0; i < runs; i += 1) {
  const program = await startProgram();
  try {
    await waitForPage(program.driver);
    const [navigationStart, domContentLoaded] = await program.driver.executeScript(
      "const n = performance.getEntriesByType('navigation')[0]; return [performance.timeOrigin, performance.timeOrigin + n.domContentLoadedEventStart];",
    );
    const shellPid = children(program.driverPid).find((pid) => command(pid) === "selvary");
    const started = startedAt(shellPid);
    await new Promise((r) => setTimeout(r, settleMs));
    const tree = [shellPid, ...descendants(shellPid)];
    const memory = tree.map((pid) => ({ name: command(pid), ...memoryKiB(pid) }));
    results.push({
      startToDomContentLoadedMs: Math.round(domContentLoaded - started),
      startToNavigationMs: Math.round(navigationStart - started),
      rssMiB: memory.reduce((s, m) => s + m.rss, 0) / 1024,
      pssMiB: memory.reduce((s, m) => s + m.pss, 0) / 1024,
      processes: memory.map((m) => `${m.name} ${Math.round(m.rss / 1024)}/${Math.round(m.pss / 1024)}`).join(", "),
    });
  } finally {
    await program.stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [i, r] of results.entries())
  console.log(
    `run ${i + 1}: start→DOMContentLoaded ${r.startToDomContentLoadedMs} ms (navigation began at ${r.startToNavigationMs} ms), RSS ${r.rssMiB.toFixed(1)} MiB, PSS ${r.pssMiB.toFixed(1)} MiB (${r.processes}; MiB rss/pss)`,
  );
console.log(
  `median of ${runs}: start→DOMContentLoaded ${median(results.map((r) => r.startToDomContentLoadedMs))} ms, ` +
    `RSS ${median(results.map((r) => r.rssMiB)).toFixed(1)} MiB, PSS ${median(results.map((r) => r.pssMiB)).toFixed(1)} MiB`,
);
