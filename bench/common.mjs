// Shared by the benchmark scripts: command-line counts, Debian's Chromium, and
// front-end modules bundled with the front end's own Vite.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const frontendDir = fileURLToPath(new URL("../frontend/", import.meta.url));
export const requireFromFrontend = createRequire(path.join(frontendDir, "package.json"));

/** The whole number after `flag` in argv, above 0, or `fallback` without the flag. */
export function countFlag(argv, flag, fallback) {
  const at = argv.indexOf(flag);
  if (at < 0) return fallback;
  const n = Number(argv[at + 1]);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${flag} wants a whole number above 0`);
  return n;
}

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

/** One ES module of the entry file (an absolute path) and what it imports, as text. */
export async function bundleModule(entry) {
  const vite = await import(pathToFileURL(requireFromFrontend.resolve("vite")).href);
  const result = await vite.build({
    root: frontendDir,
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: true,
      target: "es2022",
      lib: { entry, formats: ["es"], fileName: "bundle" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  return outputs[0].output[0].code;
}

export async function launchChromium() {
  const { chromium } = requireFromFrontend("playwright-core");
  return chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
  });
}
