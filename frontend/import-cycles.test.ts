// The page's modules form no import cycle: a cycle lets a module run while
// another it needs is half-initialised, and ties concerns that should stay apart.
// Nor does a folder import one that builds on it: network play builds on the page
// (app/), which reaches network play only through the seam it fills in at start-up.
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Every module of the page as text, its tests too, keyed by its path from this folder ("./app/game.ts").
const sources: Record<string, string> = import.meta.glob(
  ["./**/*.ts", "!./**/*.d.ts", "!./node_modules/**", "!./dist/**", "!./e2e/**"],
  { query: "?raw", import: "default", eager: true },
);
const isTest = (file: string) => file.endsWith(".test.ts");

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

// What loading the module loads: type-only imports are erased from the built page.
function loadedImports(file: string): string[] {
  const source = ts.createSourceFile(file, sources[file], ts.ScriptTarget.Latest);
  return source.statements.flatMap((statement) => {
    const isImport = ts.isImportDeclaration(statement) && !statement.importClause?.isTypeOnly;
    const isExport = ts.isExportDeclaration(statement) && !statement.isTypeOnly && statement.moduleSpecifier !== undefined;
    if (!isImport && !isExport) return [];
    const name = (statement.moduleSpecifier as ts.StringLiteral).text;
    return name.startsWith(".") ? (resolve(file, name) ?? []) : [];
  });
}

/** Every module that loading `roots` loads, the roots included. */
function loadedFrom(roots: string[]): Set<string> {
  const loaded = new Set<string>();
  const visit = (file: string) => {
    if (loaded.has(file)) return;
    loaded.add(file);
    loadedImports(file).forEach(visit);
  };
  roots.forEach(visit);
  return loaded;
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

// The folders each folder may import besides itself; the top folder (main.ts) wires them all.
const FOLDER_IMPORTS: Record<string, string[]> = {
  rules: [],
  ai: ["rules"],
  board: ["rules"],
  shell: [],
  app: ["rules", "ai", "board", "shell"],
  net: ["rules", "board", "shell", "app"],
};

function folderOf(file: string): string {
  const parts = file.split("/");
  return parts.length > 2 ? parts[1] : ".";
}

/** Every import that leaves its folder for one the folder may not use, as "from → to". */
function layeringBreaks(files: string[]): string[] {
  return files.flatMap((file) => {
    const folder = folderOf(file);
    if (folder === ".") return [];
    const allowed = [folder, ...(FOLDER_IMPORTS[folder] ?? [])];
    return localImports(file)
      .filter((target) => !allowed.includes(folderOf(target)))
      .map((target) => `${file} → ${target}`);
  });
}

describe("the page's modules", () => {
  it("import one another without a cycle", () => {
    const files = Object.keys(sources).filter((file) => !isTest(file));
    expect(files.length).toBeGreaterThan(10);
    expect(importCycles(files)).toEqual([]);
  });

  it("import only from the folders beneath their own, their tests too", () => {
    const files = Object.keys(sources);
    expect(files.filter(isTest).length).toBeGreaterThan(10);
    expect(files.map(folderOf).filter((folder) => folder !== "." && !(folder in FOLDER_IMPORTS))).toEqual([]);
    expect(layeringBreaks(files)).toEqual([]);
  });

  it("leave the computer opponent out of network play", () => {
    const network = Object.keys(sources).filter((file) => folderOf(file) === "net" && !isTest(file) && !file.includes("/test-"));
    expect(network.length).toBeGreaterThan(10);
    expect([...loadedFrom(network)].filter((file) => folderOf(file) === "ai")).toEqual([]);
  });
});
