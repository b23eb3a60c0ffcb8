// Shared by the tests and the benchmarks: Debian's Chromium driven headless,
// and front-end modules bundled with the front end's own Vite.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const frontendDir = fileURLToPath(new URL("../", import.meta.url));
const requireFromFrontend = createRequire(path.join(frontendDir, "package.json"));

/** $SELVARY_CHROMIUM, else `chromium` or `chromium-browser` on PATH. */
export function findChromium() {
  const setting = process.env.SELVARY_CHROMIUM;
  if (setting) return setting;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error("Chromium not found: install the Debian package chromium or set SELVARY_CHROMIUM");
}

/**
 * The entry file (an absolute path) and what it imports as one script text: an
 * ES module, or with `globalName` a classic script that sets that variable.
 */
export async function bundleModule(entry, { globalName } = {}) {
  const vite = await import(pathToFileURL(requireFromFrontend.resolve("vite")).href);
  const result = await vite.build({
    root: frontendDir,
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: true,
      target: "es2022",
      lib: globalName
        ? { entry, formats: ["iife"], name: globalName, fileName: "bundle" }
        : { entry, formats: ["es"], fileName: "bundle" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  return outputs[0].output[0].code;
}

/** Headless Chromium without a GPU, in a fresh profile; the sandbox is left on unless running as root. */
export async function launchChromium() {
  const { chromium } = requireFromFrontend("playwright-core");
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
