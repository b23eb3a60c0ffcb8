// The lobby: the waiting games of one variant, refreshed on entry and every 10 s.
import { tell } from "../app/dialog";
import { byId } from "../app/page";
import { openRulesScreen } from "../app/rules-screen";
import { showScreen } from "../app/screens";
import { isPlainObject } from "../app/storage";
import type { Variant } from "../rules/types";
import { ensureGuest, renewGuest } from "./account";
import { apiRequest, failureMessage, postRequest, RequestFailure, type Reply } from "./api";
import { describeMatchRules } from "./match-rules";
import type { LobbyEntry, ServerId, WaitingGame } from "./records";
import { setCurrentWaiting } from "./waiting-state";

const LOBBY_POLL_MS = 10_000;
/** What a reply the page cannot read is reported as. */
export const UNREADABLE_REPLY = "сервер прислал неполный ответ";

export let lobbyVariant: Variant = "short";
let lobbyPollTimer: ReturnType<typeof setInterval> | null = null;

function element(tag: string, className: string, text?: string): HTMLElement {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function showOnly(text: string): void {
  byId("lobby-list").replaceChildren(element("div", "lobby-empty", text));
}

function isLobbyEntry(entry: unknown): entry is LobbyEntry {
  return isPlainObject(entry) && typeof entry.creator_nick === "string" && isPlainObject(entry.rules);
}

function lobbyRow(entry: unknown): HTMLElement {
  if (!isLobbyEntry(entry)) throw new Error(UNREADABLE_REPLY);
  const who = element("div", "lobby-who");
  who.append(
    element("span", "lobby-nick", entry.creator_nick),
    entry.alive === true ? element("span", "lobby-st alive", "готов") : element("span", "lobby-st stale", "зависший"),
  );
  const variantWord = entry.variant === "short" ? "короткие" : "длинные";
  const info = element("div", "lobby-info");
  info.append(who, element("div", "lobby-rules", `${variantWord} · ${describeMatchRules(entry.rules)}`));
  const join = element("button", "btn small", "Присоединиться");
  join.addEventListener("click", () => void joinWaiting(entry.id));
  const row = element("div", "lobby-row");
  row.append(info, join);
  return row;
}

async function listWaiting(): Promise<Reply> {
  const path = `waiting.php?variant=${lobbyVariant}`;
  try {
    return await apiRequest(path);
  } catch (failure) {
    if (!(failure instanceof RequestFailure && failure.status === 401) || !(await renewGuest())) throw failure;
    return apiRequest(path);
  }
}

/** Fills the list from the server; failures are shown in the list. */
export async function refreshLobby(): Promise<void> {
  if (!(await ensureGuest())) {
    showOnly("Не удалось подключиться к серверу");
    return;
  }
  try {
    const { matches } = await listWaiting();
    if (!Array.isArray(matches)) throw new Error(UNREADABLE_REPLY);
    if (matches.length === 0) {
      showOnly("Сейчас нет активных запросов. Можете создать свою игру или сыграть в одиночном режиме");
      return;
    }
    // all rows are built before any is shown, so a bad entry leaves none behind
    byId("lobby-list").replaceChildren(...matches.map(lobbyRow));
  } catch (failure) {
    showOnly(`Ошибка загрузки: ${failureMessage(failure)}`);
  }
}

/** Refreshes every 10 s from now on; it does not refresh at once. */
export function startLobbyPolling(): void {
  stopLobbyPolling();
  lobbyPollTimer = setInterval(() => void refreshLobby(), LOBBY_POLL_MS);
}

export function stopLobbyPolling(): void {
  if (lobbyPollTimer !== null) clearInterval(lobbyPollTimer);
  lobbyPollTimer = null;
}

/** Shows the lobby, refreshed at once and then every 10 s. */
export function returnToLobby(): void {
  stopLobbyPolling();
  showScreen("lobby");
  void refreshLobby();
  startLobbyPolling();
}

/** The lobby of a variant, as the network screen's variant buttons open it. */
export function openLobby(variant: Variant): void {
  byId("lobby-title").textContent = `Игра по сети — ${variant === "short" ? "короткие сельвары" : "длинные сельвары"}`;
  lobbyVariant = variant;
  returnToLobby();
}

/** A waiting game as the server sent it, or a failure when it is not one. */
export function waitingFrom(reply: Record<string, unknown>): WaitingGame {
  const { waiting } = reply;
  if (!isPlainObject(waiting) || !("id" in waiting)) throw new Error(UNREADABLE_REPLY);
  return waiting as unknown as WaitingGame;
}

export async function joinWaiting(id: ServerId): Promise<void> {
  let waiting: WaitingGame;
  try {
    waiting = waitingFrom(await postRequest("waiting.php", { action: "join", id }));
  } catch (failure) {
    await tell(`Не удалось присоединиться: ${failureMessage(failure)}`);
    void refreshLobby();
    return;
  }
  setCurrentWaiting(waiting, "joiner");
  stopLobbyPolling();
  openRulesScreen(waiting.variant === "short" ? "short" : "long", "net-join", "lobby");
}
