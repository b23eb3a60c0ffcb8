// Every exchange with the game server goes through apiRequest.
import { isPlainObject } from "../app/storage";
import { serverBaseUrl } from "../shell";

export const DEFAULT_SERVER_BASE_URL = "http://127.0.0.1:8787/api/";

/** Where requests go: the shell's address when the page runs in the program; empty means no server. */
export let SERVER_BASE_URL: string = serverBaseUrl() ?? DEFAULT_SERVER_BASE_URL;

/** Points the page at another server (tests use their own on a loopback port). */
export function useServerBaseUrl(url: string): void {
  SERVER_BASE_URL = url;
}

/** The account of the running program; every request carries its token while one is held. */
export interface AccountSession {
  token: string | null;
  nick: string;
  guest: boolean;
}

export const account: AccountSession = { token: null, nick: "", guest: true };

export type Reply = Record<string, unknown>;

/** What a reply the page cannot read is reported as. */
export const UNREADABLE_REPLY = "сервер прислал неполный ответ";

export interface ApiInit {
  method?: "GET" | "POST";
  /** JSON text. */
  body?: string;
  /** How long the reply may take before the request counts as lost; REQUEST_TIMEOUT_MS when absent. */
  timeoutMs?: number;
}

/** What a request may wait for its reply, such as a sent turn or the lobby's list. */
export const REQUEST_TIMEOUT_MS = 10_000;
/** A poll repeats every 1.5 s: one that waits longer holds up the next. */
export const POLL_TIMEOUT_MS = 5_000;
/** A login or a registration waits for the password's hashing, which a busy server queues. */
export const ACCOUNT_TIMEOUT_MS = 30_000;

/** A request the server answered with a status outside 200 to 299. */
export class RequestFailure extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

/** What a request that got no reply is shown as, whatever the web view's own words for it. */
export const NO_CONNECTION = "нет связи с сервером";

/**
 * A request that got no reply the page could read: refused, cut off, lost on the way or not
 * answered in time.
 * Whether the server received it is not known.
 */
export class TransportFailure extends Error {
  constructor() {
    super(NO_CONNECTION);
  }
}

/** The text a failed request is shown with. */
export function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** Sends one request; gives the reply's JSON object, or fails with the text to show. */
export async function apiRequest(path: string, init: ApiInit = {}): Promise<Reply> {
  if (SERVER_BASE_URL === "") throw new Error("Адрес сервера не задан");
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (account.token) headers.Authorization = `Bearer ${account.token}`;
  // a server that takes the connection and then says nothing would otherwise hold the request for ever
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), init.timeoutMs ?? REQUEST_TIMEOUT_MS);
  let response: Response;
  let text: string;
  try {
    response = await fetch(SERVER_BASE_URL + path, {
      method: init.method ?? "GET",
      headers,
      body: init.body,
      signal: abort.signal,
    });
    text = await response.text();
  } catch {
    throw new TransportFailure();
  } finally {
    clearTimeout(timer);
  }
  let body: unknown = {};
  try {
    body = JSON.parse(text);
  } catch {
    // an empty or unreadable body counts as an empty object
  }
  const reply: Reply = isPlainObject(body) ? body : {};
  if (response.status < 200 || response.status > 299) {
    const { error } = reply;
    throw new RequestFailure(typeof error === "string" && error !== "" ? error : `Ошибка ${response.status}`, response.status);
  }
  return reply;
}

/** Sends a JSON object by POST. */
export function postRequest(path: string, body: Record<string, unknown>, timeoutMs?: number): Promise<Reply> {
  return apiRequest(path, { method: "POST", body: JSON.stringify(body), timeoutMs });
}
