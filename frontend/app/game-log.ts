import { sideName } from "../rules/position";
import type { Move, Side } from "../rules/types";
import { appDataDir, makeDirectory, writeTextFile, type WriteTextFileOptions } from "../shell";
import { readStored, writeStored } from "./storage";

/** What the log needs of the shell's path and file services. */
export interface LogFiles {
  appDataDir(): Promise<string>;
  makeDirectory(path: string, options: { recursive: boolean }): Promise<void>;
  writeTextFile(path: string, text: string, options?: WriteTextFileOptions): Promise<void>;
}

const shellFiles: LogFiles = { appDataDir, makeDirectory, writeTextFile };

// Names tried for one game when the first is taken by a game of the same second.
const MAX_NAME_TRIES = 100;

let files: LogFiles = shellFiles;
let logFilePath: string | null = null;
let pendingLogLines: string[] = [];
let logWriteChain: Promise<void> = Promise.resolve();
let openingGeneration = 0;

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "selvary-2026-09-18T14-05-09.log" from the UTC time; a later try of the same second gets "-2", "-3"… before ".log". */
export function logFileName(madeAt: Date, attempt = 1): string {
  const stamp =
    `${madeAt.getUTCFullYear()}-${twoDigits(madeAt.getUTCMonth() + 1)}-${twoDigits(madeAt.getUTCDate())}` +
    `T${twoDigits(madeAt.getUTCHours())}-${twoDigits(madeAt.getUTCMinutes())}-${twoDigits(madeAt.getUTCSeconds())}`;
  return `selvary-${stamp}${attempt > 1 ? `-${attempt}` : ""}.log`;
}

/** "[HH:MM:SS] text" and a line feed, in local time. */
export function logLineText(text: string, loggedAt: Date): string {
  const time = `${twoDigits(loggedAt.getHours())}:${twoDigits(loggedAt.getMinutes())}:${twoDigits(loggedAt.getSeconds())}`;
  return `[${time}] ${text}\n`;
}

function placeName(index: number, end: string): string {
  return index === -1 || index === 24 ? end : `${index + 1}-й пункт`;
}

/** A side's name as the log and the status texts write it: "белые", "чёрные". */
export function sideWord(side: Side): string {
  return sideName(side).toLowerCase();
}

export function describeMove(move: Move, side: Side): string {
  return `${sideWord(side)}: ${placeName(move.from, "бар")} → ${placeName(move.to, "выброс")} (кубик ${move.die})`;
}

function appendLater(path: string, line: string): void {
  logWriteChain = logWriteChain
    .then(() => files.writeTextFile(path, line, { append: true }))
    .catch(() => undefined);
}

// A new file never empties an older one: a name already taken gets the next number.
async function createLogFile(directory: string): Promise<string> {
  const madeAt = new Date();
  let lastFailure: unknown;
  for (let attempt = 1; attempt <= MAX_NAME_TRIES; attempt++) {
    const path = `${directory}/${logFileName(madeAt, attempt)}`;
    try {
      await files.writeTextFile(path, "", { createNew: true });
      return path;
    } catch (failure) {
      lastFailure = failure;
    }
  }
  throw lastFailure;
}

// Lines logged while no file was open go into the file now taken.
function useLogFile(path: string): void {
  logFilePath = path;
  const waiting = pendingLogLines;
  pendingLogLines = [];
  for (const line of waiting) appendLater(path, line);
}

/** Starts a new file in the background, handing its path to `made` once it exists; lines logged meanwhile wait for it. */
export function openGameLog(made?: (path: string) => void): void {
  logFilePath = null;
  const generation = ++openingGeneration;
  void (async () => {
    try {
      const directory = await files.appDataDir();
      await files.makeDirectory(directory, { recursive: true });
      const path = await createLogFile(directory);
      made?.(path);
      // A newer game's file takes the waiting lines; this one stays as it is.
      if (generation !== openingGeneration) return;
      useLogFile(path);
    } catch {
      // No file for this game: the lines wait for the next one.
    }
  })();
}

/** Each network match's log file, newest last, so that a match resumed, after a restart too, writes on in its own file. */
export const MATCH_LOGS_KEY = "selvary-match-logs";
const KEPT_MATCH_LOGS = 20;

function matchLogs(): [string, string][] {
  try {
    const stored: unknown = JSON.parse(readStored(MATCH_LOGS_KEY) ?? "[]");
    if (Array.isArray(stored)) {
      return stored.filter(
        (entry): entry is [string, string] =>
          Array.isArray(entry) && entry.length === 2 && entry.every((part) => typeof part === "string"),
      );
    }
  } catch {
    // unreadable: every match starts a file of its own again
  }
  return [];
}

/** Opens the log of the network match `match` names: its own file when it has one, else a new one. Gives whether the file is new. */
export function openMatchLog(match: string): boolean {
  const known = matchLogs().find(([key]) => key === match);
  if (known === undefined) {
    openGameLog((path) => {
      const kept = [...matchLogs().filter(([key]) => key !== match), [match, path]].slice(-KEPT_MATCH_LOGS);
      writeStored(MATCH_LOGS_KEY, JSON.stringify(kept));
    });
    return true;
  }
  // a file still being made for an earlier game does not take this match's lines
  ++openingGeneration;
  useLogFile(known[1]);
  return false;
}

export function logLine(text: string): void {
  const line = logLineText(text, new Date());
  if (logFilePath === null) pendingLogLines.push(line);
  else appendLater(logFilePath, line);
}

/** Resolves once every append handed to the chain so far has settled. */
export function logWritesSettled(): Promise<void> {
  return logWriteChain;
}

/** Lets tests put an in-memory file store in place of the shell and start afresh. */
export function useLogFiles(replacement: LogFiles | null): void {
  files = replacement ?? shellFiles;
  logFilePath = null;
  pendingLogLines = [];
  logWriteChain = Promise.resolve();
  openingGeneration = 0;
}
