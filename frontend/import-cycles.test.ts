// The page's modules form no import cycle: a cycle lets a module run while
// another it needs is half-initialised, and ties concerns that should stay apart.
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Every module of the page as text, keyed by its path from this folder ("./app/game.ts").
const sources: Record<string, string> = import.meta.glob(
  ["./**/*.ts", "!./**/*.test.ts", "!./**/*.d.ts", "!./node_modules/**", "!./dist/**", "!./e2e/**"],
  { query: "?raw", import: "default", eager: true },
);

function resolve(from: string, specifier: string): string | undefined {
  const folder = from.slice(0, from.lastIndexOf("/"));
  const parts: string[] = [];
  for (const part of `${folder}/${specifier}`.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "." || parts.length === 0) parts.push(part);
  }
  const base = parts.join("/");
  return [`${base}.ts`, `${base}/index.ts`, base].find((candidate) => candidate in sources);
}

// Type-only imports count too: they tie the modules just the same.
function localImports(file: string): string[] {
  const { importedFiles } = ts.preProcessFile(sources[file], true, true);
  return importedFiles
    .map(({ fileName }) => fileName)
    .filter((name) => name.startsWith("."))
    .flatMap((name) => resolve(file, name) ?? []);
}

/** Every cycle found by a depth-first walk, each as the chain of files that closes it. */
function importCycles(files: string[]): string[][] {
  const edges = new Map(files.map((file) => [file, localImports(file)]));
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const cycles: string[][] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") cycles.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of files) if (!state.has(file)) visit(file);
  return cycles;
}

describe("the page's modules", () => {
  it("import one another without a cycle", () => {
    const files = Object.keys(sources);
    expect(files.length).toBeGreaterThan(10);
    expect(importCycles(files)).toEqual([]);
  });
});
