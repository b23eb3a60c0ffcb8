// The page's side of the command channel to the desktop shell.

export type InvokeArgs = Record<string, unknown> | unknown[] | ArrayBuffer | ArrayBufferView;
export interface InvokeOptions {
  headers?: HeadersInit;
}

interface PageBridge {
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  // The game server's address the shell was started with; "" when it refused it.
  readonly serverBaseUrl: string;
}

declare global {
  interface Window {
    __SELVARY_BRIDGE__?: PageBridge;
  }
}

function bridge(): PageBridge {
  const installed = window.__SELVARY_BRIDGE__;
  if (!installed) throw new Error("the desktop shell's bridge is not installed");
  return installed;
}

// Undefined when no shell runs the page (unit tests, a plain browser).
export function serverBaseUrl(): string | undefined {
  return window.__SELVARY_BRIDGE__?.serverBaseUrl;
}

// A two-way numbering: name to number and number to name.
function numbering<const N extends Record<string, number>>(names: N): N & Record<number, keyof N & string> {
  const table: Record<string | number, string | number> = { ...names };
  for (const [name, value] of Object.entries(names)) table[value] = name;
  return Object.freeze(table) as N & Record<number, keyof N & string>;
}

export const BaseDirectory = numbering({
  Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
  Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
  AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22,
  Template: 23,
});

export const SeekMode = numbering({ Start: 0, Current: 1, End: 2 });

export function invokeCommand<T = unknown>(
  command: string,
  args: InvokeArgs = {},
  options?: InvokeOptions,
): Promise<T> {
  return bridge().invoke(command, args, options) as Promise<T>;
}

export function appDataDir(): Promise<string> {
  return invokeCommand<string>("plugin:path|resolve_directory", { directory: BaseDirectory.AppData });
}

function pathText(path: string | URL): string {
  if (path instanceof URL) {
    if (path.protocol !== "file:") throw new TypeError("Must be a file URL.");
    return path.toString();
  }
  return path;
}

export interface MkdirOptions {
  recursive?: boolean;
}

export async function makeDirectory(path: string | URL, options?: MkdirOptions): Promise<void> {
  await invokeCommand("plugin:fs|mkdir", { path: pathText(path), options });
}

export interface WriteTextFileOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
}

export async function writeTextFile(
  path: string | URL,
  text: string,
  options?: WriteTextFileOptions,
): Promise<void> {
  const target = pathText(path);
  await invokeCommand("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: { path: encodeURIComponent(target), options: JSON.stringify(options) },
  });
}

// The credential store: one named text entry of the current user.
export function readCredential(name: string): Promise<string | null> {
  return invokeCommand<string | null>("plugin:credentials|read", { name });
}

export async function writeCredential(name: string, value: string): Promise<void> {
  await invokeCommand("plugin:credentials|write", { name, value });
}

export async function deleteCredential(name: string): Promise<void> {
  await invokeCommand("plugin:credentials|delete", { name });
}
